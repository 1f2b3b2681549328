// telmiractl's commands. Times are shown in UTC, ISO 8601 ("2026-12-26T01:40:05Z").
#include "programs/telmiractl/Commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "pdu/sms_decoder.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira::ctl {
namespace {

using queue::Message;
using queue::Millis;
using queue::QueueError;
using queue::State;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string FormatTime(Millis ms) {
  const std::chrono::sys_days day{
      std::chrono::days{ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000}};
  const std::chrono::year_month_day date{day};
  const Millis inDay = ms - static_cast<Millis>(day.time_since_epoch().count()) * 86400000;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()),
                static_cast<long long>(inDay / 3600000), static_cast<long long>(inDay / 60000 % 60),
                static_cast<long long>(inDay / 1000 % 60));
  return text;
}

bool ParseInt(std::string_view text, std::int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "+90" (seconds from now), "+5m", "+2h", seconds since 1970, or a UTC time
// "2026-12-26T08:00[:00][Z]" / "2026-12-26 08:00[:00]".
bool ParseWhen(std::string_view text, Millis now, Millis& when) {
  std::int64_t value = 0;
  if (!text.empty() && text.front() == '+') {
    std::string_view number = text.substr(1);
    std::int64_t unit = 1000;
    if (!number.empty() && (number.back() == 's' || number.back() == 'm' || number.back() == 'h')) {
      unit = number.back() == 'h' ? 3600000 : number.back() == 'm' ? 60000 : 1000;
      number.remove_suffix(1);
    }
    if (!ParseInt(number, value) || value < 0 || value > 10LL * 366 * 86400) return false;
    when = now + value * unit;
    return true;
  }
  if (ParseInt(text, value)) {
    if (value < 0 || value > 253402300799LL) return false;
    when = value * 1000;
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char separator = 0;
  int used = 0;
  const std::string copy(text);
  const int fields =
      std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &separator, &h, &mi, &used);
  if (fields < 6 || (separator != 'T' && separator != ' ')) return false;
  std::string_view rest = text.substr(static_cast<std::size_t>(used));
  if (!rest.empty() && rest.front() == ':') {
    int consumed = 0;
    if (std::sscanf(copy.c_str() + used, ":%2d%n", &s, &consumed) != 1) return false;
    rest.remove_prefix(static_cast<std::size_t>(consumed));
  }
  if (rest == "Z") rest = {};
  if (!rest.empty() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  when = (DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
          mi * 60 + s) *
         1000;
  return true;
}

// Text from outside: UTF-8 as it is (without a byte-order mark), anything else read as
// Windows-1251, the code page of the family's message files.
std::string ExternalTextToUtf8(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1251ToUtf8(bytes);
}

std::string JoinWords(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

std::string Json(const std::string& text) { return JsonString(text); }
std::string JsonTime(const std::optional<Millis>& ms) {
  return ms ? Json(FormatTime(*ms)) : "null";
}
template <typename T>
std::string JsonNumber(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string MessageJson(const Message& m) {
  const std::string meaning = m.reportStatus ? DescribeStatus(*m.reportStatus).meaning : "";
  std::string refs = "[";
  for (std::size_t i = 0; i < m.references.size(); ++i) {
    if (i) refs += ',';
    refs += std::to_string(m.references[i]);
  }
  refs += ']';
  return "{\"id\":" + std::to_string(m.id) + ",\"to\":" + Json(m.recipient) +
         ",\"text\":" + Json(m.text) + ",\"state\":" + Json(std::string(StateName(m.state))) +
         ",\"flash\":" + (m.flash ? "true" : "false") +
         ",\"report\":" + (m.report ? "true" : "false") +
         ",\"validity\":" + JsonNumber(m.validityMinutes) + ",\"group\":" + Json(m.group) +
         ",\"priority\":" + std::to_string(m.priority) +
         ",\"not_before\":" + JsonTime(m.notBefore) +
         ",\"attempts\":" + std::to_string(m.attempts) +
         ",\"max_attempts\":" + std::to_string(m.maxAttempts) + ",\"modem\":" + Json(m.modem) +
         ",\"references\":" + refs + ",\"error_code\":" + JsonNumber(m.errorCode) +
         ",\"error\":" + Json(m.error) + ",\"source\":" + Json(m.source) +
         ",\"created\":" + JsonTime(m.created) + ",\"updated\":" + JsonTime(m.updated) +
         ",\"claimed\":" + JsonTime(m.claimed) + ",\"submitting\":" + JsonTime(m.submitting) +
         ",\"sent\":" + JsonTime(m.sent) + ",\"finished\":" + JsonTime(m.finished) +
         ",\"report_state\":" + Json(m.reportState) +
         ",\"report_status\":" + JsonNumber(m.reportStatus) +
         ",\"report_meaning\":" + (m.reportStatus ? Json(meaning) : std::string("null")) +
         ",\"reported\":" + JsonTime(m.reported) + "}";
}

std::string MessageText(const Message& m) {
  std::string out;
  auto line = [&](const char* name, const std::string& value) {
    if (!value.empty()) out += std::string(name) + ": " + value + "\n";
  };
  auto time = [&](const char* name, const std::optional<Millis>& ms) {
    if (ms) line(name, FormatTime(*ms));
  };
  line("id", std::to_string(m.id));
  line("state", std::string(StateName(m.state)));
  line("to", m.recipient);
  line("text", m.text);
  if (m.flash) line("flash", "yes");
  if (m.report) line("report", "asked");
  if (m.validityMinutes) line("validity", std::to_string(*m.validityMinutes) + " minutes");
  line("group", m.group);
  line("priority", std::to_string(m.priority));
  time("not before", m.notBefore);
  line("attempts", std::to_string(m.attempts) + " of " + std::to_string(m.maxAttempts));
  line("modem", m.modem);
  std::string refs;
  for (int r : m.references) {
    if (!refs.empty()) refs += ',';
    refs += std::to_string(r);
  }
  line("references", refs);
  if (m.errorCode) line("error code", std::to_string(*m.errorCode));
  line("error", m.error);
  line("source", m.source);
  time("created", m.created);
  time("claimed", m.claimed);
  time("submitting", m.submitting);
  time("sent", m.sent);
  time("finished", m.finished);
  std::string report = m.reportState;
  if (m.reportStatus) {
    // TS 23.040 9.2.3.15: what the last report's TP-ST says.
    const SmsStatus st = DescribeStatus(*m.reportStatus);
    report += ", " + st.meaning + " (status " + std::to_string(st.value) + ")";
  }
  line("delivery report", report);
  time("reported", m.reported);
  return out;
}

std::string Shortened(const std::string& text, std::size_t characters) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (count == characters) return out + "...";
      ++count;
    }
    out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : text[i];
  }
  return out;
}

Outcome Usage(const std::string& why) {
  return {kUsage, {}, "telmiractl: " + why + "\n" + "Try 'telmiractl --help'.\n"};
}

Outcome Refused(const std::string& why) { return {kFailed, {}, "telmiractl: " + why + "\n"}; }

bool ParseId(const std::string& text, std::int64_t& id) { return ParseInt(text, id) && id > 0; }

Outcome Send(queue::Queue& q, Invocation inv, const ReadSource& read) {
  queue::NewMessage m;
  m.source = "telmiractl";
  const auto& a = inv.args;
  std::size_t i = 0;
  auto value = [&](std::string& out) {
    if (i + 1 >= a.size()) return false;
    out = a[++i];
    return true;
  };
  for (; i < a.size(); ++i) {
    const std::string& w = a[i];
    std::string v;
    if (w == "--") {
      ++i;
      break;
    }
    if (w == "--json") {
      inv.json = true;
    } else if (w == "--flash") {
      m.flash = true;
    } else if (w == "--report") {
      m.report = true;
    } else if (w == "--resend-unknown") {
      m.resendUnknown = true;
    } else if (w == "--group" || w == "--priority" || w == "--not-before" || w == "--validity" ||
               w == "--attempts") {
      if (!value(v)) return Usage(w + " needs a value");
      std::int64_t n = 0;
      if (w == "--group") {
        m.group = v;
      } else if (w == "--not-before") {
        Millis when = 0;
        if (!ParseWhen(v, q.Now(), when)) {
          return Usage("--not-before \"" + v +
                       "\" is no time (+SECONDS, +Nm, +Nh, seconds since 1970, or "
                       "YYYY-MM-DDTHH:MM[:SS]Z in UTC)");
        }
        m.notBefore = when;
      } else if (!ParseInt(v, n) || n < -1000000000 || n > 1000000000) {
        return Usage(w + " \"" + v + "\" is not a number");
      } else if (w == "--priority") {
        m.priority = static_cast<int>(n);
      } else if (w == "--validity") {
        m.validityMinutes = static_cast<int>(n);
      } else {
        m.maxAttempts = static_cast<int>(n);
      }
    } else if (w.size() > 1 && w[0] == '-' && w[1] == '-') {
      return Usage("send has no option " + w);
    } else {
      break;
    }
  }
  if (i >= a.size()) return Usage("send needs a NUMBER and a TEXT");
  m.recipient = a[i++];
  if (i >= a.size()) return Usage("send needs a TEXT after the number (words, = FILE or -)");
  std::string bytes;
  std::string error;
  if (a[i] == "=") {
    const std::string path = JoinWords(a, i + 1);
    if (path.empty()) return Usage("= needs a file name");
    if (!read(path, bytes, error)) return Refused(error);
    m.text = ExternalTextToUtf8(bytes);
  } else if (a[i] == "-" && i + 1 == a.size()) {
    if (!read("-", bytes, error)) return Refused(error);
    m.text = ExternalTextToUtf8(bytes);
  } else {
    m.text = ExternalTextToUtf8(JoinWords(a, i));
  }
  // A file or standard input usually ends with a line break that is no part of the message.
  while (!m.text.empty() && (m.text.back() == '\n' || m.text.back() == '\r')) m.text.pop_back();
  if (std::string why = queue::CheckMessage(m); !why.empty()) return Refused(why);
  const std::int64_t id = q.Submit(m);
  return {kOk, inv.json ? "{\"id\":" + std::to_string(id) + "}\n" : std::to_string(id) + "\n", {}};
}

// import FILE|-: one message a line, "NUMBER<TAB>TEXT", all queued in one transaction.
Outcome Import(queue::Queue& q, const Invocation& inv, const ReadSource& read) {
  if (inv.args.size() != 1) return Usage("import needs one FILE or -");
  std::string bytes;
  std::string error;
  if (!read(inv.args[0], bytes, error)) return Refused(error);
  const std::string text = ExternalTextToUtf8(bytes);
  std::vector<queue::NewMessage> messages;
  std::size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      return Refused("line " + std::to_string(lineNumber) + ": no tab between number and text");
    }
    queue::NewMessage m;
    m.source = "telmiractl";
    m.recipient = line.substr(0, tab);
    m.text = line.substr(tab + 1);
    if (std::string why = queue::CheckMessage(m); !why.empty()) {
      return Refused("line " + std::to_string(lineNumber) + ": " + why);
    }
    messages.push_back(std::move(m));
  }
  const auto ids = q.Submit(messages);
  std::string out = inv.json ? "[" : "";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (inv.json) {
      out += (k ? "," : "") + std::to_string(ids[k]);
    } else {
      out += std::to_string(ids[k]) + "\n";
    }
  }
  if (inv.json) out += "]\n";
  return {kOk, out, {}};
}

Outcome Status(queue::Queue& q, const Invocation& inv) {
  std::int64_t id = 0;
  if (inv.args.size() != 1 || !ParseId(inv.args[0], id))
    return Usage("status needs one message ID");
  const auto m = q.Get(id);
  if (!m) return {kNotFound, {}, "telmiractl: no message " + std::to_string(id) + "\n"};
  return {kOk, inv.json ? MessageJson(*m) + "\n" : MessageText(*m), {}};
}

Outcome List(queue::Queue& q, const Invocation& inv) {
  queue::ListFilter filter;
  filter.limit = 100;
  const auto& a = inv.args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == "--state" || a[i] == "--limit") && i + 1 < a.size()) {
      const std::string& v = a[++i];
      if (a[i - 1] == "--state") {
        filter.state = queue::ParseState(v);
        if (!filter.state) {
          return Usage("--state \"" + v +
                       "\" is none of queued, claimed, submitting, sent, failed, unknown, "
                       "cancelled");
        }
      } else {
        std::int64_t n = 0;
        if (!ParseInt(v, n) || n < 0) return Usage("--limit \"" + v + "\" is not a number");
        filter.limit = static_cast<std::size_t>(n);
      }
    } else {
      return Usage("list takes --state S and --limit N, not " + a[i]);
    }
  }
  const auto rows = q.List(filter);
  std::string out;
  if (inv.json) {
    out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + MessageJson(rows[i]);
    out += "]\n";
    return {kOk, out, {}};
  }
  for (const Message& m : rows) {
    char head[160];
    std::snprintf(head, sizeof head, "%-8lld %-10s %-20s %-20s ", static_cast<long long>(m.id),
                  std::string(StateName(m.state)).c_str(), m.recipient.c_str(),
                  FormatTime(m.updated).c_str());
    out += head + Shortened(m.text, 40);
    if (!m.error.empty() && (m.state == State::kFailed || m.state == State::kUnknown)) {
      out += "  (" + m.error + ")";
    }
    out += "\n";
  }
  return {kOk, out, {}};
}

Outcome Cancel(queue::Queue& q, const Invocation& inv) {
  std::int64_t id = 0;
  if (inv.args.size() != 1 || !ParseId(inv.args[0], id))
    return Usage("cancel needs one message ID");
  State state = State::kQueued;
  const auto outcome = q.Cancel(id, &state);
  const std::string name(StateName(state));
  switch (outcome) {
    case queue::CancelOutcome::kCancelled:
      return {kOk,
              inv.json ? "{\"id\":" + std::to_string(id) + ",\"state\":\"cancelled\"}\n"
                       : "cancelled " + std::to_string(id) + "\n",
              {}};
    case queue::CancelOutcome::kNotFound:
      return {kNotFound, {}, "telmiractl: no message " + std::to_string(id) + "\n"};
    case queue::CancelOutcome::kNotQueued:
      break;
  }
  return {kNotQueued,
          inv.json ? "{\"id\":" + std::to_string(id) + ",\"state\":" + Json(name) + "}\n" : "",
          "telmiractl: message " + std::to_string(id) + " is " + name +
              ", no longer queued: it cannot be cancelled\n"};
}

Outcome Modems(queue::Queue& q, const Invocation& inv) {
  if (!inv.args.empty()) return Usage("modems takes no arguments");
  const auto modems = q.Modems();
  std::string out;
  if (inv.json) {
    out = "[";
    for (std::size_t i = 0; i < modems.size(); ++i) {
      const auto& m = modems[i];
      out += std::string(i ? "," : "") + "{\"name\":" + Json(m.name) +
             ",\"device\":" + Json(m.device) + ",\"host\":" + Json(m.host) +
             ",\"group\":" + Json(m.group) + ",\"state\":" + Json(m.state) +
             ",\"signal\":" + std::to_string(m.signal) + ",\"operator\":" + Json(m.operatorName) +
             ",\"registration\":" + Json(m.registration) + ",\"sent\":" + std::to_string(m.sent) +
             ",\"failed\":" + std::to_string(m.failed) +
             ",\"delivered\":" + std::to_string(m.delivered) +
             ",\"last_error\":" + Json(m.lastError) +
             ",\"last_error_time\":" + JsonTime(m.lastErrorTime) +
             ",\"updated\":" + JsonTime(m.updated) + "}";
    }
    return {kOk, out + "]\n", {}};
  }
  if (modems.empty()) return {kOk, "no modem has reported to this queue\n", {}};
  char line[256];
  std::snprintf(line, sizeof line, "%-16s %-10s %-6s %-8s %-8s %-10s %s\n", "NAME", "STATE",
                "SIGNAL", "SENT", "FAILED", "GROUP", "DEVICE");
  out += line;
  for (const auto& m : modems) {
    std::snprintf(line, sizeof line, "%-16s %-10s %-6s %-8lld %-8lld %-10s %s\n", m.name.c_str(),
                  m.state.c_str(), m.signal == 99 ? "?" : std::to_string(m.signal).c_str(),
                  static_cast<long long>(m.sent), static_cast<long long>(m.failed),
                  m.group.empty() ? "-" : m.group.c_str(), m.device.c_str());
    out += line;
    if (!m.lastError.empty()) out += "  last error: " + m.lastError + "\n";
  }
  return {kOk, out, {}};
}

std::string InboxJson(const queue::InboxMessage& m) {
  return "{\"id\":" + std::to_string(m.id) + ",\"sender\":" + Json(m.sender) +
         ",\"text\":" + Json(m.text) + ",\"modem\":" + Json(m.modem) + ",\"smsc\":" + Json(m.smsc) +
         ",\"sent\":" + JsonTime(m.sentTime) + ",\"received\":" + JsonTime(m.received) +
         ",\"parts\":" + std::to_string(m.parts) +
         ",\"complete\":" + (m.complete ? "true" : "false") + "}";
}

Outcome Inbox(queue::Queue& q, const Invocation& inv) {
  std::optional<Millis> since;
  std::size_t limit = 100;
  const auto& a = inv.args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == "--since" || a[i] == "--limit") && i + 1 < a.size()) {
      const std::string& v = a[++i];
      if (a[i - 1] == "--since") {
        // Also "-1h": that long ago.
        Millis when = 0;
        const Millis now = q.Now();
        const bool ago = !v.empty() && v[0] == '-';
        if (!ParseWhen(ago ? "+" + v.substr(1) : v, now, when)) {
          return Usage("--since \"" + v +
                       "\" is no time (-SECONDS, -Nm, -Nh, seconds since 1970 or "
                       "YYYY-MM-DDTHH:MM[:SS]Z)");
        }
        since = ago ? now - (when - now) : when;
      } else {
        std::int64_t n = 0;
        if (!ParseInt(v, n) || n < 0) return Usage("--limit \"" + v + "\" is not a number");
        limit = static_cast<std::size_t>(n);
      }
    } else {
      return Usage("inbox takes --since WHEN and --limit N, not " + a[i]);
    }
  }
  const auto rows = q.Inbox(since, limit);
  std::string out;
  if (inv.json) {
    out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + InboxJson(rows[i]);
    return {kOk, out + "]\n", {}};
  }
  for (const queue::InboxMessage& m : rows) {
    char head[160];
    std::snprintf(head, sizeof head, "%-8lld %-20s %-20s %-12s ", static_cast<long long>(m.id),
                  m.sender.c_str(), FormatTime(m.received).c_str(), m.modem.c_str());
    out += head + Shortened(m.text, 40);
    if (!m.complete) out += "  (incomplete: parts missing)";
    out += "\n";
  }
  return {kOk, out, {}};
}

}  // namespace

std::string UsageText() {
  return "Usage: telmiractl [--queue URL] [--json] COMMAND ...\n"
         "Queues SMS for telmirad and shows what became of them.\n"
         "Commands:\n"
         "  send [--group G] [--flash] [--report] [--priority N] [--not-before WHEN]\n"
         "       [--validity MINUTES] [--attempts N] [--resend-unknown] NUMBER TEXT...\n"
         "                      queue a message, print its id; TEXT may be '= FILE' or '-'\n"
         "                      (standard input)\n"
         "  import FILE|-       queue one message a line, NUMBER<TAB>TEXT, in one transaction\n"
         "  status ID           a message's state, attempts, modem, references, error, times\n"
         "  list [--state S] [--limit N]   the newest messages (100 unless --limit; 0: all)\n"
         "  cancel ID           cancel a message no modem has taken yet\n"
         "  modems              each modem's state, signal, sent and failed messages\n"
         "  token add NAME send|read|both | token list | token revoke NAME|ID [--tokens FILE]\n"
         "                      the API tokens of telmirad's HTTP side (default: TELMIRA_TOKENS,\n"
         "                      else /var/lib/telmira/api-tokens); a new token is shown once\n"
         "  inbox [--since WHEN] [--limit N]   the newest received messages (100 unless\n"
         "                      --limit); WHEN may also be -SECONDS, -Nm, -Nh (that long ago)\n"
         "Options:\n"
         "  --queue URL   sqlite:PATH or postgresql://... (default: TELMIRA_QUEUE, else\n"
         "                sqlite:~/.local/state/telmira/queue.db)\n"
         "  --json        answer in JSON\n"
         "WHEN: +SECONDS, +Nm, +Nh, seconds since 1970, or YYYY-MM-DDTHH:MM[:SS]Z (UTC).\n"
         "Exit status: 0 done, 1 refused or no queue, 2 usage, 3 no such message, 4 not\n"
         "cancelled (already taken).\n";
}

Invocation ParseInvocation(const std::vector<std::string>& words) {
  Invocation inv;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (inv.command.empty()) {
      if (w == "--help" || w == "-h") {
        inv.help = true;
        return inv;
      }
      if (w == "--version") {
        inv.version = true;
        return inv;
      }
      if (w == "--json") {
        inv.json = true;
      } else if (w == "--queue") {
        if (i + 1 >= words.size()) {
          inv.usageError = "--queue needs a URL";
          return inv;
        }
        inv.queueUrl = words[++i];
      } else if (w.rfind("--queue=", 0) == 0) {
        inv.queueUrl = w.substr(8);
      } else if (w.size() > 1 && w[0] == '-') {
        inv.usageError = "unknown option " + w;
        return inv;
      } else {
        inv.command = w;
      }
      continue;
    }
    // --json may follow the command too; the text of a message is left as it is.
    // (send reads its own options: there --json counts only before the number).
    if (w == "--json" && inv.command != "send") {
      inv.json = true;
    } else {
      inv.args.push_back(w);
    }
  }
  if (inv.command.empty()) {
    inv.usageError = "no command";
  } else if (inv.command != "send" && inv.command != "import" && inv.command != "status" &&
             inv.command != "list" && inv.command != "cancel" && inv.command != "modems" &&
             inv.command != "inbox") {
    inv.usageError = "unknown command " + inv.command;
  }
  return inv;
}

Outcome RunCommand(queue::Queue& q, const Invocation& inv, const ReadSource& read) {
  try {
    if (inv.command == "send") return Send(q, inv, read);
    if (inv.command == "import") return Import(q, inv, read);
    if (inv.command == "status") return Status(q, inv);
    if (inv.command == "list") return List(q, inv);
    if (inv.command == "cancel") return Cancel(q, inv);
    if (inv.command == "modems") return Modems(q, inv);
    if (inv.command == "inbox") return Inbox(q, inv);
    return Usage("unknown command " + inv.command);
  } catch (const QueueError& e) {
    return Refused(e.what());
  }
}

}  // namespace telmira::ctl
