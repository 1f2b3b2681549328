#include <gtest/gtest.h>

#include "app/MessagePreparation.h"
#include "tests/support/fake_telmira_services.h"
#include "text/charset.h"

namespace telmira {
namespace {

using testing::FakeTelmira;

std::string Hex(std::string_view bytes) { return BytesToHex(bytes); }

TEST(PrepareMessage, LineBreaksAndUcs2) {
  struct Row {
    std::string in;
    std::string out;
    bool ucs2;
  };
  const Row rows[] = {
      {"one\\ntwo", "one\rtwo", false},
      {"a\r\n\r\nb", "a\rb", false},
      {"a\r\r\rb\n", "a\rb", false},
      {"a\nb", "a\nb", false},  // a LF that does not follow a CR stays
      {"\\N stays", "\\N stays", false},
      {Utf8ToCp1251("Ёлка ok"), Utf8ToCp1251("Ёлка ok"), true},
      {" x\\n", "x", false},
      // UCS2 for any character the GSM alphabet lacks, 7-bit for everything it carries (the
      // extension characters and the euro sign included).
      {Utf8ToCp1251("Ёё"), Utf8ToCp1251("Ёё"), true},
      {Utf8ToCp1251("її"), Utf8ToCp1251("її"), true},
      {Utf8ToCp1251("«quote»"), Utf8ToCp1251("«quote»"), true},
      {Utf8ToCp1251("№ 5"), Utf8ToCp1251("№ 5"), true},
      {Utf8ToCp1251("ok — yes"), Utf8ToCp1251("ok — yes"), true},
      {"a\tb", "a\tb", true},
      {"`", "`", true},
      {Utf8ToCp1251("Price 5 €"), Utf8ToCp1251("Price 5 €"), false},
      {"admin@example.com: load_avg $5 [warn] ^{}\\~|",
       "admin@example.com: load_avg $5 [warn] ^{}\\~|", false},
      {Utf8ToCp1251("¤ §"), Utf8ToCp1251("¤ §"), false},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    EXPECT_EQ(PrepareMessage(t.ctx, row.in), row.out) << row.in;
    EXPECT_EQ(t.ctx.state.Ucs2, row.ucs2) << row.in;
  }
  FakeTelmira pdu;
  pdu.ctx.state.PduData = true;
  EXPECT_EQ(PrepareMessage(pdu.ctx, "00\\n\xC0"), "00\\n\xC0");
  EXPECT_FALSE(pdu.ctx.state.Ucs2);
}

TEST(CutPiece, WorkedExample) {
  RunState s;
  std::string text = std::string(150, 'x') + " " + std::string(19, 'y');
  CutResult first = CutPiece(s, text, 0);
  EXPECT_EQ(first.piece, std::string(150, 'x') + " ");
  EXPECT_EQ(first.rest, std::string(19, 'y'));
  CutResult second = CutPiece(s, first.rest, 1);
  EXPECT_EQ(second.piece, "1> " + std::string(19, 'y'));
  EXPECT_TRUE(second.rest.empty());
}

TEST(CutPiece, SevenBitPiecesCountSeptets) {
  // 150 letters, a blank and 10 braces are 171 septets: the cut at the blank leaves 151; with 5
  // braces (161 septets) too; with 4 (159) the text is one piece.
  RunState s;
  for (int braces : {10, 5}) {
    const std::string text = std::string(150, 'x') + " " + std::string(braces, '{');
    CutResult cut = CutPiece(s, text, 0);
    EXPECT_EQ(cut.piece, std::string(150, 'x') + " ") << braces;
    EXPECT_EQ(cut.rest, std::string(braces, '{')) << braces;
  }
  const std::string fits = std::string(150, 'x') + " " + std::string(4, '{');
  EXPECT_EQ(CutPiece(s, fits, 0).piece, fits);
  // Without a break the hard cut stays within 160 septets and keeps the escape pair whole.
  const std::string hard = std::string(159, 'x') + "}}";
  EXPECT_EQ(CutPiece(s, hard, 0).piece, std::string(159, 'x'));
  // UCS2 pieces count characters.
  RunState u;
  u.Ucs2 = true;
  EXPECT_EQ(CutPiece(u, std::string(80, '\xE0'), 0).piece.size(), 70u);
}

TEST(CutPiece, TextWithoutBreaksIsCutHardAndEnds) {
  RunState s;
  std::string rest(500, 'z');
  std::vector<std::string> pieces;
  for (int n = 0; !rest.empty(); ++n) {
    ASSERT_LT(n, 10);
    CutResult cut = CutPiece(s, rest, n);
    EXPECT_LE(cut.piece.size(), 160u);
    pieces.push_back(cut.piece);
    rest = cut.rest;
  }
  EXPECT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0], std::string(160, 'z'));
  EXPECT_EQ(pieces[1], "1> " + std::string(157, 'z'));  // the prefix's blank is no break point
}

TEST(FindSplitPoint, Cases) {
  EXPECT_EQ(FindSplitPoint("short", 160), 5u);
  EXPECT_EQ(FindSplitPoint("ab cd\tef", 7), 6u);
  EXPECT_EQ(FindSplitPoint("abcdefgh", 4), 4u);
  EXPECT_EQ(FindSplitPoint("1> abcdefgh", 6, 3), 6u);
  EXPECT_EQ(FindSplitPoint("1> ab cdefgh", 8, 3), 6u);
}

TEST(EncodePiece, UnitsOfEachKind) {
  RunState s;
  s.Ucs2 = true;
  std::string privet = Utf8ToCp1251("Привет!");
  EXPECT_EQ(Hex(EncodePiece(s, privet)), "041F044004380432043504420021");
  EXPECT_EQ(s.UserDataLength, 14);
  EXPECT_EQ(Hex(EncodePiece(s, "a b\nc")), "006100A00062000A0063");  // the LF is kept
  EXPECT_EQ(s.UserDataLength, 10);
  EXPECT_EQ(Hex(EncodePiece(s, "1> ")), "0031003E00A0");

  RunState pdu;
  pdu.PduData = true;
  EXPECT_EQ(EncodePiece(pdu, "0123456"), "0123456");
  EXPECT_EQ(pdu.UserDataLength, 3);

  RunState text;
  EXPECT_EQ(EncodePiece(text, "hello"), "hello");
  EXPECT_EQ(text.UserDataLength, 5);
}

TEST(TextToUcs2, EveryByteAsItsWindows1251Character) {
  struct Row {
    std::string bytes;
    std::string hex;
  };
  // Written out from the Windows-1251 code chart, not from text/charset.
  const Row rows[] = {
      {"\r\n", "000D000A"},
      {" ", "00A0"},  // the blank goes as a no-break space
      {"\xA0", "00A0"},
      {std::string("\0\x01", 2), "00000001"},
      {"\xA8\xB8", "04010451"},                  // Ё ё
      {"\xC0\xFF", "0410044F"},                  // А я
      {"\xB2\xB3\xAF\xBF", "0406045604070457"},  // І і Ї ї
      {"\xAA\xBA\xA5\xB4", "0404045404900491"},  // Є є Ґ ґ
      {"\xA1\xA2", "040E045E"},                  // Ў ў
      {"\xB9\xAB\xBB", "211600AB00BB"},          // № « »
      {"\x96\x97\x88\x85", "2013201420AC2026"},  // – — € …
      {"\x84\x93\x94", "201E201C201D"},          // „ “ ”
      {"\x80\x8A\x9F", "04020409045F"},          // Ђ Љ џ
      {"\xA4\xA7\xB0", "00A400A700B0"},          // ¤ § °
      {"\x98", "0098"},                          // the one byte the code page leaves undefined
  };
  for (const Row& row : rows) EXPECT_EQ(Hex(TextToUcs2(row.bytes)), row.hex) << row.hex;
}

TEST(BytesToHex, Bytes) {
  EXPECT_EQ(BytesToHex(std::string("\x01\xAB\x00", 3)), "01AB00");
  EXPECT_EQ(BytesToHex(""), "");
}

}  // namespace
}  // namespace telmira
