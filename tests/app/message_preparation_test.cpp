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
      {Utf8ToCp1251("Ёё"), Utf8ToCp1251("Ёё"), false},
      {" x\\n", "x", false},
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
  EXPECT_EQ(Hex(EncodePiece(s, "a b\nc")), "006100A000620063");  // LF left out
  EXPECT_EQ(s.UserDataLength, 8);
  EXPECT_EQ(Hex(EncodePiece(s, "1> ")), "0031003E00A0");

  RunState pdu;
  pdu.PduData = true;
  EXPECT_EQ(EncodePiece(pdu, "0123456"), "0123456");
  EXPECT_EQ(pdu.UserDataLength, 3);

  RunState text;
  EXPECT_EQ(EncodePiece(text, "hello"), "hello");
  EXPECT_EQ(text.UserDataLength, 5);
}

TEST(TextToUcs2, SpecialBytes) {
  EXPECT_EQ(Hex(TextToUcs2("\r\xA8\xB8\xC0\xFF\x01\x98")), "000D040104510410044F00010098");
  EXPECT_EQ(Hex(TextToUcs2(std::string("\0", 1))), "0000");
}

TEST(BytesToHex, Bytes) {
  EXPECT_EQ(BytesToHex(std::string("\x01\xAB\x00", 3)), "01AB00");
  EXPECT_EQ(BytesToHex(""), "");
}

}  // namespace
}  // namespace telmira
