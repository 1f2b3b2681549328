// State names and the checks every outbox row passes before a modem gets it.
#include "queue/Queue.h"

#include <array>

#include "text/unicode.h"

namespace telmira::queue {
namespace {

// The one table behind StateName, ParseState and AllStates. A new State needs a row here and a
// larger count, else its name comes out as "queued" and ParseState does not know it.
constexpr std::array<std::pair<State, std::string_view>, 7> kStateNames{{
    {State::kQueued, "queued"},
    {State::kClaimed, "claimed"},
    {State::kSubmitting, "submitting"},
    {State::kSent, "sent"},
    {State::kFailed, "failed"},
    {State::kUnknown, "unknown"},
    {State::kCancelled, "cancelled"},
}};

// A concatenated message has at most 255 parts; in UCS2 a part carries 67 characters, so this many
// UTF-16 units always fit, whatever the coding.
constexpr std::size_t kMaxTextUnits = 255 * 67;
// TP-DA holds up to 20 digits (TS 23.040 9.1.2.5).
constexpr std::size_t kMaxDigits = 20;
// TP-VP, relative format (TS 23.040 9.2.3.12.1): 5 minutes to 63 weeks.
constexpr int kMinValidity = 5;
// 635040 minutes.
constexpr int kMaxValidity = 63 * 7 * 24 * 60;

// Gives the reason for refusal, or an empty string when the recipient is good. A leading + is cut
// from the view first, so it does not count towards the 20 digits, and a second one, as in "+7+9",
// is refused like any other character.
std::string CheckRecipient(std::string_view recipient) {
  if (recipient.empty()) return "the recipient is empty";
  std::string_view digits = recipient;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return "the recipient \"" + std::string(recipient) + "\" has no digits";
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return "the recipient \"" + std::string(recipient) +
             "\" holds a character other than digits and a leading +";
    }
  }
  if (digits.size() > kMaxDigits) {
    return "the recipient \"" + std::string(recipient) + "\" has more than 20 digits";
  }
  return {};
}

// Counts UTF-16 units, not bytes or code points: "a" followed by an emoji above U+FFFF makes 1 + 2
// = 3. The limit is 255 * 67 = 17085 units.
std::string CheckText(std::string_view text) {
  if (text.empty()) return "the text is empty";
  std::size_t units = 0;
  bool bad = false;
  std::size_t badOffset = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, pos, codePoint);
    // A length of 0 marks bytes that do not decode. The loop has to end there, as pos would no
    // longer advance; the offset reported counts from 0.
    if (length == 0) {
      bad = true;
      badOffset = pos;
      break;
    }
    // U+0000 is valid in UTF-8, but PostgreSQL's text type cannot hold it.
    if (codePoint == 0) return "the text holds a NUL character";
    units += codePoint > 0xFFFF ? 2 : 1;
    pos += length;
  }
  if (bad) return "the text is not UTF-8 (byte " + std::to_string(badOffset) + ")";
  if (units > kMaxTextUnits) {
    return "the text is longer than " + std::to_string(kMaxTextUnits) + " characters (255 parts)";
  }
  return {};
}

}  // namespace

std::string_view StateName(State state) {
  for (const auto& [s, name] : kStateNames) {
    if (s == state) return name;
  }
  return "queued";
}

// The match is exact, so "Sent" gives nothing.
std::optional<State> ParseState(std::string_view name) {
  for (const auto& [s, n] : kStateNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

// Built at the first call and kept for the rest of the program, so the reference stays valid. The
// language runs the initialiser once even when threads race to it.
const std::vector<State>& AllStates() {
  static const std::vector<State> states = [] {
    std::vector<State> all;
    for (const auto& entry : kStateNames) all.push_back(entry.first);
    return all;
  }();
  return states;
}

// kUnknown is left out because MarkSent can still turn such a row into sent.
bool IsFinal(State state) {
  return state == State::kSent || state == State::kFailed || state == State::kCancelled;
}

// Reports the first problem found, so a message with a bad recipient and a bad text names the
// recipient.
std::string CheckMessage(const NewMessage& message) {
  if (std::string why = CheckRecipient(message.recipient); !why.empty()) return why;
  if (std::string why = CheckText(message.text); !why.empty()) return why;
  // Both ends are allowed: 5 and 635040 pass, 4 and 635041 do not. No validity at all passes.
  if (message.validityMinutes &&
      (*message.validityMinutes < kMinValidity || *message.validityMinutes > kMaxValidity)) {
    return "the validity of " + std::to_string(*message.validityMinutes) +
           " minutes is outside 5 minutes to 63 weeks";
  }
  if (message.maxAttempts < 1) return "the number of attempts is less than 1";
  return {};
}

}  // namespace telmira::queue
