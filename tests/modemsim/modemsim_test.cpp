// The simulated modem's interpreter and outbox, without a terminal: what it answers, when, and what
// the "network" records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/modemsim/simulated_modem_steps.h"
#include "tools/modemsim/options.h"
#include "tools/modemsim/outbox.h"
#include "tools/modemsim/simulated_modem.h"

using ::testing::HasSubstr;

namespace telmira::modemsim {
namespace {

// Feeds a SimulatedModem commands and PDUs and checks the Steps it returns, either joined into
// text by Written or one by one for their timing. Submissions it accepts wait in the modem until
// TakeSubmissions removes them; OutboxWriter turns them into lines and ShowOutbox makes those
// readable. Injected faults depend on the modem's running counts of commands and PDUs, so each
// Feed in a test moves the later ones along. The command line tests check how options become these
// same settings.
std::string Submit(SimulatedModem& modem, const PduEntry& entry) {
  std::string prompt = Written(modem.Feed("AT+CMGS=" + std::to_string(entry.tpduLength) + "\r"));
  // Without a prompt the modem expects a command, so the PDU is not typed and the refusal itself
  // is returned.
  if (prompt.find("> ") == std::string::npos) return prompt;
  return Written(modem.Feed(entry.pdu + "\x1A"));
}

TEST(SimulatedModem, AnswersTheCommandsOfTheDialogueLikeAModem) {
  // One modem serves the whole table, so echo and the stored centre carry over from row to row.
  SimulatedModem modem({});
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"ATZ\r", "ATZ\r\r\nOK\r\n"},  // echo is on, like a real modem after reset
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+CMGF=0\r", "\r\nOK\r\n"},
      {"AT+CMGF?\r", "\r\n+CMGF: 0\r\n\r\nOK\r\n"},
      {"AT+CMGF=2\r", "\r\nERROR\r\n"},
      {"AT+CSCA=\"+79168999100\"\r", "\r\nOK\r\n"},
      {"AT+CSCA?\r", "\r\n+CSCA: \"+79168999100\",145\r\n\r\nOK\r\n"},
      {"at+cgmi\r", "\r\nSIMULATED\r\n\r\nOK\r\n"},
      {"AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
      {"AT+CMEE=1;+CNMI=2,1\r", "\r\nOK\r\n"},
      {"AT+NONSENSE\r", "\r\nERROR\r\n"},
      {"ATE1V1\r", "\r\nOK\r\n"},  // typed while echo was off
      {"noise\r", "noise\r"},      // no AT: ignored, only echoed (echo is on again)
      {"ATZ\r", "ATZ\r\r\nOK\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Written(modem.Feed(row.in)), row.out) << row.in;
  // Fourteen lines minus "noise", which has no AT. Refused commands count, and a line joined with
  // ";" counts once.
  EXPECT_EQ(modem.commandCount(), 13);
}

TEST(SimulatedModem, AcceptsAPduOfTheAnnouncedLengthAndRefusesOthers) {
  SimulatedModem modem({});
  modem.Feed("ATE0\r");
  PduEntry entry = Pdus("hello").at(0);
  EXPECT_EQ(Submit(modem, entry), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  // Taking the submissions also removes them from the modem, so the later checks see just what
  // came after.
  std::vector<Submission> submissions = modem.TakeSubmissions();
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].pduHex, entry.pdu);
  EXPECT_EQ(submissions[0].announcedLength, entry.tpduLength);

  PduEntry wrongLength = entry;
  // The announced length is one octet more than the PDU has, so the message is refused.
  wrongLength.tpduLength += 1;
  EXPECT_EQ(Submit(modem, wrongLength), "\r\n+CMS ERROR: 304\r\n");
  PduEntry notHex = entry;
  // One character that is no hex digit spoils the PDU although its length still matches.
  notHex.pdu[4] = 'X';
  EXPECT_EQ(Submit(modem, notHex), "\r\n+CMS ERROR: 304\r\n");
  // The SMSC part does not count: the same message with a centre announces the same length.
  PduEntry withCentre = Pdus("hello", "+79168999100").at(0);
  EXPECT_EQ(withCentre.tpduLength, entry.tpduLength);
  // The reference is 2, so the two refused PDUs used none up.
  EXPECT_EQ(Submit(modem, withCentre), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
  EXPECT_EQ(modem.TakeSubmissions().size(), 1u);

  // Esc leaves the prompt without sending.
  EXPECT_EQ(Written(modem.Feed("AT+CMGS=19\r")), "\r\n> ");
  EXPECT_EQ(Written(modem.Feed("0011\x1B")), "\r\nOK\r\n");
  // The cancelled PDU left nothing behind, not even a partial submission.
  EXPECT_TRUE(modem.TakeSubmissions().empty());
  EXPECT_EQ(Written(modem.Feed("AT\r")), "\r\nOK\r\n");

  // So does the port closing (DTR dropping), without an answer.
  EXPECT_EQ(Written(modem.Feed("AT+CMGS=19\r0011")), "\r\n> ");
  modem.LineClosed();
  // Answered as a command, which shows that the prompt was left; otherwise these bytes would have
  // been added to the PDU text.
  EXPECT_EQ(Written(modem.Feed("AT\r")), "\r\nOK\r\n");
  EXPECT_TRUE(modem.TakeSubmissions().empty());
}

TEST(SimulatedModem, InjectedFaultsHitTheCountedCommand) {
  ModemOptions options;
  // Keyed by the number of the command counted from 1, so it hits the line after ATE0 and brings
  // its own error text.
  options.errorAt[2] = "+CMS ERROR: 500";
  // Matches the start of a command whatever its case, and applies by content, not by count.
  options.errorOn.push_back("at+csca");
  // PDUs have their own count, apart from that of the commands. The entry brings no error text,
  // and the answer expected below is the one set in errorText.
  options.failPdu[2] = "";
  options.errorText = "ERROR";
  SimulatedModem modem(options);
  EXPECT_EQ(Written(modem.Feed("ATE0\r")), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Written(modem.Feed("AT\r")), "\r\n+CMS ERROR: 500\r\n");
  EXPECT_EQ(Written(modem.Feed("AT+CSCA=\"1\"\r")), "\r\nERROR\r\n");
  // 300 characters at 153 to a joined part make two PDUs, so the second one meets the fault.
  PduList parts = Pdus(std::string(300, 'a'));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Submit(modem, parts[0]), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(Submit(modem, parts[1]), "\r\nERROR\r\n");
}

TEST(SimulatedModem, SilenceHangUpAndExitAreSteps) {
  ModemOptions options;
  options.silentFrom = 2;
  options.hangupAfter = 3;
  SimulatedModem modem(options);
  EXPECT_EQ(Written(modem.Feed("AT\r")), "AT\r\r\nOK\r\n");
  // Silence covers the echo as well as the answer.
  EXPECT_EQ(Written(modem.Feed("AT\r")), "");
  // The command is still counted while the modem is silent, so the hang-up comes at the third one.
  // Written shows such a step as a marker in the text.
  EXPECT_EQ(Written(modem.Feed("AT\r")), "<hang-up>");

  ModemOptions once;
  once.exitAfterSms = 1;
  SimulatedModem exiting(once);
  exiting.Feed("ATE0\r");
  // The exit comes after the complete answer, so the sender still learns that the message was
  // accepted.
  EXPECT_EQ(Submit(exiting, Pdus("hi")[0]), "\r\n+CMGS: 1\r\n\r\nOK\r\n<exit>");
}

TEST(SimulatedModem, SplitAnswersAndUnsolicitedCodesComeLater) {
  ModemOptions options;
  options.delayMs = 40;
  options.splitMs = 100;
  options.urcAfter.insert(1);
  options.urcDelayMs = 500;
  SimulatedModem modem(options);
  std::vector<Step> steps = modem.Feed("ATE0\r");
  // Echo at once; after the delay the answer "\r\nOK\r\n" line by line with its end cut in two,
  // 100 ms apart; the code 500 ms after the last piece.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].bytes, "ATE0\r");
  EXPECT_EQ(steps[0].atMs, 0);
  EXPECT_EQ(steps[1].bytes, "\r\nOK");
  // Joined before comparing: the line end must come in two pieces, whatever the cut between them.
  EXPECT_EQ(steps[2].bytes + steps[3].bytes, "\r\n");
  // The times add up: 40 for the delay, then 40 + 100 = 140 and 140 + 100 = 240 for the next
  // pieces, and 240 + 500 = 740 for the unsolicited code.
  EXPECT_EQ(steps[1].atMs, 40);
  EXPECT_EQ(steps[2].atMs, 140);
  EXPECT_EQ(steps[3].atMs, 240);
  EXPECT_EQ(steps[4].bytes, "\r\n+CMTI: \"SM\",1\r\n");
  EXPECT_EQ(steps[4].atMs, 740);

  // A late command: its answer (and only its answer) comes that much later.
  ModemOptions lateOptions;
  lateOptions.delayMs = 40;
  // Added to the normal delay of command 2: 40 + 3000 = 3040. The third command is back at 40, so
  // the lateness does not build up.
  lateOptions.lateAt[2] = 3000;
  SimulatedModem late(lateOptions);
  for (auto [command, atMs] :
       {std::pair<const char*, int>{"ATE0\r", 40}, {"AT\r", 3040}, {"AT+CSQ\r", 40}}) {
    steps = late.Feed(command);
    ASSERT_FALSE(steps.empty()) << command;
    EXPECT_EQ(steps.back().atMs, atMs) << command;
  }
}

TEST(Outbox, JoinsTheConcatenatedPartsAndShowsThem) {
  std::string text;
  // 20 characters repeated 20 times make 400, which needs three joined parts of at most 153.
  for (int i = 0; i < 20; ++i) text += "part of a long text ";
  PduList parts = Pdus(text);
  ASSERT_EQ(parts.size(), 3u);
  SimulatedModem modem({});
  modem.Feed("ATE0\r");
  // One writer must see all the parts, because it remembers those received until their message is
  // complete.
  OutboxWriter outbox;
  std::vector<std::string> lines;
  for (const PduEntry& part : parts) {
    Submit(modem, part);
    for (const Submission& submission : modem.TakeSubmissions()) {
      for (const std::string& line : outbox.Add(submission, "2026-12-22 14:37:05"))
        lines.push_back(line);
    }
  }
  // One line for each of the three parts, then one for the joined message, written when the last
  // part completes it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("\"kind\":\"sms\""));
  EXPECT_THAT(lines[0], HasSubstr("\"number\":\"+79261234567\""));
  EXPECT_THAT(lines[0], HasSubstr("\"part\":1,\"parts\":3"));
  EXPECT_THAT(lines[3], HasSubstr("\"kind\":\"message\""));
  EXPECT_THAT(lines[3], HasSubstr("\"text\":\"" + text + "\""));
  // The message was completed, so nothing is left to report at the end.
  EXPECT_TRUE(outbox.Incomplete("later").empty());

  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  // A line that cannot be read must be shown as such and not hide the lines before it.
  file += "garbage\n";
  std::string shown = ShowOutbox(file);
  EXPECT_THAT(shown, HasSubstr("SMS 3 to +79261234567  (GSM 7-bit, part 3 of 3, reference 3)"))
      << shown;
  EXPECT_THAT(shown, HasSubstr("Message to +79261234567 in 3 parts\n    " + text + "\n")) << shown;
  EXPECT_THAT(shown, HasSubstr("(not an outbox line) garbage"));
}

TEST(Outbox, AMessageMissingPartsIsWrittenAsIncompleteAtTheEnd) {
  PduList parts = Pdus(std::string(300, 'b'));
  SimulatedModem modem({});
  modem.Feed("ATE0\r");
  // Just the first of two parts is sent, so the message can never be completed.
  Submit(modem, parts[0]);
  OutboxWriter outbox;
  // One line, for the part itself; no joined message yet.
  EXPECT_EQ(outbox.Add(modem.TakeSubmissions().at(0), "t").size(), 1u);
  std::vector<std::string> rest = outbox.Incomplete("t");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0], HasSubstr("\"complete\":false"));
  EXPECT_THAT(ShowOutbox(rest[0]), HasSubstr("(incomplete: only parts 1)"));
}

TEST(ModemsimCommandLine, ReadsFaultOptionsAndRefusesBadOnes) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--outbox", "o.jsonl", "--error-at=7=+CMS ERROR: 500", "--fail-pdu", "2", "--silent-from",
       "4", "--split=30", "--urc-after", "3", "--late-at", "11=4000"},
      line, error))
      << error;
  EXPECT_EQ(line.outbox, "o.jsonl");
  EXPECT_EQ(line.modem.errorAt.at(7), "+CMS ERROR: 500");
  // --fail-pdu without a text still makes an entry, with an empty text.
  EXPECT_EQ(line.modem.failPdu.at(2), "");
  EXPECT_EQ(line.modem.silentFrom, 4);
  EXPECT_EQ(line.modem.splitMs, 30);
  EXPECT_EQ(line.modem.urcAfter.count(3), 1u);
  EXPECT_EQ(line.modem.lateAt.at(11), 4000);
  // In turn: a missing value, a negative delay, command number 0 (counting starts at 1), a late
  // command without its delay, number 0 again, an unknown option, "show" without a file, and a
  // value for an option that takes none.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--delay"},
                                             {"--delay", "-1"},
                                             {"--error-at", "0"},
                                             {"--late-at", "11"},
                                             {"--late-at", "0=100"},
                                             {"--bogus"},
                                             {"show"},
                                             {"--silent=1"}}) {
    CommandLine ignored;
    EXPECT_FALSE(ParseCommandLine(bad, ignored, error)) << bad[0];
  }
}

// The faults and timing of the answer-mode tests and benchmarks.
TEST(SimulatedModem, AnswerModeFaultsAndRealisticTiming) {
  const PduEntry hello = Pdus("hello").front();
  {
    ModemOptions options;
    // ATE0 is answered with OK but has no effect, so the echo is still there for the next command
    // and for the PDU.
    options.ignoreEcho = true;
    options.cmgsWithoutOk = true;
    SimulatedModem modem(options);
    EXPECT_EQ(Written(modem.Feed("ATE0\r")), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(Written(modem.Feed("AT\r")), "AT\r\r\nOK\r\n");
    EXPECT_EQ(Submit(modem, hello), hello.pdu + "\r\n+CMGS: 1\r\n");
    // A NUL before the CR (gsmlib sends one) is ignored.
    EXPECT_EQ(Written(modem.Feed(std::string("AT+CSMS=1\0\r", 11))),
              std::string("AT+CSMS=1\0\r", 11) + "\r\n+CSMS: 1,1,1\r\n\r\nOK\r\n");
  }
  {
    // A device that knows no prompt: OK to the command and to the PDU typed after it.
    ModemOptions options;
    options.okToEverything = true;
    SimulatedModem modem(options);
    EXPECT_EQ(Written(modem.Feed("AT+CMGS=19\r")), "AT+CMGS=19\r\r\nOK\r\n");
    // With no prompt the PDU is taken as one more command line, ended by Ctrl-Z. It is echoed with
    // that character and counted, but nothing is submitted.
    EXPECT_EQ(Written(modem.Feed(hello.pdu + "\x1A")), hello.pdu + "\x1A\r\nOK\r\n");
    EXPECT_EQ(modem.commandCount(), 2);
    EXPECT_TRUE(modem.TakeSubmissions().empty());
  }
  ModemOptions options;
  options.splitFinalMs = 40;
  options.urcFlood = 2;
  options.delayMs = 30;
  options.networkDelayMs = 1500;
  SimulatedModem modem(options);
  modem.Feed("ATE0\r");
  std::vector<Step> steps = modem.Feed("AT\r");
  std::vector<std::pair<int, std::string>> got;
  for (const Step& step : steps) got.emplace_back(step.atMs, step.bytes);
  // Two flood codes come before the answer and two after it. Only the final OK is cut: 30 is the
  // delay, then 30 + 40 = 70 and 70 + 40 = 110, and the codes behind it come with the last piece.
  const std::vector<std::pair<int, std::string>> expected = {{0, "\r\n+CMTI: \"SM\",1\r\n"},
                                                             {0, "\r\nRING\r\n"},
                                                             {30, "\r\nO"},
                                                             {70, "K"},
                                                             {110, "\r\n"},
                                                             {110, "\r\n+CMTI: \"SM\",1\r\n"},
                                                             {110, "\r\nRING\r\n"}};
  EXPECT_EQ(got, expected);
  modem.Feed("AT+CMGS=" + std::to_string(hello.tpduLength) + "\r");
  steps = modem.Feed(hello.pdu + "\x1A");
  ASSERT_GE(steps.size(), 3u);
  // Steps 0 and 1 are the flood codes, so the answer starts at index 2, at 30 + 1500 = 1530.
  EXPECT_EQ(steps[2].atMs, 1530);  // the network's time before +CMGS
  // rfind from position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(steps[2].bytes.rfind("\r\n+CMGS: 1", 0), 0u);
}

TEST(ModemsimCommandLine, RealisticTimingAndItsOverrides) {
  CommandLine line;
  std::string error;
  // The explicit --delay replaces the value that --realistic set, while the speed and the network
  // time of that preset stay.
  ASSERT_TRUE(ParseCommandLine({"--realistic", "--delay", "5"}, line, error)) << error;
  EXPECT_EQ(line.baud, 115200);
  EXPECT_EQ(line.modem.delayMs, 5);
  EXPECT_EQ(line.modem.networkDelayMs, 1500);
  CommandLine plain;
  ASSERT_TRUE(ParseCommandLine({"--baud", "9600", "--urc-flood", "3"}, plain, error)) << error;
  EXPECT_EQ(plain.baud, 9600);
  // Without --realistic the delay stays at 0.
  EXPECT_EQ(plain.modem.delayMs, 0);
  EXPECT_EQ(plain.modem.urcFlood, 3);
  // The option is a plain switch, so giving it a value is an error.
  EXPECT_FALSE(ParseCommandLine({"--realistic=1"}, plain, error));
  EXPECT_FALSE(ParseCommandLine({"--baud", "10"}, plain, error));
}

}  // namespace
}  // namespace telmira::modemsim
