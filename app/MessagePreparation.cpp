// Message preparation.
#include "app/MessagePreparation.h"

#include "pdu/gsm_alphabet.h"
#include "text/LogFiles.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira {

std::string PrepareMessage(TelmiraContext& ctx, std::string text) {
  RunState& s = ctx.state;
  if (s.PduData) return text;
  // Typed line breaks: a backslash and a small "n" become CR. Then CR LF becomes CR, and runs of
  // CR become one. Done in single passes, which give the same text as repeating the first match.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\r');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  text.clear();
  for (std::size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (c == '\n' && !text.empty() && text.back() == '\r') continue;
    if (c == '\r' && !text.empty() && text.back() == '\r') continue;
    text.push_back(c);
  }
  text = TrimControls(text);
  s.Ucs2 = NeedsUcs2(text);
  if (s.Ucs2) Trace(ctx, "SMS in UCS2-format");
  return text;
}

bool NeedsUcs2(std::string_view text) { return !GsmAlphabetHolds(text); }

std::size_t MaxPieceLength(const RunState& state) { return state.Ucs2 ? 70 : 160; }

std::size_t PieceCharacterLimit(const RunState& state, std::string_view text) {
  // A UCS2 character is one UTF-16 unit (Windows-1251 has nothing outside the BMP); 7-bit text
  // counts septets, two for an extension character.
  if (state.Ucs2) return MaxPieceLength(state);
  return GsmCharactersFitting(text, MaxPieceLength(state));
}

std::size_t FindSplitPoint(std::string_view text, std::size_t limit, std::size_t keep) {
  if (text.size() <= limit) return text.size();
  for (std::size_t position = limit; position > keep && position >= 1; --position) {
    char c = text[position - 1];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return position;
  }
  return limit;
}

CutResult CutPiece(const RunState& state, std::string_view rest, int pieceNumber) {
  std::string source;
  std::size_t prefixLength = 0;
  if (pieceNumber != 0) {
    source = std::to_string(pieceNumber) + "> ";
    prefixLength = source.size();
  }
  source += rest;
  std::size_t cut = FindSplitPoint(source, PieceCharacterLimit(state, source), prefixLength);
  return CutResult{source.substr(0, cut), TrimControls(std::string_view(source).substr(cut))};
}

std::string EncodePiece(RunState& state, std::string_view piece) {
  state.UserDataLength = static_cast<int>(piece.size());
  if (state.Ucs2) {
    std::string data = TextToUcs2(piece);
    state.UserDataLength = static_cast<int>(data.size());
    return data;
  }
  if (state.PduData) state.UserDataLength = static_cast<int>(piece.size() / 2);
  return std::string(piece);
}

std::string TextToUcs2(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    // The blank goes as a no-break space; every other byte as its Windows-1251 character, LF
    // included, so no line break is lost.
    const unsigned code = ch == ' ' ? 0x00A0u : Cp1251ByteToUnicode(static_cast<unsigned char>(ch));
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace telmira
