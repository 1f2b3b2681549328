// User data coding (UserDataToHex) and 7-bit unpacking (UnpackSeptets).
#include <cstddef>

#include "pdu/Text2pdu.h"
#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"

namespace telmira {

namespace {

constexpr int kMaxSeptetsPerCall = 160;

}  // namespace

std::string UserDataToHex(std::string_view data, int count, std::uint8_t dcs) {
  if (count == 0) return {};
  if (count < 0) throw CodecError("Error: Invalid user data length");
  if (static_cast<std::size_t>(count) > data.size()) {
    throw CodecError("Error: User data shorter than its given length");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::string out;
  switch (dcs & 0x0E) {
    case 0x00: {
      if (count > kMaxSeptetsPerCall) {
        throw CodecError("Input string greater than 160 characters!");
      }
      const std::string septets = TextToSeptets(data.substr(0, static_cast<std::size_t>(count)));
      // An escaped character takes two septets, so fewer characters can still be too many.
      if (septets.size() > static_cast<std::size_t>(kMaxSeptetsPerCall)) {
        throw CodecError("Input string greater than 160 characters!");
      }
      return PackSeptets(septets);
    }
    case 0x04:
    case 0x08:
      out.reserve(static_cast<std::size_t>(count) * 2);
      for (int i = 0; i < count; ++i) hex::AppendOctet(out, bytes[i]);
      return out;
    default:
      throw CodecError("Error: Invalid Data Coding Scheme");
  }
}

std::string TextToSeptets(std::string_view text) {
  std::string septets;
  septets.reserve(text.size());
  for (char c : text) {
    if (AppendGsmSeptets(septets, c)) continue;
    if (static_cast<unsigned char>(c) >= 0x80)
      throw CodecError("Input string contains 8-bit data!");
    // A control code or the grave accent: ASCII, but not in the GSM alphabet.
    throw CodecError("Input string contains a character outside the GSM 7-bit alphabet!");
  }
  return septets;
}

std::string PackSeptets(std::string_view septets, int fillBits) {
  // TS 23.038 6.1.2.1: septet i occupies bits 7i..7i+6 of the octet stream (here shifted by the
  // fill bits), each octet filled from its least significant bit; the last octet's spare high
  // bits stay 0.
  std::string out;
  out.reserve((septets.size() * 7 / 8 + 2) * 2);
  unsigned buffer = 0;
  int bits = fillBits;
  for (char c : septets) {
    buffer |= (static_cast<unsigned char>(c) & 0x7Fu) << bits;
    bits += 7;
    while (bits >= 8) {
      hex::AppendOctet(out, buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) hex::AppendOctet(out, buffer & 0xFF);
  return out;
}

std::string UnpackSeptets(std::string_view hex) {
  // Only upper-case digits carry bits; a trailing half octet is ignored.
  std::string octets;
  int pending = -1;
  for (char ch : hex) {
    const int digit = hex::UpperDigit(ch);
    if (digit < 0) continue;
    if (pending < 0) {
      pending = digit;
    } else {
      octets.push_back(static_cast<char>((pending << 4) | digit));
      pending = -1;
    }
  }

  // Octet k gives the septet made of its low w bits above the carried high bits of the octet
  // before; w runs 7, 6, ..., 1, and after w = 1 the carry holds a whole seventh-octet septet.
  std::string out;
  out.reserve(octets.size() + octets.size() / 7);
  unsigned carry = 0;
  int w = 8;
  for (char ch : octets) {
    const unsigned b = static_cast<unsigned char>(ch);
    if (--w == 0) w = 7;
    const unsigned septet = ((b & ((1u << w) - 1)) << (7 - w)) | carry;
    carry = b >> w;
    out.push_back(static_cast<char>(septet));
    if (w == 1) {
      out.push_back(static_cast<char>(carry));
      carry = 0;
    }
  }
  return out;
}

}  // namespace telmira
