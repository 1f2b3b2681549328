// Small helpers for the codec's hex text: upper case, two digits per octet.
#pragma once

#include <cstdint>
#include <string>

namespace telmira::hex {

inline constexpr char kDigits[] = "0123456789ABCDEF";

inline void AppendOctet(std::string& out, unsigned value) {
  out.push_back(kDigits[(value >> 4) & 0x0F]);
  out.push_back(kDigits[value & 0x0F]);
}

inline std::string Octet(unsigned value) {
  std::string out;
  AppendOctet(out, value);
  return out;
}

// The value of an upper-case hex digit, or -1.
inline int UpperDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a hex digit of either case, or -1.
inline int AnyDigit(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return UpperDigit(c);
}

}  // namespace telmira::hex
