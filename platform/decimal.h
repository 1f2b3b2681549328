// The one reader of numbers written in text: settings, environment values, INI entries, modem
// answers and command-line values all go through it, each with its own range. No sign, blank or
// other character is taken; the digits are read only while the value stays within its range, so no
// text can overflow it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telmira::platform {

// The value of `digits` in `base` (10 or 16, either case of hex letters) when the whole text is
// digits, one at least, and the value is at most `max`.
constexpr std::optional<std::uint64_t> ParseDigits(std::string_view digits, unsigned base,
                                                   std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit = base;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    }
    if (digit >= base) return std::nullopt;
    if (digit > max || value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// A decimal number that is the whole text and lies in [min, max].
constexpr std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t min = 0,
                                                    std::uint64_t max = 0xFFFFFFFFu) {
  auto value = ParseDigits(text, 10, max);
  if (!value || *value < min) return std::nullopt;
  return value;
}

// How many decimal digits `text` begins with.
constexpr std::size_t LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

}  // namespace telmira::platform
