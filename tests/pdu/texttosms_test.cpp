// texttosms: the worked PDUs, concatenation, the refusals in their order and the minute-00 wait.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pdu/Text2pdu.h"
#include "tests/pdu/fake_codec_environment.h"

namespace telmira {
namespace {

// Build puts the size of the data (halved with hexData) where dataLen holds this.
constexpr int kSizeOfData = std::numeric_limits<int>::min();

// A request with the defaults SendSms passes for a 7-bit text to +79261234567.
struct Call : SubmitRequest {
  Call() {
    scaType = kTypeOfAddressInternational;
    da = "+79261234567";
    daType = kTypeOfAddressInternational;
    dataLen = kSizeOfData;
  }
};

class TexttosmsTest : public ::testing::Test {
 protected:
  static SubmitRequest Request(const Call& c) {
    SubmitRequest request = c;
    if (request.dataLen == kSizeOfData) {
      request.dataLen = static_cast<int>(c.hexData ? c.data.size() / 2 : c.data.size());
    }
    return request;
  }
  PduList Build(const Call& c) { return codec.texttosms(Request(c)); }
  std::string ErrorOf(const Call& c) {
    try {
      Build(c);
    } catch (const CodecError& e) {
      return e.what();
    }
    return "(no error)";
  }

  testing::FakeCodecEnvironment env{37};
  TText2pdu codec{env};
};

struct Example {
  const char* name;
  Call call;
  PduList expected;
};

Call With(Call c, void (*change)(Call&)) {
  change(c);
  return c;
}

const Example kExamples[] = {
    {"hello",
     With({}, [](Call& c) { c.data = "hello"; }),
     {{"0011000B919762214365F70000A705E8329BFD06", 19}}},
    {"smsc_and_plain_destination",
     With({},
          [](Call& c) {
            c.sca = "+79262909090";
            c.da = "79261234567";
            c.daType = 0x81;
            c.data = "hello";
          }),
     {{"07919762929090F011000B819762214365F70000A705E8329BFD06", 19}}},
    {"flash",
     With({},
          [](Call& c) {
            c.dcs = 0x10;
            c.data = "hello";
          }),
     {{"0011000B919762214365F70010A705E8329BFD06", 19}}},
    {"ucs2",
     With({},
          [](Call& c) {
            c.dcs = 0x08;
            c.data = std::string("\x04\x1F\x04\x40", 4);
          }),
     {{"0011000B919762214365F70008A704041F0440", 18}}},
    {"hex_data",
     With({},
          [](Call& c) {
            c.dcs = 0xF5;
            c.data = "48656C6C6F";
            c.hexData = true;
          }),
     {{"0011000B919762214365F700F5A70548656C6C6F", 19}}},
    // An odd digit count ends in "F" and the last digit; "+" and one digit is the shortest number.
    {"odd_destination",
     With({},
          [](Call& c) {
            c.da = "123";
            c.daType = 0x81;
            c.data = "A";
          }),
     {{"001100038121F30000A70141", 11}}},
    {"plus_and_one_digit",
     With({},
          [](Call& c) {
            c.da = "+5";
            c.data = "A";
          }),
     {{"0011000191F50000A70141", 10}}},
    // A "+" anywhere but the first position stays a character; the type is what daType says.
    {"plus_inside",
     With({},
          [](Call& c) {
            c.da = "12+4";
            c.daType = 0x81;
            c.data = "A";
          }),
     {{"0011000481214+0000A70141", 11}}},
    // A udh with no data: one PDU, TP-UDL H + 1.
    {"udh_only",
     With({},
          [](Call& c) {
            c.firstOctet = 0x51;
            c.dcs = 0xF5;
            c.udh = "050400000000";
          }),
     {{"0051000B919762214365F700F5A70706050400000000", 21}}},
    // udhInData sets TP-UDHI and writes no UDHL.
    {"udh_in_data",
     With({},
          [](Call& c) {
            c.dcs = 0xF5;
            c.data = "0500030A0201AB";
            c.hexData = true;
            c.udhInData = true;
          }),
     {{"0051000B919762214365F700F5A7070500030A0201AB", 21}}},
    // Without TP-VPF relative no TP-VP octet is written.
    {"no_validity_period",
     With({},
          [](Call& c) {
            c.firstOctet = 0x01;
            c.data = "hello";
          }),
     {{"0001000B919762214365F7000005E8329BFD06", 18}}},
    // Neither data nor header: one empty SMS.
    {"empty", With({}, [](Call&) {}), {{"0011000B919762214365F70000A700", 14}}},
    // 7-bit text behind a caller's header (TS 23.040): header 00 03 0A 02 01 takes 7 septets
    // with one fill bit, the text follows, TP-UDL counts both.
    {"seven_bit_with_udh",
     With({},
          [](Call& c) {
            c.firstOctet = 0x51;
            c.udh = "00030A0201";
            c.data = "ab";
          }),
     {{"0051000B919762214365F70000A70905"
       "00030A0201"
       "C262",
       22}}},
};

TEST_F(TexttosmsTest, WorkedExamples) {
  for (const Example& e : kExamples) {
    EXPECT_EQ(Build(e.call), e.expected) << e.name;
  }
}

TEST_F(TexttosmsTest, SevenBitConcatenation) {
  const PduList list = Build(With({}, [](Call& c) { c.data = std::string(161, 'x'); }));
  ASSERT_EQ(list.size(), 2u);
  // Reference 0x25: the call ran at minute 37.
  EXPECT_EQ(list[0].pdu.substr(0, 42), "0051000B919762214365F70000A7A0050003250201");
  EXPECT_EQ(list[0].tpduLength, 154);
  EXPECT_EQ(list[0].pdu.size(), 2u + 2 * 154);
  EXPECT_EQ(list[1].pdu.substr(0, 42), "0051000B919762214365F70000A70F050003250202");
  EXPECT_EQ(list[1].tpduLength, 28);
  // The user data of each part unpacks, after the header's 7 septets, to its characters.
  const std::string part1 = UnpackSeptets(list[0].pdu.substr(30));
  EXPECT_EQ(part1.substr(7, 153), std::string(153, 'x'));
  const std::string part2 = UnpackSeptets(list[1].pdu.substr(30));
  EXPECT_EQ(part2.substr(7, 8), std::string(8, 'x'));
  // 160 characters are still one SMS with TP-UDL A0 and 140 octets of user data.
  const PduList one = Build(With({}, [](Call& c) { c.data = std::string(160, 'x'); }));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pdu.substr(28, 2), "A0");
  EXPECT_EQ(one[0].pdu.size() - 30, 280u);
}

TEST_F(TexttosmsTest, SevenBitTextCountsSeptetsAndKeepsEscapePairsWhole) {
  // The euro sign is Windows-1251 0x88; in the GSM alphabet the escape 0x1B and 0x65.
  // @ $ _ are the septets 00 02 11, so TP-UDL 03 and the packed octets 00 41 04.
  EXPECT_EQ(Build(With({}, [](Call& c) { c.data = "@$_"; }))[0].pdu,
            "0011000B919762214365F70000A703004104");

  // 150 letters and 5 euro signs are 160 septets: one SMS, TP-UDL A0, 140 octets.
  const PduList one = Build(With({}, [](Call& c) {
    c.data = std::string(150, 'x');
    c.data += "\x88\x88\x88\x88\x88";
  }));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pdu.substr(28, 2), "A0");
  EXPECT_EQ(one[0].pdu.size() - 30, 280u);

  // One letter more is 161 septets: 153 in the first part (151 letters and a euro sign), the
  // other four euro signs (8 septets) in the second.
  const PduList two = Build(With({}, [](Call& c) {
    c.data = std::string(151, 'x');
    c.data += "\x88\x88\x88\x88\x88";
  }));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].pdu.substr(28, 2), "A0");
  EXPECT_EQ(two[1].pdu.substr(28, 2), "0F");
  EXPECT_EQ(UnpackSeptets(two[0].pdu.substr(30)).substr(7 + 151, 2), "\x1B\x65");
  EXPECT_EQ(UnpackSeptets(two[1].pdu.substr(30)).substr(7, 8),
            std::string("\x1B\x65", 2) + std::string("\x1B\x65", 2) + std::string("\x1B\x65", 2) +
                std::string("\x1B\x65", 2));

  // An escape pair that would straddle the boundary goes whole into the next part: the first
  // part carries 152 septets (TP-UDL 7 + 152 = 9F), the second the euro sign and ten letters.
  const PduList straddle = Build(
      With({}, [](Call& c) { c.data = std::string(152, 'x') + "\x88" + std::string(10, 'y'); }));
  ASSERT_EQ(straddle.size(), 2u);
  EXPECT_EQ(straddle[0].pdu.substr(28, 2), "9F");
  EXPECT_EQ(straddle[1].pdu.substr(28, 2), "13");
  EXPECT_EQ(UnpackSeptets(straddle[0].pdu.substr(30)).substr(7, 152), std::string(152, 'x'));
  EXPECT_EQ(UnpackSeptets(straddle[1].pdu.substr(30)).substr(7, 12),
            "\x1B\x65" + std::string(10, 'y'));

  // A character the alphabet lacks is refused, in whichever part it lies.
  EXPECT_EQ(ErrorOf(With({}, [](Call& c) { c.data = std::string(300, 'a') + "\xAB"; })),
            "Input string contains 8-bit data!");
}

TEST_F(TexttosmsTest, OctetConcatenation) {
  // 140 UCS2 bytes fit one SMS, 142 make two with TP-UDL 8C (134 + 6) and 0E (8 + 6).
  EXPECT_EQ(Build(With({},
                       [](Call& c) {
                         c.dcs = 0x08;
                         c.data = std::string(140, '\x04');
                       }))
                .size(),
            1u);
  const PduList ucs2 = Build(With({}, [](Call& c) {
    c.dcs = 0x08;
    c.data = std::string(142, '\x04');
  }));
  ASSERT_EQ(ucs2.size(), 2u);
  EXPECT_EQ(ucs2[0].pdu.substr(2, 2), "51");
  EXPECT_EQ(ucs2[0].pdu.substr(28, 14), "8C050003250201");
  EXPECT_EQ(ucs2[1].pdu.substr(28, 14), "0E050003250202");
  EXPECT_EQ(ucs2[1].pdu.substr(42), "0404040404040404");

  // 134 bytes of 8-bit data behind a 6-octet udh: parts of 128 and 6 bytes, UDHL 0B, the caller's
  // elements ahead of the concatenation element, the first octet stays 0x51.
  const PduList withUdh = Build(With({}, [](Call& c) {
    c.firstOctet = 0x51;
    c.dcs = 0xF5;
    c.udh = "050400000000";
    c.data = std::string(134, '\x01');
  }));
  ASSERT_EQ(withUdh.size(), 2u);
  EXPECT_EQ(withUdh[0].pdu.substr(0, 54),
            "0051000B919762214365F700F5A78C0B050400000000"
            "0003250201");
  EXPECT_EQ(withUdh[1].pdu.substr(0, 54),
            "0051000B919762214365F700F5A7120B050400000000"
            "0003250202");
  EXPECT_EQ(withUdh[1].pdu.substr(54), "010101010101");
}

TEST_F(TexttosmsTest, UdhSplitBoundary) {
  Call c;
  c.firstOctet = 0x51;
  c.dcs = 0xF5;
  c.udh = "050400000000";
  c.data = std::string(200, '\x01');
  c.dataLen = 133;
  EXPECT_EQ(Build(c).size(), 1u);
  c.dataLen = 134;
  EXPECT_EQ(Build(c).size(), 2u);
}

TEST_F(TexttosmsTest, UdhInDataLongerThanOneSmsIsSplitAsOctets) {
  Call c;
  c.dcs = 0xF5;
  c.data = std::string(141, '\x02');
  c.udhInData = true;
  const PduList list = Build(c);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pdu.substr(28, 14), "8C050003250201");
}

TEST_F(TexttosmsTest, ErrorsInTheirOrder) {
  struct ErrorCase {
    const char* name;
    Call call;
    const char* message;
  };
  const ErrorCase cases[] = {
      {"short smsc before everything",
       With({},
            [](Call& c) {
              c.sca = "+";
              c.scaType = 0;
              c.da = "1";
              c.daType = 0;
              c.data = "\xC0";
            }),
       "Error: Invalid length Destination Address"},
      {"smsc type before destination",
       With({},
            [](Call& c) {
              c.sca = "+79262909090";
              c.scaType = 0xA1;
              c.da = "1";
              c.daType = 0;
            }),
       "Error: Invalid Type of Address SC"},
      {"destination length before its type",
       With({},
            [](Call& c) {
              c.da = "1";
              c.daType = 0;
            }),
       "Error: Invalid length Destination Address"},
      {"destination type before coding",
       With({},
            [](Call& c) {
              c.daType = 0x80;
              c.data = "\xC0";
            }),
       "Error: Invalid Type of Destination Address"},
      {"8-bit byte in 7-bit text", With({}, [](Call& c) { c.data = "hell\xF6"; }),
       "Input string contains 8-bit data!"},
      // An 8-bit byte in the last part fails the whole call.
      {"8-bit byte in the last part",
       With({}, [](Call& c) { c.data = std::string(300, 'a') + "\xC0"; }),
       "Input string contains 8-bit data!"},
      {"bad alphabet",
       With({},
            [](Call& c) {
              c.dcs = 0x0A;
              c.data = "ab";
            }),
       "Error: Invalid Data Coding Scheme"},
      {"empty smsc is not tested",
       With({},
            [](Call& c) {
              c.scaType = 0;
              c.dcs = 0x12;
              c.data = "x";
            }),
       "Error: Invalid Data Coding Scheme"},
      // Choices of this builder.
      {"destination over 20 digits", With({}, [](Call& c) { c.da = "+" + std::string(21, '1'); }),
       "Error: Destination Address longer than 20 digits"},
      {"smsc over 20 digits", With({}, [](Call& c) { c.sca = std::string(21, '1'); }),
       "Error: SMSC Address longer than 20 digits"},
      {"data shorter than dataLen",
       With({},
            [](Call& c) {
              c.data = "hello";
              c.dataLen = 6;
            }),
       "Error: User data shorter than its given length"},
      {"hex data shorter than dataLen",
       With({},
            [](Call& c) {
              c.dcs = 0xF5;
              c.data = "48656";
              c.dataLen = 3;
              c.hexData = true;
            }),
       "Error: User data shorter than its given length"},
      {"negative dataLen", With({}, [](Call& c) { c.dataLen = -2; }),
       "Error: Invalid user data length"},
      {"hex data with 7-bit dcs",
       With({},
            [](Call& c) {
              c.data = "4142";
              c.hexData = true;
            }),
       "Error: Hex user data needs an 8-bit or UCS2 Data Coding Scheme"},
      {"no room behind the udh",
       With({},
            [](Call& c) {
              c.dcs = 0xF5;
              c.udh = std::string(270, '0');
              c.data = std::string(10, 'x');
            }),
       "Error: User data header too long, no room for user data"},
      {"no room behind a 7-bit udh", With({}, [](Call& c) { c.udh = std::string(280, '0'); }),
       "Error: User data header too long, no room for user data"},
      {"more than 255 parts", With({}, [](Call& c) { c.data = std::string(153 * 255 + 1, 'a'); }),
       "Error: Message too long, more than 255 parts"},
  };
  for (const ErrorCase& e : cases) EXPECT_EQ(ErrorOf(e.call), e.message) << e.name;

  // The limits themselves pass: 20 digits, 255 parts, a udh that leaves one octet.
  EXPECT_NO_THROW(Build(With({}, [](Call& c) {
    c.da = "+" + std::string(20, '1');
    c.sca = std::string(20, '2');
    c.data = "x";
  })));
  EXPECT_EQ(Build(With({}, [](Call& c) { c.data = std::string(153 * 255, 'a'); })).size(), 255u);
  EXPECT_EQ(Build(With({},
                       [](Call& c) {
                         c.dcs = 0xF5;
                         c.udh = std::string(266, '0');
                         c.data = std::string(7, 'x');
                       }))
                .size(),
            7u);
}

TEST_F(TexttosmsTest, DataIsReadOnlyUpToDataLen) {
  // Bytes behind dataLen, even an 8-bit one, are neither coded nor checked.
  Call c;
  c.data = std::string("hello\xC0", 6);
  c.dataLen = 5;
  EXPECT_EQ(Build(c)[0].pdu, "0011000B919762214365F70000A705E8329BFD06");
  // Data may hold NUL bytes; 8-bit data is taken byte for byte.
  c.dcs = 0x04;
  c.data = std::string("\0\x80", 2);
  c.dataLen = kSizeOfData;
  EXPECT_EQ(Build(c)[0].pdu, "0011000B919762214365F70004A7020080");
}

TEST_F(TexttosmsTest, CallAtMinuteZeroWaitsForMinuteOne) {
  env.minute = 0;
  const PduList list = Build(With({}, [](Call& c) { c.data = std::string(170, 'q'); }));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pdu.substr(36, 2), "01");  // the reference is minute 01
  EXPECT_EQ(env.sleptMs, 60000);
  EXPECT_GT(env.processCalls, 0);
  // A single SMS waits as well.
  env.minute = 0;
  env.sleptMs = 0;
  Build(With({}, [](Call& c) { c.data = "hi"; }));
  EXPECT_EQ(env.sleptMs, 60000);
}

TEST_F(TexttosmsTest, WaitEndsWhenTheApplicationTerminates) {
  env.minute = 0;
  env.terminateAfterSleeps = 3;
  EXPECT_EQ(ErrorOf(With({}, [](Call& c) { c.data = "hi"; })),
            "Error: Application is terminating, message not encoded");
  EXPECT_EQ(env.sleeps, 3);
}

TEST_F(TexttosmsTest, TwoCodecsDoNotShareState) {
  // Each call stages its own part; an interleaved call of another codec changes nothing.
  testing::FakeCodecEnvironment otherEnv{5};
  TText2pdu other{otherEnv};
  const PduList a1 = Build(With({}, [](Call& c) { c.data = std::string(200, 'a'); }));
  other.texttosms("", 0x91, "+1234", 0x91, 0x11, 0, 0xA7, "", std::string(159, 'z'), 159, false,
                  false);
  const PduList a2 = Build(With({}, [](Call& c) { c.data = std::string(200, 'a'); }));
  EXPECT_EQ(a1, a2);
}

TEST_F(TexttosmsTest, ThePureBuilderTakesTheReferenceAndNeverWaits) {
  env.minute = 0;  // texttosms would wait now
  const SubmitRequest request = Request(With({}, [](Call& c) { c.data = std::string(170, 'q'); }));
  const PduList list = BuildSubmitPdus(request, 0x2A);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pdu.substr(36, 2), "2A");
  EXPECT_EQ(env.minuteReads, 0);
  EXPECT_EQ(env.sleptMs, 0);
  // texttosms is the builder with the minute as the reference, whichever way it is called.
  env.minute = 42;
  EXPECT_EQ(codec.texttosms(request), BuildSubmitPdus(request, 42));
  EXPECT_EQ(codec.texttosms(request.sca, request.scaType, request.da, request.daType,
                            request.firstOctet, request.dcs, request.vp, request.udh, request.data,
                            request.dataLen, request.hexData, request.udhInData),
            BuildSubmitPdus(request, 42));
  // A refused request is refused before the wait.
  env.minute = 0;
  SubmitRequest refused = request;
  refused.daType = 0x80;
  EXPECT_THROW(codec.texttosms(refused), CodecError);
  EXPECT_EQ(env.sleptMs, 0);
}

}  // namespace
}  // namespace telmira
