// Message preparation: line breaks, the UCS2 decision, pieces with -N, and the user data of a
// piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "modem/TelmiraContext.h"

namespace telmira {

// The message (trimmed, not empty) ready for cutting; sets Ucs2 and traces "SMS in UCS2-format".
std::string PrepareMessage(TelmiraContext& ctx, std::string text);

// The UCS2 decision: true when the text holds a character that the GSM 7-bit default alphabet and
// its extension table cannot carry (a Cyrillic letter, a typographic quote or dash, a tab, ...).
bool NeedsUcs2(std::string_view text);

// 70 characters for UCS2, else 160 septets.
std::size_t MaxPieceLength(const RunState& state);

// How many characters from the start of `text` a piece may hold: 70 for UCS2; for 7-bit text as
// many as fit into 160 septets, an extension character taking two.
std::size_t PieceCharacterLimit(const RunState& state, std::string_view text);

struct CutResult {
  std::string piece;
  std::string rest;
};

// Piece number n of the rest: after the first, the piece starts with "n> ".
CutResult CutPiece(const RunState& state, std::string_view rest, int pieceNumber);

// How many characters of `text` go into the next piece: all when it fits the limit; else up to and
// including the last tab, LF, CR or blank within the first `limit` characters that lies after the
// first `keep` characters (the continuation prefix). When there is none the text is cut hard at
// the limit, so every piece takes at least one character of the message and the cutting ends.
std::size_t FindSplitPoint(std::string_view text, std::size_t limit, std::size_t keep = 0);

// The user data of a piece; sets UserDataLength.
std::string EncodePiece(RunState& state, std::string_view piece);

// Big-endian UTF-16 octets of a Windows-1251 text, each byte as its character of the code page
// (text/charset.h) except the blank, which goes as U+00A0.
std::string TextToUcs2(std::string_view text);

// Upper-case hex, two digits per byte.
std::string BytesToHex(std::string_view bytes);

}  // namespace telmira
