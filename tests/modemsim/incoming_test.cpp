// The simulated modem as a receiver: what the network brings (SMS-DELIVER parts and status
// reports) stored or routed as AT+CNMI asks, the storage commands, a full storage, and the status
// report of each submission that asked for one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/Text2pdu.h"
#include "pdu/concatenation.h"
#include "pdu/sms_builder.h"
#include "pdu/sms_decoder.h"
#include "tests/modemsim/simulated_modem_steps.h"
#include "tools/modemsim/options.h"
#include "tools/modemsim/simulated_modem.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace telmira::modemsim {
namespace {

// Drives a SimulatedModem directly, with no terminal: Feed types bytes into it, Arrive hands it a
// PDU from the network, and both return timed Steps that Written turns into the text compared
// here. Expected PDUs come from the codec's own builders and are read back with DecodePdu, so the
// tests compare message fields instead of fixed hex. Storage, references and counters live in the
// modem, so the order of commands within a test matters. The last test leaves the modem aside and
// checks the parsers of control commands and command line options that fill its settings.
std::vector<Step> Arrivals(const std::vector<Step>& steps) {
  std::vector<Step> out;
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Arrive) out.push_back(step);
  }
  return out;
}

// A modem with echo off that has taken these commands.
SimulatedModem Ready(ModemOptions options, const std::vector<std::string>& commands = {}) {
  SimulatedModem modem(std::move(options));
  // Turning echo off first keeps the typed commands out of later expected answers. It also counts
  // as command 1 for options that count commands. The answers here are dropped, so a setup command
  // that is refused shows up only in later checks.
  modem.Feed("ATE0\r");
  for (const std::string& c : commands) modem.Feed(c + "\r");
  return modem;
}

// Submits the codec's PDUs for `text` to +79261234567, asking for a status report when
// `report`; gives what the modem did after each PDU.
std::vector<std::vector<Step>> Submit(SimulatedModem& modem, const std::string& text, bool report) {
  // The empty second argument means no service centre. A long text gives several PDUs, each
  // submitted with its own AT+CMGS.
  const PduList pdus = Pdus(text, "", report);
  std::vector<std::vector<Step>> out;
  for (const PduEntry& e : pdus) {
    modem.Feed("AT+CMGS=" + std::to_string(e.tpduLength) + "\r");
    // Ctrl-Z ends the PDU. Just the steps after it are kept; those of the AT+CMGS line, which hold
    // the prompt, are dropped.
    out.push_back(modem.Feed(e.pdu + "\x1A"));
  }
  return out;
}

// Builds a message that must fit in one part, since only the first PDU is returned.
std::string Deliver(const std::string& text, const std::string& sender = "+79161112233") {
  const std::vector<std::string> pdus = BuildDeliver({.sender = sender, .text = text});
  EXPECT_EQ(pdus.size(), 1u);
  return pdus.front();
}

// The length modem lines announce: octets of the PDU without its service centre field. The first
// octet holds the length of that field, so both it and the field are taken off. With "00" in front
// and 40 hex digits, 20 - 1 - 0 = 19; with "07" and 54 digits, 27 - 1 - 7 = 19.
std::string Tpdu(const std::string& pdu) {
  return std::to_string(pdu.size() / 2 - 1 - std::stoi(pdu.substr(0, 2), nullptr, 16));
}

TEST(ModemsimIncoming, AtCnmiChoosesStorageOrTheLine) {
  const std::string sms = Deliver("hi");
  const std::string report = BuildStatusReport({.messageReference = 7, .recipient = "+7926"});
  struct Row {
    const char* cnmi;
    std::string pdu;
    std::string written;  // what reaches the line when it arrives
    // Number of messages in storage after the arrival; it tells a message put on the line or
    // dropped (0) from one kept (1).
    std::size_t stored;
  } rows[] = {
      {"AT+CNMI=2,0,0,0,0", sms, "", 1},
      {"AT+CNMI=2,1,0,0,0", sms, "\r\n+CMTI: \"SM\",1\r\n", 1},
      {"AT+CNMI=2,2,0,0,0", sms, "\r\n+CMT: ," + Tpdu(sms) + "\r\n" + sms + "\r\n", 0},
      {"AT+CNMI=2,3,0,0,0", sms, "\r\n+CMTI: \"SM\",1\r\n", 1},  // not class 3: stored
      {"AT+CNMI=2,1,0,0,0", report, "", 0},                      // reports not routed: gone
      {"AT+CNMI=2,1,0,1,0", report, "\r\n+CDS: " + Tpdu(report) + "\r\n" + report + "\r\n", 0},
      {"AT+CNMI=2,1,0,2,0", report, "\r\n+CDSI: \"SM\",1\r\n", 1},
      // Mode 0 keeps the indication in the modem; a later mode 2 hands it over after its OK.
      {"AT+CNMI=0,1,0,0,0", sms, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cnmi);
    // A fresh modem for each row, so that a stored message gets index 1 and no earlier routing
    // carries over.
    SimulatedModem modem = Ready({}, {row.cnmi});
    EXPECT_EQ(Written(modem.Arrive(row.pdu)), row.written);
    EXPECT_EQ(modem.storage().size(), row.stored);
  }
  // The command gives just the first two parameters. The message is stored but its indication is
  // held back.
  SimulatedModem held = Ready({}, {"AT+CNMI=0,1"});
  EXPECT_EQ(Written(held.Arrive(sms)), "");
  // Changing the mode alone releases the held indication, so the second parameter must have kept
  // its 1; the query below confirms it.
  EXPECT_EQ(Written(held.Feed("AT+CNMI=2\r")), "\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n");
  EXPECT_EQ(Written(held.Feed("AT+CNMI?\r")), "\r\n+CNMI: 2,1,0,0,0\r\n\r\nOK\r\n");
  // Mode 4 is out of range and is refused with an error.
  EXPECT_EQ(Written(held.Feed("AT+CNMI=4\r")), "\r\n+CMS ERROR: 303\r\n");
}

TEST(ModemsimIncoming, IndicationsWaitWhileAPduIsTyped) {
  SimulatedModem modem = Ready({}, {"AT+CNMI=2,1,0,1,0"});
  // From this prompt on, typed bytes belong to the PDU, so an indication written now would land in
  // the middle of the dialogue.
  EXPECT_EQ(Written(modem.Feed("AT+CMGS=19\r")), "\r\n> ");
  EXPECT_EQ(Written(modem.Arrive(Deliver("in between"))), "");
  // Esc cancels the PDU, yet its OK does not release the indication; that happens behind the
  // answer to the next command.
  EXPECT_EQ(Written(modem.Feed("0011\x1B")), "\r\nOK\r\n");
  EXPECT_EQ(Written(modem.Feed("AT\r")), "\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n");
}

TEST(ModemsimIncoming, StorageCommandsListReadAndDelete) {
  ModemOptions options;
  options.storageSize = 3;
  options.incoming = {{.sender = "+79161112233", .text = "first"},
                      {.sender = "+79161112233", .text = "second"}};
  SimulatedModem modem = Ready(options);
  ASSERT_EQ(modem.storage().size(), 2u);  // stored at start, without an indication
  // Places are numbered from 1. These are copies, so the expected answers stay valid after the
  // rows below delete the messages.
  const std::string one = modem.storage().at(1).pduHex, two = modem.storage().at(2).pduHex;
  EXPECT_EQ(DecodePdu(two).pdu.text, "second");
  // Status 0 is unread. Message 1 is still unread when AT+CMGL=4 lists it, while message 2 was
  // read by the AT+CMGR=2 before and is listed with 1.
  const std::string list1 = "\r\n+CMGL: 1,0,," + Tpdu(one) + "\r\n" + one + "\r\n";
  struct Row {
    const char* in;
    std::string out;
  } rows[] = {
      {"AT+CPMS=\"SM\",\"SM\",\"SM\"", "\r\n+CPMS: 2,3,2,3,2,3\r\n\r\nOK\r\n"},
      {"AT+CPMS?", "\r\n+CPMS: \"SM\",2,3,\"SM\",2,3,\"SM\",2,3\r\n\r\nOK\r\n"},
      {"AT+CPMS=\"XX\"", "\r\n+CMS ERROR: 302\r\n"},
      {"AT+CMGL=1", "\r\nOK\r\n"},  // none read yet
      {"AT+CMGR=2", "\r\n+CMGR: 0,," + Tpdu(two) + "\r\n" + two + "\r\n\r\nOK\r\n"},
      {"AT+CMGL=4", list1 + "\r\n+CMGL: 2,1,," + Tpdu(two) + "\r\n" + two + "\r\n\r\nOK\r\n"},
      {"AT+CMGL", "\r\nOK\r\n"},    // the unread ones: listing read them all
      {"AT+CMGR=3", "\r\nOK\r\n"},  // an empty place
      {"AT+CMGR=4", "\r\n+CMS ERROR: 321\r\n"},
      {"AT+CMGD=9", "\r\n+CMS ERROR: 321\r\n"},
      {"AT+CMGL=\"ALL\"", "\r\n+CMS ERROR: 302\r\n"},  // the text mode form
      {"AT+CMGD=1", "\r\nOK\r\n"},
      {"AT+CMGD=1", "\r\nOK\r\n"},  // already empty
      {"AT+CMGF=1;+CMGL=4", "\r\n+CMS ERROR: 303\r\n"},
      {"AT+CMGF=0;+CMGD=0,4", "\r\nOK\r\n"},
      {"AT+CPMS?", "\r\n+CPMS: \"SM\",0,3,\"SM\",0,3,\"SM\",0,3\r\n\r\nOK\r\n"},
  };
  // The rows are one session on one modem, so their order matters: reading changes the status,
  // listing marks what it shows as read, and AT+CMGF=1 stays in force after its line fails until
  // AT+CMGF=0 brings PDU mode back.
  for (const Row& row : rows) {
    EXPECT_EQ(Written(modem.Feed(std::string(row.in) + "\r")), row.out) << row.in;
  }
}

TEST(ModemsimIncoming, AFullStorageKeepsNewMessagesInTheNetworkUntilThereIsRoom) {
  ModemOptions options;
  options.storageSize = 2;
  // Four messages for two places: "one" and "two" are stored at start, "three" and "four" wait in
  // the network in that order.
  for (const char* text : {"one", "two", "three", "four"}) {
    options.incoming.push_back({.sender = "+79161112233", .text = text});
  }
  SimulatedModem modem = Ready(options, {"AT+CNMI=2,1,0,2,0"});
  ASSERT_EQ(modem.storage().size(), 2u);
  // Deleting one lets the next one in, announced behind the OK; the read ones go with flag 1.
  EXPECT_EQ(Written(modem.Feed("AT+CMGD=2\r")), "\r\nOK\r\n\r\n+CMTI: \"SM\",2\r\n");
  // The first waiting message took the freed place 2, not a new index.
  EXPECT_EQ(DecodePdu(modem.storage().at(2).pduHex).pdu.text, "three");
  // Reading marks "one" as read. "three" in place 2 stays unread, so the next delete must spare
  // it.
  modem.Feed("AT+CMGR=1\r");
  EXPECT_EQ(Written(modem.Feed("AT+CMGD=1,1\r")), "\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n");
  EXPECT_EQ(DecodePdu(modem.storage().at(1).pduHex).pdu.text, "four");
  // "three" and "four" remain: one message went and one came in.
  EXPECT_EQ(modem.storage().size(), 2u);
}

TEST(ModemsimIncoming, LongAndUcs2MessagesComeInPartsInTheOrderAsked) {
  std::string cyrillic;
  // 32 characters repeated 12 times make 384. A joined UCS2 part holds at most 67, so five parts
  // (335) are too few and six are needed.
  for (int i = 0; i < 12; ++i) cyrillic += "Съешь же ещё этих мягких булок. ";
  SimulatedModem modem = Ready({});
  const std::vector<std::string> all =
      modem.IncomingPdus({.sender = "+79161112233", .text = cyrillic});
  ASSERT_EQ(all.size(), 6u);
  // The parts list both selects and orders: part 3 comes first, then part 1, and the others are
  // left out.
  const std::vector<std::string> some =
      modem.IncomingPdus({.sender = "+79161112233", .text = cyrillic, .parts = {3, 1}});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(DecodePdu(some[0]).pdu.concatenation->sequence, 3);
  EXPECT_EQ(DecodePdu(some[1]).pdu.concatenation->sequence, 1);
  // Each message has its own reference.
  EXPECT_NE(DecodePdu(all[0]).pdu.concatenation->reference,
            DecodePdu(some[0]).pdu.concatenation->reference);
  // A short message has just one part, so asking for part 2 gives nothing instead of falling back
  // to the whole text.
  EXPECT_TRUE(modem.IncomingPdus({.sender = "+7916", .text = "short", .parts = {2}}).empty());

  ConcatenationAssembler joiner(60);
  std::vector<AssembledMessage> out;
  // Adds the parts last to first. The test i-- > 0 compares before it decrements, so the body sees
  // 5 down to 0 and the unsigned index never wraps there.
  for (std::size_t i = all.size(); i-- > 0;) {
    for (AssembledMessage& m : joiner.Add(PartOf(DecodePdu(all[i]).pdu, 0), 0)) out.push_back(m);
  }
  // Six additions give one message: the assembler returns it once the set is complete, in sequence
  // order whatever the order of arrival.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, cyrillic);
  // UCS2 was chosen from the Cyrillic text; the request did not ask for it.
  EXPECT_EQ(DecodePdu(all[0]).pdu.dcs.alphabet, SmsAlphabet::Ucs2);
  EXPECT_EQ(DecodePdu(all[0]).pdu.timestamp, "26/01/12 02:00:00 +00:00");
}

TEST(ModemsimIncoming, EachSubmissionAskingForAReportGetsOneWithItsReference) {
  ModemOptions options;
  options.reportDelayMs = 2000;
  // The keys count submissions that ask for a report, not message references. The first of those
  // gets reference 2, so key 2 hits reference 3 and key 3 hits reference 4.
  options.reportStatusAt = {{2, kReportExpired}, {3, kReportRejected}};
  options.networkDelayMs = 100;
  SimulatedModem modem = Ready(options, {"AT+CNMI=2,1,0,1,0"});
  // This submission still uses up reference 1, which is why the references below start at 2.
  EXPECT_TRUE(Arrivals(Submit(modem, "no report", false)[0]).empty());  // reference 1
  // Three parts, each asking: references 2, 3, 4 with the reports' statuses in turn.
  const std::vector<std::vector<Step>> parts = Submit(modem, std::string(400, 'x'), true);
  ASSERT_EQ(parts.size(), 3u);
  const int statuses[] = {kReportDelivered, kReportExpired, kReportRejected};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_THAT(Written(parts[i]), HasSubstr("+CMGS: " + std::to_string(i + 2)));
    // The modem does not take the report in by itself: it returns a step with the PDU and its
    // time, and the caller must pass that PDU to Arrive.
    const std::vector<Step> reports = Arrivals(parts[i]);
    ASSERT_EQ(reports.size(), 1u);
    // 100 ms of network time before the answer plus the report delay of 2000 ms.
    EXPECT_EQ(reports[0].atMs, 2100);  // the delay after the +CMGS answer
    const PduDecodeResult d = DecodePdu(reports[0].bytes);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.pdu.type, SmsMessageType::StatusReport);
    EXPECT_EQ(d.pdu.messageReference, static_cast<int>(i) + 2);
    EXPECT_EQ(d.pdu.address.number, "+79261234567");
    EXPECT_EQ(d.pdu.status->value, statuses[i]);
    EXPECT_EQ(d.pdu.dischargeTime, "26/01/12 02:00:02 +00:00");
    // When it arrives it goes to the line as +CDS, since <ds> is 1.
    EXPECT_THAT(Written(modem.Arrive(reports[0].bytes)), StartsWith("\r\n+CDS: "));
  }
}

TEST(ModemsimIncoming, MessagesCanArriveAfterACommand) {
  ModemOptions options;
  options.incoming = {{.sender = "+79161112233", .text = "late"}};
  // Holds the message back until the second command, so storage is empty at start.
  options.incomingAfter = 2;
  SimulatedModem modem(options);
  EXPECT_TRUE(modem.storage().empty());
  EXPECT_EQ(Written(modem.Feed("ATE0\r")), "ATE0\r\r\nOK\r\n");
  // This is the second command, and its new routing already applies to the message that follows:
  // it goes to the line whole instead of being stored.
  EXPECT_EQ(Written(modem.Feed("AT+CNMI=2,2\r")),
            "\r\nOK\r\n\r\n+CMT: ," + Tpdu(Deliver("late")) + "\r\n" + Deliver("late") + "\r\n");
  // +CNMA is expected only after AT+CSMS=1.
  EXPECT_EQ(Written(modem.Feed("AT+CNMA\r")), "\r\n+CMS ERROR: 340\r\n");
}

TEST(ModemsimControl, ReadsItsCommandsAndRefusesBadOnes) {
  ControlCommand c;
  std::string error;
  // The C++ literal holds a backslash and the letter n, which ParseControl must turn into a line
  // break, and two backslashes, which become one. The double blank inside the text must survive.
  ASSERT_TRUE(ParseControl("incoming --ucs2 --parts 2,1 +79161112233 two  blanks\\nand \\\\ line",
                           c, error))
      << error;
  EXPECT_EQ(c.kind, ControlCommand::Kind::Incoming);
  EXPECT_TRUE(c.sms.ucs2);
  EXPECT_EQ(c.sms.parts, (std::vector<int>{2, 1}));
  EXPECT_EQ(c.sms.sender, "+79161112233");
  EXPECT_EQ(c.sms.text, "two  blanks\nand \\ line");
  ASSERT_TRUE(ParseControl("report 17 expired +79261234567", c, error)) << error;
  EXPECT_EQ(c.reference, 17);
  EXPECT_EQ(c.status, kReportExpired);
  ASSERT_TRUE(ParseControl("pdu 0006", c, error)) << error;
  EXPECT_EQ(c.pduHex, "0006");
  // In turn: a sender that is no number, part 0 (parts count from 1), a reference above 255, an
  // unknown status word, a report with no recipient, a missing PDU and an unknown command.
  for (const char* bad : {"incoming hello there", "incoming --parts 0 +7916 x", "report 300 0 +1",
                          "report 1 sometimes +1", "report 1 0", "pdu", "send +1 x"}) {
    EXPECT_FALSE(ParseControl(bad, c, error)) << bad;
    EXPECT_FALSE(error.empty());
  }

  CommandLine line;
  // --incoming takes two values, sender and text, and --incoming-parts applies to the message
  // before it. --report-status with N= sets the status of one report; without it, the status for
  // the rest.
  ASSERT_TRUE(ParseCommandLine({"--incoming", "+79161112233", "a text", "--incoming-parts", "2",
                                "--storage", "5", "--report-status", "2=rejected",
                                "--report-status", "65", "--report-delay", "0", "--control", "ctl"},
                               line, error))
      << error;
  ASSERT_EQ(line.modem.incoming.size(), 1u);
  EXPECT_EQ(line.modem.incoming[0].text, "a text");
  EXPECT_EQ(line.modem.incoming[0].parts, (std::vector<int>{2}));
  EXPECT_EQ(line.modem.storageSize, 5);
  EXPECT_EQ(line.modem.reportStatusAt.at(2), kReportRejected);
  EXPECT_EQ(line.modem.reportStatus, 65);
  EXPECT_EQ(line.modem.reportDelayMs, 0);
  EXPECT_EQ(line.control, "ctl");
  // In turn: a missing text, a sender that is no number, parts with no message before them, a
  // storage with no places and an unknown status word.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--incoming", "+7916"},
                                             {"--incoming", "abc", "text"},
                                             {"--incoming-parts", "1"},
                                             {"--storage", "0"},
                                             {"--report-status", "late"}}) {
    CommandLine ignored;
    EXPECT_FALSE(ParseCommandLine(bad, ignored, error)) << bad[0];
  }
}

}  // namespace
}  // namespace telmira::modemsim
