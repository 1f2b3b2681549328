// The GSM 7-bit default alphabet and its extension table (TS 23.038 6.2.1), shown as Unicode, and
// the big-endian UTF-16 helper of the decoder.
#pragma once

#include <string>
#include <string_view>

#include "text/unicode.h"  // AppendUtf8, used with these helpers

namespace telmira {

// Septet values (0..127, one per byte) as UTF-8 text. 0x1B escapes to the extension table; a code
// the extension table lacks shows the default alphabet's character (TS 23.038 6.2.1.1), and an
// escape at the very end shows as a no-break space.
std::string GsmSeptetsToUtf8(std::string_view septets);

// Big-endian UTF-16 octets as UTF-8: surrogate pairs are joined, an unpaired surrogate or a lone
// last octet becomes U+FFFD.
std::string Utf16BeToUtf8(std::string_view octets);

}  // namespace telmira
