#include "service/ModemProtocol.h"

#include <algorithm>
#include <vector>

#include "pdu/submit_coding.h"
#include "text/unicode.h"

namespace telmira::service {
namespace {

// The text after "<prefix>" on the first line that starts with it, up to the line's end.
std::optional<std::string_view> LineAfter(std::string_view answer, std::string_view prefix) {
  std::size_t pos = 0;
  while (pos <= answer.size()) {
    std::size_t end = answer.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(pos, end - pos);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    pos = end + 1;
  }
  return std::nullopt;
}

// The comma-separated decimal numbers at the start of `text` (blanks allowed around them); stops
// at the first field that is not a number.
std::vector<int> Numbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return numbers;
    numbers.push_back(static_cast<int>(value));
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != ',') return numbers;
    ++i;
  }
}

}  // namespace

std::optional<int> ParseSignalQuality(std::string_view answer) {
  auto rest = LineAfter(answer, "+CSQ:");
  if (!rest) return std::nullopt;
  std::vector<int> fields = Numbers(*rest);
  if (fields.empty()) return std::nullopt;
  if (fields[0] > 31 && fields[0] != 99) return std::nullopt;
  return fields[0];
}

std::optional<std::string> ParseRegistration(std::string_view answer) {
  auto rest = LineAfter(answer, "+CREG:");
  if (!rest) return std::nullopt;
  std::vector<int> fields = Numbers(*rest);
  if (fields.empty()) return std::nullopt;
  // The answer to the query is "<n>,<stat>[,<lac>,<ci>]"; the unsolicited code has <stat> alone.
  const int stat = fields.size() >= 2 ? fields[1] : fields[0];
  static constexpr const char* kNames[] = {"unregistered", "home",    "searching",
                                           "denied",       "unknown", "roaming"};
  if (stat < 0 || stat > 5) return std::nullopt;
  return std::string(kNames[stat]);
}

std::optional<std::string> ParseOperator(std::string_view answer) {
  auto rest = LineAfter(answer, "+COPS:");
  if (!rest) return std::nullopt;
  // The name is the one quoted field; a quote cannot occur inside it.
  const std::size_t open = rest->find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = rest->find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  std::string name(rest->substr(open + 1, close - open - 1));
  // Shown on the status page and stored: printable characters only.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name;
}

bool CanSend(std::string_view registration) {
  return registration == "home" || registration == "roaming";
}

std::optional<int> ParseMessageReference(std::string_view answer) {
  auto rest = LineAfter(answer, "+CMGS:");
  if (!rest) return std::nullopt;
  std::vector<int> fields = Numbers(*rest);
  if (fields.empty() || fields[0] > 255) return std::nullopt;
  return fields[0];
}

std::optional<int> ParseCmsErrorCode(std::string_view answer) {
  auto rest = LineAfter(answer, "+CMS ERROR:");
  if (!rest) return std::nullopt;
  std::vector<int> fields = Numbers(*rest);
  if (fields.empty()) return std::nullopt;
  return fields[0];
}

bool IsTemporaryCmsError(int code) {
  switch (code) {
    case 38:   // network out of order
    case 41:   // temporary failure
    case 42:   // congestion
    case 47:   // resources unavailable, unspecified
    case 320:  // memory failure
    case 331:  // no network service
    case 332:  // network timeout
    case 500:  // unknown error
      return true;
    default:
      return false;
  }
}

std::uint8_t ValidityPeriodOctet(std::optional<int> minutes) {
  if (!minutes) return kValidityPeriod24Hours;
  const long m = std::max(*minutes, 1);
  // 0..143: (VP + 1) x 5 minutes, up to 12 hours.
  if (m <= 12 * 60) return static_cast<std::uint8_t>((m + 4) / 5 - 1);
  // 144..167: 12 hours + (VP - 143) x 30 minutes, up to 24 hours.
  if (m <= 24 * 60) return static_cast<std::uint8_t>(143 + (m - 12 * 60 + 29) / 30);
  // 168..196: (VP - 166) days, up to 30 days.
  constexpr long kDay = 24 * 60;
  if (m <= 30 * kDay) return static_cast<std::uint8_t>(166 + (m + kDay - 1) / kDay);
  // 197..255: (VP - 192) weeks, up to 63 weeks.
  constexpr long kWeek = 7 * kDay;
  const long weeks = std::min<long>((m + kWeek - 1) / kWeek, 63);
  return static_cast<std::uint8_t>(192 + std::max<long>(weeks, 5));
}

SmsUserData EncodeUserData(std::string_view utf8) { return EncodeOptimal(Utf8ToUtf16(utf8)); }

std::int64_t RateLimiter::WaitBeforeNext(std::int64_t nowMs) {
  if (perMinute_ <= 0) return 0;
  while (!recent_.empty() && recent_.front() <= nowMs - 60'000) recent_.pop_front();
  if (static_cast<int>(recent_.size()) < perMinute_) return 0;
  return recent_.front() + 60'000 - nowMs;
}

void RateLimiter::Record(std::int64_t nowMs) {
  if (perMinute_ <= 0) return;
  recent_.push_back(nowMs);
  while (static_cast<int>(recent_.size()) > perMinute_) recent_.pop_front();
}

}  // namespace telmira::service
