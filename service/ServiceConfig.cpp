#include "service/ServiceConfig.h"

#include "text/ini_document.h"
#include "text/string_helpers.h"

namespace telmira::service {
namespace {

constexpr std::string_view kModemPrefix = "MODEM ";
constexpr std::string_view kInitPrefix = "INIT-MODEM ";

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::optional<long> WholeNumber(std::string_view text, long min, long max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

// A name the queue records and the log shows: letters, digits and "-_.:@".
bool IsName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> SplitGroups(std::string_view text) {
  std::vector<std::string> groups;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string group = Trim(text.substr(start, comma - start));
    if (!group.empty()) groups.push_back(std::move(group));
    start = comma + 1;
  }
  return groups;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : ini_(text) {}

  bool Read(ServiceConfig& out, std::string& error) {
    ServiceConfig config = out;
    config.modems.clear();
    if (auto queue = Value("SERVICE", "QUEUE")) config.queueUrl = *queue;
    PoolTiming& timing = config.timing;
    if (!Seconds("ANSWERTIMEOUT", 1, 3600, timing.answerTimeout) ||
        !Seconds("CHECKINTERVAL", 1, 86400, timing.checkInterval) ||
        !Seconds("RESTFIRST", 1, 86400, timing.restFirst) ||
        !Seconds("RESTLONGEST", 1, 86400, timing.restLongest) ||
        !Seconds("POLL", 1, 3600, timing.poll) || !Seconds("LEASE", 2, 86400, timing.lease) ||
        !Seconds("INBOXPOLL", 1, 86400, timing.inboxPoll) ||
        !Seconds("PARTTIMEOUT", 1, 7 * 86400, timing.partTimeout) ||
        !YesNo("REPORT", timing.report)) {
      error = error_;
      return false;
    }
    if (timing.restLongest < timing.restFirst) timing.restLongest = timing.restFirst;
    if (auto hook = Value("SERVICE", "HOOK")) {
      timing.hook.clear();
      std::size_t start = 0;
      while (start < hook->size()) {
        const std::size_t end = std::min(hook->find_first_of(" \t", start), hook->size());
        if (end > start) timing.hook.push_back(hook->substr(start, end - start));
        start = end + 1;
      }
    }
    if (auto listen = Value("SERVICE", "HTTP")) config.httpListen = *listen;
    if (auto file = Value("SERVICE", "TLSCERT")) config.httpTlsCertificate = *file;
    if (auto file = Value("SERVICE", "TLSKEY")) config.httpTlsKey = *file;
    if (auto file = Value("SERVICE", "TOKENS")) config.httpTokens = *file;
    if (!YesNo("INSECUREHTTP", config.httpInsecure)) {
      error = error_;
      return false;
    }
    for (const std::string& section : ini_.SectionNames()) {
      if (!StartsWithIgnoringCase(section, kModemPrefix)) {
        if (EqualIgnoringAsciiCase(section, "SERVICE") ||
            StartsWithIgnoringCase(section, kInitPrefix)) {
          continue;
        }
        error =
            "[" + section + "]: not a section of this file (SERVICE, MODEM name, INIT-MODEM name)";
        return false;
      }
      ModemConfig modem;
      if (!ReadModem(section, modem) || !AddModem(config, std::move(modem), error_)) {
        error = error_;
        return false;
      }
    }
    for (const std::string& section : ini_.SectionNames()) {
      if (!StartsWithIgnoringCase(section, kInitPrefix)) continue;
      const std::string name = Trim(std::string_view(section).substr(kInitPrefix.size()));
      bool known = false;
      for (const ModemConfig& modem : config.modems) known = known || modem.name == name;
      if (!known) {
        error = "[" + section + "]: no [MODEM " + name + "] section";
        return false;
      }
    }
    out = std::move(config);
    return true;
  }

 private:
  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    auto value = ini_.Value(section, key);
    if (!value) return std::nullopt;
    return Trim(*value);
  }

  bool Seconds(std::string_view key, long min, long max, std::chrono::milliseconds& into) {
    auto text = Value("SERVICE", key);
    if (!text) return true;
    auto value = WholeNumber(*text, min, max);
    if (!value) {
      error_ = "[SERVICE] " + std::string(key) + ": " + *text + " is not a number of seconds " +
               std::to_string(min) + ".." + std::to_string(max);
      return false;
    }
    into = std::chrono::seconds(*value);
    return true;
  }

  bool YesNo(std::string_view key, bool& into) {
    auto text = Value("SERVICE", key);
    if (!text) return true;
    if (EqualIgnoringAsciiCase(*text, "yes")) {
      into = true;
    } else if (EqualIgnoringAsciiCase(*text, "no")) {
      into = false;
    } else {
      error_ = "[SERVICE] " + std::string(key) + ": " + *text + " is not yes or no";
      return false;
    }
    return true;
  }

  bool ReadModem(const std::string& section, ModemConfig& modem) {
    modem.name = Trim(std::string_view(section).substr(kModemPrefix.size()));
    const std::string where = "[" + section + "] ";
    if (!IsName(modem.name)) {
      error_ = where + "the modem's name may hold letters, digits and -_.:@ only";
      return false;
    }
    modem.port = Value(section, "PORT").value_or("");
    if (modem.port.empty()) {
      error_ = where + "PORT: the modem's device is missing";
      return false;
    }
    if (auto speed = Value(section, "SPEED")) {
      auto value = WholeNumber(*speed, 50, 4'000'000);
      if (!value) {
        error_ = where + "SPEED: " + *speed + " is not a speed";
        return false;
      }
      modem.speed = static_cast<std::uint32_t>(*value);
    }
    modem.smsc = Value(section, "SMSC").value_or("");
    if (!modem.smsc.empty()) {
      std::string_view digits = modem.smsc;
      if (digits.front() == '+') digits.remove_prefix(1);
      bool number = !digits.empty() && digits.size() <= 20;
      for (char c : digits) number = number && c >= '0' && c <= '9';
      if (!number) {
        error_ = where + "SMSC: " + modem.smsc + " is not a phone number";
        return false;
      }
    }
    if (auto rate = Value(section, "RATE")) {
      auto value = WholeNumber(*rate, 0, 100'000);
      if (!value) {
        error_ = where + "RATE: " + *rate + " is not a number of messages per minute";
        return false;
      }
      modem.ratePerMinute = static_cast<int>(*value);
    }
    modem.groups = SplitGroups(Value(section, "GROUP").value_or(""));
    const std::string initSection = std::string(kInitPrefix) + modem.name;
    std::vector<std::string> init = ini_.SectionValues(initSection);
    if (!init.empty()) {
      modem.initCommands.clear();
      for (const std::string& entry : init) {
        std::string command = Trim(std::string_view(entry).substr(entry.find('=') + 1));
        if (command.empty()) continue;
        modem.initCommands.push_back(std::move(command));
      }
    }
    return true;
  }

  IniDocument ini_;
  std::string error_;
};

}  // namespace

bool ParseServiceConfig(std::string_view iniText, ServiceConfig& config, std::string& error) {
  return Reader(iniText).Read(config, error);
}

ModemConfig ModemForDevice(std::string_view device) {
  ModemConfig modem;
  modem.port = std::string(device);
  // The last element of the path, with its folder's in front when it is a bare number
  // (/dev/pts/3 is "pts3"), and only the characters a name may hold.
  std::string_view path = device;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string name(last);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos &&
      slash != std::string_view::npos) {
    std::string_view folder = path.substr(0, slash);
    std::size_t before = folder.find_last_of('/');
    name.insert(0, before == std::string_view::npos ? folder : folder.substr(before + 1));
  }
  for (char& c : name) {
    if (!IsName(std::string(1, c))) c = '_';
  }
  modem.name = name.empty() ? "modem" : name.substr(0, 64);
  return modem;
}

bool AddModem(ServiceConfig& config, ModemConfig modem, std::string& error) {
  for (const ModemConfig& known : config.modems) {
    if (known.name == modem.name) {
      error = "two modems are named " + modem.name;
      return false;
    }
    if (known.port == modem.port) {
      error =
          "the modems " + known.name + " and " + modem.name + " have the same port " + modem.port;
      return false;
    }
  }
  config.modems.push_back(std::move(modem));
  return true;
}

}  // namespace telmira::service

namespace telmira::service {

std::string RedactQueueUrl(std::string_view url) {
  std::string out(url);
  // The user information of a URI: between "://" and the first "@" before the host's end.
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t hostEnd = out.find_first_of("/?#", start);
    const std::size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // A "password=" parameter (in any letter case) up to the next "&" or blank.
  for (std::size_t pos = 0; pos < out.size(); ++pos) {
    if (pos + 9 > out.size()) break;
    if (!EqualIgnoringAsciiCase(std::string_view(out).substr(pos, 9), "password=")) continue;
    if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&' && out[pos - 1] != ' ') continue;
    const std::size_t value = pos + 9;
    const std::size_t end = out.find_first_of("& ", value);
    out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
    pos = value + 2;
  }
  return out;
}

}  // namespace telmira::service
