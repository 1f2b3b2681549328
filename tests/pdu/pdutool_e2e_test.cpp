// The built pdutool run as a process: the encode example, a concatenated message decoded back,
// and the exit status and message of bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;

ProcessResult Pdutool(const std::vector<std::string>& args) {
  ProcessOptions options;
  // A run during minute 00 of the hour waits for minute 01 before it encodes.
  options.timeout = std::chrono::seconds(120);
  return testing::RunProcess(testing::BuiltProgram("pdutool"), args, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The value of "key":... in a one-line JSON object (a number, or a string with no escapes).
std::string JsonField(const std::string& json, const std::string& key, std::size_t from = 0) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = json.find(marker, from);
  if (at == std::string::npos) return "(missing)";
  std::size_t begin = at + marker.size();
  if (json[begin] == '"') {
    return json.substr(begin + 1, json.find('"', begin + 1) - begin - 1);
  }
  std::size_t end = begin;
  while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  return json.substr(begin, end - begin);
}

TEST(PdutoolEndToEnd, EncodeExample) {
  const ProcessResult r = Pdutool({"encode", "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "19 0011000B919762214365F70000A705E8329BFD06\n");
  EXPECT_EQ(r.err, "");
}

TEST(PdutoolEndToEnd, EncodeOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"encode", "--smsc", "+79262909090", "79261234567", "hello"},
       "19 07919762929090F011000B819762214365F70000A705E8329BFD06\n"},
      {{"encode", "--flash", "+79261234567", "hello"},
       "19 0011000B919762214365F70010A705E8329BFD06\n"},
      // Cyrillic goes as UCS2 octets, the blank as U+00A0; flash UCS2 is coding 24.
      {{"encode", "--ucs2", "--flash", "+79261234567", "Привет", "!"},
       "30 0011000B919762214365F70018A710041F04400438043204350442"
       "00A00021\n"},
      {{"encode", "--hex", "+79261234567", "48656c6c6f"},
       "19 0011000B919762214365F700F5A70548656C6C6F\n"},
      {{"encode", "--udh", "050400000000", "--hex", "+79261234567", "AB"},
       "22 0051000B919762214365F700F5A70806050400000000AB\n"},
      {{"encode", "--8bit", "+79261234567", "Ё"}, "15 0011000B919762214365F70004A701A8\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Pdutool(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

TEST(PdutoolEndToEnd, ConcatenatedMessageDecodesBack) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  text += "end";
  const ProcessResult encoded = Pdutool({"encode", "+79261234567", text});
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  const std::vector<std::string> lines = Lines(encoded.out);
  ASSERT_EQ(lines.size(), 2u) << encoded.out;

  std::string joined;
  std::string reference;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t blank = lines[i].find(' ');
    const std::string pdu = lines[i].substr(blank + 1);
    // The TPDU length is everything behind the one-octet empty SMSC part.
    EXPECT_EQ(std::stoul(lines[i].substr(0, blank)), pdu.size() / 2 - 1);
    const ProcessResult decoded = Pdutool({"decode", "--json", pdu});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string& json = decoded.out;
    const std::size_t concat = json.find("\"concatenation\":{");
    ASSERT_NE(concat, std::string::npos) << json;
    EXPECT_EQ(JsonField(json, "total", concat), "2");
    EXPECT_EQ(JsonField(json, "sequence", concat), std::to_string(i + 1));
    if (i == 0) reference = JsonField(json, "reference", concat);
    EXPECT_EQ(JsonField(json, "reference", concat), reference);
    EXPECT_EQ(JsonField(json, "type"), "SMS-SUBMIT");
    joined += JsonField(json, "text", json.rfind("\"text\":"));  // the last key
  }
  EXPECT_EQ(joined, text);
  const int ref = std::stoi(reference);
  EXPECT_TRUE(ref >= 1 && ref <= 59) << ref;

  // The human-readable form names the part and the whole.
  const ProcessResult human = Pdutool({"decode", lines[1].substr(lines[1].find(' ') + 1)});
  EXPECT_THAT(human.out,
              HasSubstr("Concatenation: part 2 of 2, reference " + reference + " (8-bit)"))
      << human.out;
}

TEST(PdutoolEndToEnd, DeliverPrintsTheFourTexts) {
  const ProcessResult r =
      Pdutool({"deliver", "07919762929090F0040B919762214365F700001210213040502105E8329BFD06"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "SMSC: 79262909090F\nOriginator: 79261234567F\nTime stamp: 21/01/12 03:04:05.12\n"
            "Text: hello\n");
}

TEST(PdutoolEndToEnd, SevenBitTextGoesThroughTheGsmAlphabetBothWays) {
  // @ $ _ blank euro: the septets 00 02 11 20 1B 65, packed by hand.
  const ProcessResult encoded = Pdutool({"encode", "+79261234567", "@$_ €"});
  EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
  EXPECT_EQ(encoded.out, "20 0011000B919762214365F70000A706004104B42903\n");
  // Received: 00 02 11 1B 65 01; the pound sign (01) has no Windows-1251 form and shows as "?".
  const ProcessResult delivered =
      Pdutool({"deliver", "07919762929090F0040B919762214365F700001210213040502106004164530E00"});
  EXPECT_EQ(delivered.exitCode, 0) << delivered.err;
  EXPECT_NE(delivered.out.find("Text: @$_€?\n"), std::string::npos) << delivered.out;
}

TEST(PdutoolEndToEnd, BadInputExitsNonZeroWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "Usage:"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"encode", "+79261234567"}, 2, "encode needs a NUMBER and a TEXT"},
      {{"encode", "--bogus", "+79261234567", "hi"}, 2, "unknown option --bogus"},
      {{"encode", "--smsc"}, 2, "--smsc needs a value"},
      {{"encode", "+79261234567", "Привет"}, 1, "pdutool: Input string contains 8-bit data!\n"},
      {{"encode", "+79261234567", "\xF0\x9F\x98\x80"},
       1,
       "pdutool: Input string contains 8-bit data!\n"},
      {{"encode", "--ucs2", "+79261234567", "\xF0\x9F\x98\x80"},
       1,
       "pdutool: the text holds U+1F600, which Windows-1251 cannot write\n"},
      {{"encode", "1", "hi"}, 1, "pdutool: Error: Invalid length Destination Address\n"},
      {{"encode", "+7926x", "hi"}, 1, "is not digits"},
      {{"encode", "--hex", "+79261234567", "ABC"}, 1, "odd number of hex digits"},
      {{"encode", "--udh", "0G", "+79261234567", "hi"}, 1, "not a hex digit"},
      {{"encode", "--udh", " ", "+79261234567", "hi"}, 1, "the --udh header is empty"},
      {{"decode"}, 2, "decode needs a PDU"},
      {{"decode", "0011000B9197"}, 1, "cannot decode the PDU: the PDU ends at octet 6"},
      {{"decode", "--json", "XYZ"}, 1, "not a hex digit"},
      {{"decode", "06550A912143658709122022118314801220221183148000", "0011"},
       1,
       "cannot decode the PDU 1: "},
      {{"decode", "--no-smsc", "07919762929090F0040B919762214365F700001210213040502105E8329BFD06"},
       1,
       "cannot decode the PDU"},
      {{"deliver", "0011000B919762214365F70000A705E8329BFD06"}, 1, "nothing decoded"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Pdutool(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << name << ": " << r.err;
    EXPECT_EQ(r.signal, 0) << name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << name << ": " << r.err;
  }
}

TEST(PdutoolEndToEnd, StatusReportsAndJoinedParts) {
  // A +CDS report quoted in a public AT parser, in both forms.
  const std::string report =
      "0891683108608805F906750D91683109731147F4313050913492003130509134430000";
  const ProcessResult text = Pdutool({"decode", report});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Type: SMS-STATUS-REPORT\nFirst octet: 06 (none)\n"
                                  "Message reference: 117\n"
                                  "Recipient: +8613903711744 (type 91"));
  EXPECT_THAT(text.out,
              HasSubstr("Status: 00: delivered, received by the SME (transaction completed)\n"));
  const ProcessResult json = Pdutool({"decode", "--json", report});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(JsonField(json.out, "messageReference"), "117");
  EXPECT_THAT(json.out, HasSubstr("\"outcome\":\"delivered\""));

  // The two parts of a message as the nRF modem library's tests receive it, given last first.
  const std::string part1 =
      "0791534874894310440A912143658709000012201232054480A00500037E020162B219AD66BBE172B0986C46ABD9"
      "6EB81C2C269BD16AB61B2E078BC966B49AED86CBC162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B"
      "2E078BC966B49AED86CBC162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B2E078BC966B49AED86CB"
      "C162B219AD66BBE172B0986C46ABD96EB81C2C269BD16AB61B2E078BC966";
  const std::string part2 =
      "0791534874894320440A912143658709000012201232054480910500037E02026835DB0D9783C564335ACD76C3E5"
      "6031D98C56B3DD7039584C36A3D56C375C0E1693CD6835DB0D9783C564335ACD76C3E56031D98C56B3DD703958"
      "4C36A3D56C375C0E1693CD6835DB0D9783C564335ACD76C3E56031D98C56B3DD7039584C36A3D56C375C0E1693"
      "CD6835DB0D9783C564335ACD76C3E56031";
  std::string digits;
  while (digits.size() < 291) digits += "1234567890";
  digits.resize(291);
  const ProcessResult joined = Pdutool({"decode", part2, part1, report});
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  EXPECT_THAT(joined.out, HasSubstr("PDU 3:\nSMSC: +8613800688509"));
  EXPECT_THAT(joined.out, HasSubstr("\n\nJoined message: from +1234567890, reference 126 (8-bit), "
                                    "parts 1,2 of 2, complete\nText: " +
                                    digits + "\n"));
  const ProcessResult alone = Pdutool({"decode", "--json", part2, report});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_THAT(alone.out, HasSubstr("{\"type\":\"joined message\",\"sender\":\"+1234567890\","
                                   "\"reference\":126,\"referenceBits\":8,\"total\":2,"
                                   "\"parts\":[2],\"complete\":false"));
}

TEST(PdutoolEndToEnd, OutputThatCannotBeWrittenIsAnError) {
  // Standard output on a full device; the shell only redirects.
  const ProcessResult r =
      testing::RunProcess("/bin/sh", {"-c", "exec \"$0\" encode +79261234567 hello >/dev/full",
                                      testing::BuiltProgram("pdutool").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "pdutool: cannot write the output\n");
}

}  // namespace
}  // namespace telmira
