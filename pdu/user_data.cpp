// User data coding (UserDataToHex) and 7-bit unpacking (UnpackSeptets).
#include <cstddef>

#include "pdu/Text2pdu.h"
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
      // TS 23.038 6.1.2.1: septet i occupies bits 7i..7i+6 of the octet stream, each octet
      // filled from its least significant bit; the last octet's spare high bits stay 0.
      if (count > kMaxSeptetsPerCall) {
        throw CodecError("Input string greater than 160 characters!");
      }
      out.reserve(static_cast<std::size_t>((7 * count + 7) / 8) * 2);
      for (int i = 0; i < count; ++i) {
        const unsigned c = bytes[i];
        if (c >= 0x80) throw CodecError("Input string contains 8-bit data!");
        const int r = i % 8;
        if (r == 7) continue;  // this septet lies wholly in the octets already written
        const unsigned next = (i + 1 < count) ? bytes[i + 1] : 0u;
        hex::AppendOctet(out, ((c >> r) | (next << (7 - r))) & 0xFF);
      }
      return out;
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
