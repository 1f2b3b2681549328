// The GSM 7-bit default alphabet and its extension table (TS 23.038 6.2.1): the one table between
// the program's Windows-1251 text and septets, both ways, its view as Unicode, and the big-endian
// UTF-16 helper of the decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"  // AppendUtf8, used with these helpers

namespace telmira {

inline constexpr unsigned kGsmEscape = 0x1B;  // TS 23.038 6.2.1.1: the next septet is extended

// How many septets a Windows-1251 character takes in the GSM 7-bit alphabet: 1 for a character of
// the default alphabet, 2 for one of the extension table (the escape and its septet), 0 when the
// alphabet cannot carry it.
int GsmSeptetLength(char cp1251);

// True when the alphabet carries every character of the text.
bool GsmAlphabetHolds(std::string_view cp1251);

// The septets of the text, an escaped character counted twice; a character the alphabet cannot
// carry counts one (the coding refuses it).
std::size_t GsmSeptetCount(std::string_view cp1251);

// How many characters from the start of the text fit into `septets` septets. An escaped character
// that does not fit whole is left for the next part, so an escape pair is never split.
std::size_t GsmCharactersFitting(std::string_view cp1251, std::size_t septets);

// The character counts of the parts of a concatenated text, each part holding at most
// `septetsPerPart` septets and never half an escape pair. Empty when some character does not fit a
// part at all.
std::vector<std::size_t> GsmPartLengths(std::string_view cp1251, std::size_t septetsPerPart);

// Appends the septet values (one per byte) of one character and returns true, or returns false
// and appends nothing when the alphabet cannot carry it.
bool AppendGsmSeptets(std::string& septets, char cp1251);

// Septet values as Windows-1251 text: the reverse of AppendGsmSeptets. A septet whose character
// Windows-1251 lacks (Greek capitals, accented letters, ...) becomes "?".
std::string GsmSeptetsToCp1251(std::string_view septets);

// Septet values (0..127, one per byte) as UTF-8 text. 0x1B escapes to the extension table; a code
// the extension table lacks shows the default alphabet's character (TS 23.038 6.2.1.1), and an
// escape at the very end shows as a no-break space.
std::string GsmSeptetsToUtf8(std::string_view septets);

// Big-endian UTF-16 octets as UTF-8: surrogate pairs are joined, an unpaired surrogate or a lone
// last octet becomes U+FFFD.
std::string Utf16BeToUtf8(std::string_view octets);

}  // namespace telmira
