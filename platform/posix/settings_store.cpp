// POSIX implementation of the per-user settings store: a small text file in the user's
// configuration folder, replaced atomically under a lock.
#include "platform/settings_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <variant>
#include <vector>

#include "platform/posix/locked_file.h"
#include "platform/posix/system_text.h"
#include "text/charset.h"

namespace telmira::platform {
namespace {

using Value = std::variant<std::string, std::uint32_t>;

// One "NAME = value" line per value: a text in double quotes (UTF-8, with \" \\ and \xHH escapes
// for quotes, backslashes and control characters), a number in decimal.
struct Entries {
  std::vector<std::pair<std::string, Value>> items;

  Value* Find(std::string_view name) {
    for (auto& [key, value] : items) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> ParseQuoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[++i];
    if (e == 'x' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (e == '"' || e == '\\') {
      out.push_back(e);
    } else {
      return std::nullopt;
    }
  }
  return ExternalTextToCp1251(out);
}

std::string Quote(std::string_view cp1251) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string utf8 = Cp1251ToUtf8(cp1251);
  std::string out = "\"";
  for (char c : utf8) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 32 || b == 127) {
      out += "\\x";
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

Entries Parse(std::string_view text) {
  Entries entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(Trim(line.substr(0, eq)));
    std::string_view raw = Trim(line.substr(eq + 1));
    std::optional<Value> value;
    if (auto text = ParseQuoted(raw)) {
      value = *text;
    } else {
      std::uint32_t number = 0;
      auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
      if (ec == std::errc() && ptr == raw.data() + raw.size() && !raw.empty()) value = number;
    }
    if (!value || name.empty()) continue;
    if (Value* existing = entries.Find(name)) {
      *existing = *value;
    } else {
      entries.items.emplace_back(name, *value);
    }
  }
  return entries;
}

constexpr const char* kSettingsHeader =
    "# TELMIRA: the values remembered between runs (-P, -S, -W, -LF).\n";
constexpr const char* kCountersHeader =
    "# TELMIRA: counters of the fast-answer mode (the concatenation reference).\n";

std::string Serialize(const Entries& entries, const char* header = kSettingsHeader) {
  std::string text = header;
  for (const auto& [name, value] : entries.items) {
    text += name + " = ";
    if (const auto* s = std::get_if<std::string>(&value)) {
      text += Quote(*s);
    } else {
      text += std::to_string(std::get<std::uint32_t>(value));
    }
    text += "\n";
  }
  return text;
}

bool MakeFolders(const std::string& folder) {
  std::string partial;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      partial = folder.substr(0, i);
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

class FileSettingsStore final : public SettingsStore {
 public:
  explicit FileSettingsStore(std::string folder)
      : folder_(std::move(folder)),
        path_(folder_ + "/settings"),
        lockPath_(folder_ + "/settings.lock"),
        countersPath_(folder_ + "/counters") {}

  // Without a configuration folder (neither XDG_CONFIG_HOME nor HOME) there is no store at all.
  bool KeyExists() override { return !folder_.empty() && access(path_.c_str(), F_OK) == 0; }

  std::optional<std::string> QueryText(std::string_view name) override {
    auto value = Query(name);
    if (!value) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return std::nullopt;
  }

  std::optional<std::uint32_t> QueryNumber(std::string_view name) override {
    auto value = Query(name);
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<std::uint32_t>(&*value)) return *n;
    return std::nullopt;
  }

  bool SetText(std::string_view name, std::string_view value) override {
    return Update(name, Value(std::string(value)));
  }
  bool SetNumber(std::string_view name, std::uint32_t value) override {
    return Update(name, Value(value));
  }

  // The counters live in a file of their own beside the settings, under the settings' lock.
  std::optional<std::uint32_t> NextCounterValue(std::string_view name,
                                                std::uint32_t count = 1) override {
    if (folder_.empty()) return std::nullopt;
    if (count == 0) count = 1;
    std::optional<std::uint32_t> next;
    auto update = [&] {
      std::string text;
      if (ReadSmallFile(countersPath_, text) == SmallFileRead::Failed) return false;
      Entries entries = Parse(text);
      std::uint32_t value = count;
      if (Value* existing = entries.Find(name)) {
        if (const auto* n = std::get_if<std::uint32_t>(existing)) value = *n + count;
        *existing = value;
      } else {
        entries.items.emplace_back(std::string(name), value);
      }
      // Not synced to the disk: a count lost in a crash only repeats a concatenation reference,
      // and the sync would cost every SMS of a fast run a millisecond or more.
      if (ReplaceFileAtomically(countersPath_, Serialize(entries, kCountersHeader), false) != 0) {
        return false;
      }
      next = value;
      return true;
    };
    // The folders are made only when the lock cannot be taken without them: a run that finds them
    // pays for one lock, one read and one replacement.
    if (!RunUnderExclusiveLock(lockPath_, O_RDWR | O_CREAT, 0600, update) && !next) {
      if (!MakeFolders(folder_)) return std::nullopt;
      RunUnderExclusiveLock(lockPath_, O_RDWR | O_CREAT, 0600, update);
    }
    return next;
  }

 private:
  std::optional<Value> Query(std::string_view name) {
    std::string text;
    if (folder_.empty() || ReadSmallFile(path_, text) != SmallFileRead::Whole) return std::nullopt;
    Entries entries = Parse(text);
    if (Value* value = entries.Find(name)) return *value;
    return std::nullopt;
  }

  // Read, change and replace under an exclusive lock, so two runs writing at the same moment each
  // see the other's value and none is lost.
  bool Update(std::string_view name, Value value) {
    if (folder_.empty() || !MakeFolders(folder_)) return false;
    return RunUnderExclusiveLock(lockPath_, O_RDWR | O_CREAT, 0600, [&] {
      // A file that is there but cannot be read whole is not replaced: the others' values would
      // be lost. The value is then not remembered, as when the store cannot be written.
      std::string text;
      if (ReadSmallFile(path_, text) == SmallFileRead::Failed) return false;
      Entries entries = Parse(text);
      if (Value* existing = entries.Find(name)) {
        *existing = std::move(value);
      } else {
        entries.items.emplace_back(std::string(name), std::move(value));
      }
      return ReplaceFileAtomically(path_, Serialize(entries)) == 0;
    });
  }

  std::string folder_;
  std::string path_;
  std::string lockPath_;
  std::string countersPath_;
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSettingsStoreIn(const std::string& folder) {
  return std::make_unique<FileSettingsStore>(folder);
}

std::unique_ptr<SettingsStore> MakeSystemSettingsStore() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.config";
  }
  return MakeSettingsStoreIn(base.empty() ? std::string() : base + "/telmira");
}

}  // namespace telmira::platform
