// Joining received parts: real concatenated SMS-DELIVER parts out of order, what BuildDeliver
// cuts (7-bit, UCS2 Cyrillic, 16-bit references) read back whole, and the cases where parts must
// stay apart: a part that never comes, a reference used again, two senders, duplicates.
#include "pdu/concatenation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/hex_text.h"
#include "pdu/sms_builder.h"
#include "pdu/sms_decoder.h"

namespace telmira {
namespace {

ReceivedPart Part(const std::string& hex, std::int64_t tag) {
  const PduDecodeResult d = DecodePdu(hex);
  EXPECT_TRUE(d.ok()) << hex << ": " << d.error;
  EXPECT_EQ(d.pdu.type, SmsMessageType::Deliver);
  return PartOf(d.pdu, tag);
}

std::string Repeated(const std::string& unit, std::size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  return out.substr(0, length);
}

// A five-part 7-bit message (reference 128) as the nRF modem library's unit tests receive it,
// in the order they feed it: 1, 4, 2, 3, 5.
const char* const kFiveParts[] = {
    "0791534874894310440A912143658709000012202280655080A0050003800501C2E231B96C3EA3D3EA35BBED7EC3E3"
    "F239BD6EBFE3F37A50583C2697CD67745ABD66B7DD6F785C3EA7D7ED777C5E0F0A8BC7E4B2F98C4EABD7ECB6FB0D8F"
    "CBE7F4BAFD8ECFEB4161F1985C369FD169F59ADD76BFE171F99C5EB7DFF1793D282C1E93CBE6333AAD5EB3DBEE373C"
    "2E9FD3EBF63B3EAF0785C56372D97C46A7D56B76DBFD86C7E5",
    "0791534874894370440A912143658709000012202280656080A0050003800504C2E231B96C3EA3D3EA35BBED7EC3E3"
    "F239BD6EBFE3F37A50583C2697CD67745ABD66B7DD6F785C3EA7D7ED777C5E0F0A8BC7E4B2F98C4EABD7ECB6FB0D8F"
    "CBE7F4BAFD8ECFEB4161F1985C369FD169F59ADD76BFE171F99C5EB7DFF1793D282C1E93CBE6333AAD5EB3DBEE373C"
    "2E9FD3EBF63B3EAF0785C56372D97C46A7D56B76DBFD86C7E5",
    "0791534874894370440A912143658709000012202280656080A0050003800502E6F4BAFD8ECFEB4161F1985C369FD1"
    "69F59ADD76BFE171F99C5EB7DFF1793D282C1E93CBE6333AAD5EB3DBEE373C2E9FD3EBF63B3EAF0785C56372D97C46"
    "A7D56B76DBFD86C7E5737ADD7EC7E7F5A0B0784C2E9BCFE8B47ACD6EBBDFF0B87C4EAFDBEFF8BC1E14168FC965F319"
    "9D56AFD96DF71B1E97CFE975FB1D9FD783C2E231B96C3EA3D3",
    "0791534874894310440A912143658709000012202280656080A0050003800503D46B76DBFD86C7E5737ADD7EC7E7F5"
    "A0B0784C2E9BCFE8B47ACD6EBBDFF0B87C4EAFDBEFF8BC1E14168FC965F3199D56AFD96DF71B1E97CFE975FB1D9FD7"
    "83C2E231B96C3EA3D3EA35BBED7EC3E3F239BD6EBFE3F37A50583C2697CD67745ABD66B7DD6F785C3EA7D7ED777C5E"
    "0F0A8BC7E4B2F98C4EABD7ECB6FB0D8FCBE7F4BAFD8ECFEB41",
    "0791534874894310440A91214365870900001220228065608096050003800505E6F4BAFD8ECFEB4161F1985C369FD1"
    "69F59ADD76BFE171F99C5EB7DFF1793D282C1E93CBE6333AAD5EB3DBEE373C2E9FD3EBF63B3EAF0785C56372D97C46"
    "A7D56B76DBFD86C7E5737ADD7EC7E7F5A0B0784C2E9BCFE8B47ACD6EBBDFF0B87C4EAFDBEFF8BC1E14168FC965F319"
    "9D56AFD96DF71B1E97CFE975FB1D9FD703",
};

TEST(Concatenation, RealPartsOutOfOrderAndTwice) {
  ConcatenationAssembler joiner(600);
  std::vector<AssembledMessage> out;
  std::int64_t tag = 0;
  for (const char* hex : kFiveParts) {
    const ReceivedPart p = Part(hex, ++tag);
    if (tag == 2) {
      EXPECT_TRUE(joiner.Add(Part(kFiveParts[0], 100), 1).empty());  // a duplicate
    }
    for (AssembledMessage& m : joiner.Add(p, tag)) out.push_back(std::move(m));
    if (tag < 5) {
      EXPECT_TRUE(out.empty()) << tag;
    }
  }
  ASSERT_EQ(out.size(), 1u);
  const AssembledMessage& m = out[0];
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(m.sender, "+1234567890");
  EXPECT_EQ(m.text, Repeated("abcdefghijklmnopqrstuvwxyz ", 755));
  EXPECT_EQ(m.timestamp, "21/02/22 08:56:05 +02:00");  // part 1's
  EXPECT_EQ(m.parts, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(m.tags, (std::vector<std::int64_t>{1, 100, 2, 3, 4, 5}));
  EXPECT_EQ(m.reference, 128);
  EXPECT_EQ(joiner.waiting(), 0u);

  // The same part once more after the message was given out: a duplicate, nothing to store.
  const std::vector<AssembledMessage> late = joiner.Add(Part(kFiveParts[2], 9), 10);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].duplicate);
  EXPECT_EQ(late[0].tags, (std::vector<std::int64_t>{9}));
  EXPECT_EQ(joiner.waiting(), 0u);
}

TEST(Concatenation, BuiltMessagesComeBackAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    bool ucs2;
    bool wide;
    std::size_t parts;
  };
  std::string cyrillic;
  for (int i = 0; i < 30; ++i) cyrillic += "Привет, мир! ";
  const Case cases[] = {
      {"7-bit", "hello there", false, false, 1},
      {"7-bit, 3 parts", Repeated("0123456789", 400), false, false, 3},
      {"7-bit, an escape pair at the cut", std::string(152, 'a') + "{}" + std::string(10, 'b'),
       false, false, 2},
      {"UCS2 Cyrillic, 6 parts", cyrillic, false, false, 6},
      {"UCS2 forced, 16-bit reference", Repeated("abc", 140), true, true, 3},
      {"a surrogate pair at the cut", std::string(66, 'x') + "\xF0\x9F\x98\x80" + "yyy", false,
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverRequest r;
    r.sender = "+79261234567";
    r.text = c.text;
    r.ucs2 = c.ucs2;
    r.sixteenBitReference = c.wide;
    r.reference = 300;
    const std::vector<std::string> pdus = BuildDeliver(r);
    ASSERT_EQ(pdus.size(), c.parts);
    ConcatenationAssembler joiner(600);
    std::vector<AssembledMessage> out;
    // Last part first.
    for (std::size_t i = pdus.size(); i-- > 0;) {
      const ReceivedPart p = Part(pdus[i], static_cast<std::int64_t>(i));
      if (c.parts > 1) {
        ASSERT_TRUE(p.concatenation);
        EXPECT_EQ(p.concatenation->referenceBits, c.wide ? 16 : 8);
      }
      for (AssembledMessage& m : joiner.Add(p, 0)) out.push_back(std::move(m));
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].complete);
    EXPECT_EQ(out[0].text, c.text);
  }
  EXPECT_TRUE(BuildDeliver({.sender = "12x", .text = "a"}).empty());
}

// Parts of 8-bit reference `ref` of a three-part 7-bit message from `sender`, texts "A1".."A3".
ReceivedPart Piece(const std::string& sender, int ref, int seq, const std::string& text,
                   std::int64_t tag, int bits = 8, int total = 3) {
  ReceivedPart p;
  p.sender = sender;
  p.text = text;
  p.timestamp = "t" + std::to_string(seq);
  p.concatenation = SmsConcatenation{ref, bits, total, seq};
  p.tag = tag;
  return p;
}

TEST(Concatenation, PartsOfDifferentMessagesNeverJoin) {
  ConcatenationAssembler joiner(60);
  // Two senders with the same reference, and the same sender's 16-bit reference 7.
  EXPECT_TRUE(joiner.Add(Piece("+1", 7, 1, "a1 ", 1), 0).empty());
  EXPECT_TRUE(joiner.Add(Piece("+2", 7, 1, "b1 ", 2), 0).empty());
  EXPECT_TRUE(joiner.Add(Piece("+1", 7, 2, "c2 ", 3, 16), 0).empty());
  EXPECT_TRUE(joiner.Add(Piece("+1", 7, 3, "a3", 4), 5).empty());
  // The same reference and number with another total is another message.
  EXPECT_TRUE(joiner.Add(Piece("+1", 7, 2, "d2", 5, 8, 2), 5).empty());
  std::vector<AssembledMessage> done = joiner.Add(Piece("+1", 7, 2, "a2 ", 6), 10);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text, "a1 a2 a3");
  EXPECT_EQ(done[0].tags, (std::vector<std::int64_t>{1, 4, 6}));
  EXPECT_EQ(joiner.waiting(), 3u);

  // A different text under a part number already waiting: the reference came round again. What
  // waited goes out incomplete; the new part waits for its own message.
  done = joiner.Add(Piece("+2", 7, 1, "e1 ", 7), 20);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].complete);
  EXPECT_EQ(done[0].text, "b1 ");
  EXPECT_EQ(done[0].sender, "+2");

  // Nothing is given out before the time-out; after it, each waiting message alone, oldest first.
  EXPECT_TRUE(joiner.Expire(60).empty());
  done = joiner.Expire(66);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].text, "c2 ");
  EXPECT_EQ(done[0].referenceBits, 16);
  EXPECT_EQ(done[0].parts, (std::vector<int>{2}));
  EXPECT_EQ(done[0].total, 3);
  EXPECT_EQ(done[1].text, "d2");
  EXPECT_FALSE(done[1].complete);
  EXPECT_EQ(joiner.waiting(), 1u);
  done = joiner.Flush();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text, "e1 ");
  EXPECT_EQ(joiner.waiting(), 0u);
}

TEST(Concatenation, UnusableElementsMakePlainMessages) {
  ConcatenationAssembler joiner(60);
  for (const ReceivedPart& p :
       {Piece("+1", 1, 0, "part zero", 1), Piece("+1", 1, 4, "beyond", 2),
        Piece("+1", 1, 1, "single", 3, 8, 1), Piece("+1", 1, 1, "none", 4, 8, 0)}) {
    const std::vector<AssembledMessage> out = joiner.Add(p, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].complete);
    EXPECT_EQ(out[0].text, p.text);
    EXPECT_EQ(out[0].tags, (std::vector<std::int64_t>{p.tag}));
  }
  EXPECT_EQ(joiner.waiting(), 0u);
}

// A UCS2 SMS-DELIVER part of reference 5 by hand, for cuts that BuildDeliver never makes.
std::string Ucs2Part(int sequence, int total, const std::string& dataHex) {
  const std::string header = "05000305" + hex::Octet(static_cast<unsigned>(total)) +
                             hex::Octet(static_cast<unsigned>(sequence));
  // No SMSC, TP-UDHI, originator +79261234567, PID 00, DCS 08 (UCS2), the time stamp.
  return "00440B919762214365F7000862102120000000" +
         hex::Octet(static_cast<unsigned>((header.size() + dataHex.size()) / 2)) + header + dataHex;
}

TEST(Concatenation, ASurrogatePairCutBetweenPartsIsOneCharacter) {
  // "a😀b" with the emoji's halves (D83D DE00) in parts 1 and 2, and a third part.
  const std::string p1 = Ucs2Part(1, 3, "0061D83D"), p2 = Ucs2Part(2, 3, "DE000062"),
                    p3 = Ucs2Part(3, 3, "0063");
  ConcatenationAssembler joiner(60);
  EXPECT_TRUE(joiner.Add(Part(p3, 3), 0).empty());
  EXPECT_TRUE(joiner.Add(Part(p1, 1), 0).empty());
  std::vector<AssembledMessage> out = joiner.Add(Part(p2, 2), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text,
            "a\xF0\x9F\x98\x80"
            "bc");

  // Part 2 missing: each half alone is a replacement character, nothing else is lost.
  EXPECT_TRUE(joiner.Add(Part(Ucs2Part(1, 3, "0061D83D"), 4), 100).empty());
  EXPECT_TRUE(joiner.Add(Part(Ucs2Part(3, 3, "DE000063"), 5), 100).empty());
  out = joiner.Flush();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].complete);
  EXPECT_EQ(out[0].text,
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "c");
}

TEST(Concatenation, AtMostTheLimitWaitsTheOldestGoesOutFirst) {
  ConcatenationAssembler joiner(3600, /*maxWaiting=*/2);
  EXPECT_TRUE(joiner.Add(Piece("+1", 1, 1, "a1", 1), 0).empty());
  EXPECT_TRUE(joiner.Add(Piece("+1", 2, 1, "b1", 2), 1).empty());
  EXPECT_TRUE(joiner.Add(Piece("+1", 1, 2, "a2", 3), 2).empty());  // joins a waiting message
  std::vector<AssembledMessage> out = joiner.Add(Piece("+1", 3, 1, "c1", 4), 3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].complete);
  EXPECT_EQ(out[0].text, "a1a2");
  EXPECT_EQ(out[0].tags, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(joiner.waiting(), 2u);
  // A late part of the message given out starts a message of its own; it never joins another.
  out = joiner.Add(Piece("+1", 1, 3, "a3", 5), 4);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "b1");
  out = joiner.Flush();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "c1");
  EXPECT_EQ(out[1].text, "a3");
}

}  // namespace
}  // namespace telmira
