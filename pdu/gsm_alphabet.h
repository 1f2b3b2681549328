// The GSM 7-bit default alphabet and its extension table (TS 23.038 6.2.1), shown as Unicode, and
// the UTF-8 / UTF-16 helpers of the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmira {

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// Septet values (0..127, one per byte) as UTF-8 text. 0x1B escapes to the extension table; a code
// the extension table lacks shows the default alphabet's character (TS 23.038 6.2.1.1), and an
// escape at the very end shows as a no-break space.
std::string GsmSeptetsToUtf8(std::string_view septets);

// Big-endian UTF-16 octets as UTF-8: surrogate pairs are joined, an unpaired surrogate or a lone
// last octet becomes U+FFFD.
std::string Utf16BeToUtf8(std::string_view octets);

}  // namespace telmira
