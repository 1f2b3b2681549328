// UTF-8 and UTF-16 conversions shared by the codec, the relay ends and the platform layer. Each
// function says what it makes of malformed input; none of them ever fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telmira {

inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// Decodes the well-formed UTF-8 sequence that starts at `pos` into `codePoint` and returns its
// length, or returns 0 when the sequence is malformed: a stray continuation byte, a cut or overlong
// sequence, an encoded surrogate or a value above U+10FFFF.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint);

// Walks UTF-8 text: `each(codePoint, true)` for every well-formed sequence (see DecodeUtf8) and
// `each(kReplacementCharacter, false)` for every byte of a malformed one, in order.
template <typename Each>
void ForEachCodePoint(std::string_view text, Each each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, pos, codePoint);
    if (length == 0) {
      each(char32_t{kReplacementCharacter}, false);
      ++pos;
    } else {
      each(codePoint, true);
      pos += length;
    }
  }
}

// UTF-16 to UTF-8; surrogate pairs are joined and an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; each byte of a malformed sequence (see DecodeUtf8) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace telmira
