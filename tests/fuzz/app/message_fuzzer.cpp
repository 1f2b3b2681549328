// Property: any message text (NUL bytes, invalid UTF-8, anything) is prepared, cut into pieces
// that each take at least one character and are never longer than the limit, and encoded; a piece
// that is not UCS2 is text the codec's 7-bit coding accepts whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/MessagePreparation.h"
#include "pdu/Text2pdu.h"
#include "pdu/gsm_alphabet.h"
#include "tests/fuzz/app/fuzz_context.h"
#include "text/UnResurces.h"
#include "text/charset.h"
#include "text/string_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telmira;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzzing::FuzzTelmira t;
  RunState& s = t.ctx.state;
  std::uint8_t flags = data[0];
  s.PduData = flags & 1;
  if (flags & 2) text = Transliterate(text);
  if (flags & 4) text = ExternalTextToCp1251(text);
  text = TrimControls(text);
  if (text.empty()) return 0;
  std::string prepared = PrepareMessage(t.ctx, text);
  std::string rest = prepared;
  std::size_t pieces = 0;
  for (int n = 0; !rest.empty(); ++n) {
    CutResult cut = CutPiece(s, rest, n);
    if (cut.piece.size() > MaxPieceLength(s)) std::abort();
    // 7-bit pieces count septets, an extension character two.
    if (!s.Ucs2 && !s.PduData && GsmSeptetCount(cut.piece) > MaxPieceLength(s)) std::abort();
    // Each piece must take some of the text, or the cutting would never end.
    if (cut.rest.size() >= rest.size()) std::abort();
    std::string userData = EncodePiece(s, cut.piece);
    if (s.Ucs2 && userData.size() % 2 != 0) std::abort();
    // A piece that is not UCS2 is one SMS of text the codec's 7-bit coding takes as it is.
    if (!s.Ucs2 && !s.PduData) {
      try {
        UserDataToHex(userData, s.UserDataLength, 0x00);
      } catch (const CodecError&) {
        std::abort();
      }
    }
    rest = cut.rest;
    if (++pieces > prepared.size() + 1) std::abort();
  }
  return 0;
}
