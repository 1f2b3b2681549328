/*
 * ParseTarget cuts a raw request target at its first '?', the query at each '&' and each pair at
 * its first '=', and decodes the pieces only afterwards with PercentDecode. The order matters: an
 * escaped separator such as %26 stays inside its value instead of splitting it.
 */
#include "http/url.h"

namespace telmira::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
      // an 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits, so the result is not decoded twice: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> Target::Field(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<Target> ParseTarget(std::string_view target, std::string& error) {
  Target parsed;
  const std::size_t question = target.find('?');
  // A '+' in the path stays a plus; it means a blank only in the query.
  auto path = PercentDecode(target.substr(0, question), false);
  if (!path) {
    error = "the path has a broken percent escape";
    return std::nullopt;
  }
  parsed.path = std::move(*path);
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // "a=1&&b" gives a the value "1" and b an empty one; the empty pair between them is skipped.
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    auto key = PercentDecode(pair.substr(0, equals), true);
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!key || !value) {
      error =
          "the query field " + std::string(pair.substr(0, equals)) + " has a broken percent escape";
      return std::nullopt;
    }
    parsed.query.emplace_back(std::move(*key), std::move(*value));
  }
  return parsed;
}

}  // namespace telmira::http
