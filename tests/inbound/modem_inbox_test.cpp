// Reading a modem's storage against the simulated modem's interpreter: messages plain, UCS2 and
// long (in and out of order, a part missing), status reports, a full storage, a sink that fails,
// and a service stopped between storing and deleting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "inbound/ModemInbox.h"
#include "pdu/Text2pdu.h"
#include "tests/inbound/simulated_line.h"

using ::testing::HasSubstr;

namespace telmira::inbound {
namespace {

using modemsim::IncomingSms;
using modemsim::ModemOptions;
using modemsim::SimulatedModem;

// Keeps what it gets and each message's key once, as the queue's inbox does.
class MemorySink final : public InboxSink {
 public:
  void StoreMessage(const ReceivedSms& m) override {
    if (fail) throw std::runtime_error("the database is away");
    if (!keys.insert(m.modem + "/" + m.key).second) return;
    messages.push_back(m);
  }
  bool StoreReport(const ReceivedReport& r) override {
    if (fail) throw std::runtime_error("the database is away");
    reports.push_back(r);
    return known.count(r.reference) != 0;
  }

  std::vector<ReceivedSms> messages;
  std::vector<ReceivedReport> reports;
  std::set<std::string> keys;
  std::set<int> known;
  bool fail = false;
};

struct Rig {
  explicit Rig(ModemOptions options = {}) : modem(std::move(options)), line(modem) {}
  ModemInbox Inbox(std::int64_t* now) {
    return ModemInbox(line, sink, {.modem = "m1", .partTimeoutSeconds = 600},
                      [now] { return *now; });
  }
  SimulatedModem modem;
  SimulatedLine line;
  MemorySink sink;
};

std::string Cyrillic(int sentences) {
  std::string out;
  for (int i = 0; i < sentences; ++i) out += "Съешь же ещё этих мягких французских булок. ";
  return out;
}

TEST(ModemInbox, SetsTheModemUpToKeepMessagesAndReports) {
  Rig rig;
  std::int64_t now = 0;
  ModemInbox inbox = rig.Inbox(&now);
  std::string error;
  ASSERT_TRUE(inbox.SetUp(error)) << error;
  EXPECT_EQ(inbox.capacity(), 20);
  EXPECT_EQ(rig.line.Exchange("AT+CNMI?"), "\r\n+CNMI: 2,1,0,2,0\r\n\r\nOK\r\n");

  // A modem that takes none of the forms says so.
  ModemOptions refusing;
  refusing.errorOn = {"AT+CNMI"};
  Rig old(refusing);
  ModemInbox other = old.Inbox(&now);
  EXPECT_FALSE(other.SetUp(error));
  EXPECT_THAT(error, HasSubstr("AT+CNMI"));
  EXPECT_THAT(old.line.commands, ::testing::Contains("AT+CSMS=1"));
}

TEST(ModemInbox, MessagesComeOutAsWrittenAndLeaveTheStorage) {
  const std::string longLatin = std::string(200, 'a') + std::string(200, 'b');
  struct Row {
    const char* name;
    IncomingSms sms;
    std::string text;
    int parts;
  } rows[] = {
      {"7-bit", {.sender = "+79161112233", .text = "hello {there}"}, "hello {there}", 1},
      {"UCS2 Cyrillic", {.sender = "+79161112233", .text = "Привет, мир"}, "Привет, мир", 1},
      {"3 parts in order", {.sender = "+79161112233", .text = longLatin}, longLatin, 3},
      {"3 parts out of order",
       {.sender = "+79161112233", .text = longLatin, .parts = {3, 1, 2}},
       longLatin,
       3},
      {"long Cyrillic, parts reversed",
       {.sender = "+79161112233", .text = Cyrillic(7), .parts = {5, 4, 3, 2, 1}},
       Cyrillic(7),
       5},
      {"16-bit reference",
       {.sender = "12345", .text = longLatin, .wideReference = true},
       longLatin,
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ModemOptions options;
    options.incoming = {row.sms};
    Rig rig(options);
    std::int64_t now = 0;
    ModemInbox inbox = rig.Inbox(&now);
    std::string error;
    ASSERT_TRUE(inbox.SetUp(error)) << error;
    const PollResult r = inbox.Poll();
    ASSERT_EQ(rig.sink.messages.size(), 1u);
    const ReceivedSms& m = rig.sink.messages[0];
    EXPECT_EQ(m.text, row.text);
    EXPECT_EQ(m.sender, row.sms.sender);
    EXPECT_EQ(m.parts, row.parts);
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(m.modem, "m1");
    EXPECT_EQ(m.smsc, "+79262909090");
    EXPECT_EQ(m.sentTimeMs, 1768183200000);  // the simulator's 2026-01-12 02:00:00 UTC
    EXPECT_EQ(r.deleted, row.parts);
    EXPECT_TRUE(rig.modem.storage().empty());
  }
}

TEST(ModemInbox, APartThatNeverComesLeavesTheOthersIncompleteAfterTheTimeOut) {
  ModemOptions options;
  options.incoming = {{.sender = "+79161112233", .text = std::string(400, 'z'), .parts = {1, 3}},
                      {.sender = "+79161112233", .text = "short one"}};
  Rig rig(options);
  std::int64_t now = 1000;
  ModemInbox inbox = rig.Inbox(&now);
  inbox.Poll();
  // The plain one goes at once; the two parts wait in the storage, read once.
  ASSERT_EQ(rig.sink.messages.size(), 1u);
  EXPECT_EQ(rig.sink.messages[0].text, "short one");
  EXPECT_EQ(rig.modem.storage().size(), 2u);
  now += 600;
  inbox.Poll();
  EXPECT_EQ(rig.sink.messages.size(), 1u);
  EXPECT_EQ(inbox.waiting(), 1u);
  now += 1;
  const PollResult r = inbox.Poll();
  ASSERT_EQ(rig.sink.messages.size(), 2u);
  const ReceivedSms& m = rig.sink.messages[1];
  EXPECT_FALSE(m.complete);
  EXPECT_EQ(m.parts, 3);
  EXPECT_EQ(m.text, std::string(153, 'z') + std::string(400 - 306, 'z'));
  EXPECT_TRUE(rig.modem.storage().empty());
  EXPECT_THAT(r.events, ::testing::Contains(HasSubstr("incomplete")));
}

TEST(ModemInbox, ReportsGoToTheSinkWithReferenceStateAndMeaning) {
  ModemOptions options;
  options.reportDelayMs = 0;
  options.reportStatusAt = {{2, modemsim::kReportExpired}, {3, modemsim::kReportRejected}};
  Rig rig(options);
  std::int64_t now = 0;
  ModemInbox inbox = rig.Inbox(&now);
  std::string error;
  ASSERT_TRUE(inbox.SetUp(error)) << error;

  // Three parts asking for reports (references 1-3), reported last part first, and a report for a
  // reference nothing was sent with.
  class FixedMinute final : public CodecEnvironment {
   public:
    int CurrentMinute() override { return 37; }
    void ProcessMessages() override {}
    void Sleep(int) override {}
    bool Terminating() override { return false; }
  } environment;
  TText2pdu codec(environment);
  const std::string text(400, 'r');
  for (const PduEntry& e : codec.texttosms("", 145, "+79261234567", 145, 0x31, 0, 0xA7, "", text,
                                           static_cast<int>(text.size()), false, false)) {
    EXPECT_THAT(rig.line.Submit(e), HasSubstr("+CMGS: "));
  }
  rig.line.Deliver(/*reversed=*/true);
  rig.modem.Arrive(rig.modem.ReportPdu(200, "+79261234567", 0));
  rig.sink.known = {1, 2, 3};
  const PollResult r = inbox.Poll();
  struct Expected {
    int reference;
    const char* state;
    const char* meaning;
  } expected[] = {{3, "failed", "connection rejected by SME"},
                  {2, "failed", "validity period expired"},
                  {1, "delivered", "received by the SME"},
                  {200, "delivered", "received by the SME"}};
  ASSERT_EQ(rig.sink.reports.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rig.sink.reports[i].reference, expected[i].reference);
    EXPECT_EQ(rig.sink.reports[i].state, expected[i].state);
    EXPECT_EQ(rig.sink.reports[i].meaning, expected[i].meaning);
    EXPECT_EQ(rig.sink.reports[i].modem, "m1");
    EXPECT_EQ(rig.sink.reports[i].recipient, "+79261234567");
    EXPECT_EQ(rig.sink.reports[i].dischargedMs, 1768183200000);
  }
  EXPECT_THAT(r.events, ::testing::Contains(HasSubstr("reference 200: delivered, received by "
                                                      "the SME (no message matches)")));
  EXPECT_TRUE(rig.modem.storage().empty());
}

TEST(ModemInbox, AFullStorageAtStartIsEmptiedAndWhatWaitedInTheNetworkFollows) {
  ModemOptions options;
  options.storageSize = 3;
  for (int i = 1; i <= 7; ++i) {
    options.incoming.push_back(
        {.sender = "+7916111223" + std::to_string(i % 10), .text = "message " + std::to_string(i)});
  }
  Rig rig(options);
  std::int64_t now = 0;
  ModemInbox inbox = rig.Inbox(&now);
  std::string error;
  ASSERT_TRUE(inbox.SetUp(error)) << error;
  EXPECT_EQ(rig.modem.storage().size(), 3u);
  // Every deletion lets one more in; each poll takes what is there.
  for (int poll = 0; poll < 5 && rig.sink.messages.size() < 7; ++poll) inbox.Poll();
  ASSERT_EQ(rig.sink.messages.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rig.sink.messages[static_cast<std::size_t>(i)].text,
              "message " + std::to_string(i + 1));
  }

  // A storage full of parts that wait for a missing one gives them out to make room.
  ModemOptions parts;
  parts.storageSize = 2;
  parts.incoming = {{.sender = "+79161112233", .text = std::string(500, 'p'), .parts = {1, 2}}};
  Rig full(parts);
  ModemInbox fullInbox = full.Inbox(&now);
  ASSERT_TRUE(fullInbox.SetUp(error)) << error;
  const PollResult r = fullInbox.Poll();
  ASSERT_EQ(full.sink.messages.size(), 1u);
  EXPECT_FALSE(full.sink.messages[0].complete);
  EXPECT_TRUE(full.modem.storage().empty());
  EXPECT_THAT(r.events, ::testing::Contains(HasSubstr("the storage is full")));
}

TEST(ModemInbox, NothingIsLostOrStoredTwiceWhenStoringOrDeletingFails) {
  ModemOptions options;
  options.incoming = {{.sender = "+79161112233", .text = Cyrillic(3)},
                      {.sender = "+79161112233", .text = "plain"}};
  Rig rig(options);
  std::int64_t now = 0;
  {
    // The database is away: everything stays in the modem.
    ModemInbox inbox = rig.Inbox(&now);
    rig.sink.fail = true;
    const PollResult r = inbox.Poll();
    EXPECT_EQ(r.messages, 0);
    EXPECT_EQ(rig.modem.storage().size(), 3u);
    EXPECT_THAT(r.events, ::testing::Contains(HasSubstr("kept in the modem")));
    // It comes back: the next poll stores everything.
    rig.sink.fail = false;
    rig.line.failDeletes = true;  // and then the service dies before its deletions are done
    inbox.Poll();
    EXPECT_EQ(rig.sink.messages.size(), 2u);
    EXPECT_EQ(rig.modem.storage().size(), 3u);
  }
  // A new start reads the same storage again: the keys match, nothing is stored twice.
  rig.line.failDeletes = false;
  ModemInbox again = rig.Inbox(&now);
  const PollResult r = again.Poll();
  EXPECT_EQ(rig.sink.messages.size(), 2u);
  EXPECT_EQ(rig.sink.messages[0].text, Cyrillic(3));
  EXPECT_EQ(rig.sink.messages[1].text, "plain");
  EXPECT_TRUE(rig.modem.storage().empty());
  EXPECT_EQ(r.deleted, 3);
}

// A modem's own listing, for what the simulator never holds.
class FixedListing final : public CommandLine {
 public:
  std::optional<std::string> Exchange(const std::string& command) override {
    commands.push_back(command);
    if (command == "AT+CMGL=4") return listing;
    return "\r\nOK\r\n";
  }
  std::string listing;
  std::vector<std::string> commands;
};

TEST(ModemInbox, UnreadablePdusAreKeptAsTheyCameAndSubmitsAreLeftAlone) {
  FixedListing line;
  // A DELIVER whose user data is cut short, a stored SUBMIT (status 2) with an alpha holding a
  // comma, and one line that is no entry.
  line.listing =
      "\r\n+CMGL: 4,0,,27\r\n07919762929090F0040B919761211322F30000622110200000000AE8329BFD06"
      "\r\n+CMGL: 5,2,\"Ivanov, I.\",18\r\n0011000B919762214365F70000A705E8329BFD06"
      "\r\n+CMGL: x"
      // An unsolicited code between an entry and its PDU: that entry waits for the next listing.
      "\r\n+CMGL: 6,0,,23\r\n+CMTI: \"SM\",7\r\n07919762929090F0040B91976121"
      "\r\n\r\nOK\r\n";
  MemorySink sink;
  ModemInbox inbox(line, sink, {.modem = "m1"}, [] { return std::int64_t{0}; });
  const PollResult r = inbox.Poll();
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_THAT(sink.messages[0].text, HasSubstr("(a PDU that cannot be read: TP-UDL 10 needs"));
  EXPECT_THAT(sink.messages[0].text, HasSubstr("0AE8329BFD06"));
  EXPECT_EQ(line.commands, (std::vector<std::string>{"AT+CMGL=4", "AT+CMGD=4"}));
  EXPECT_EQ(r.deleted, 1);

  line.listing = "\r\n+CMS ERROR: 302\r\n";
  const PollResult refused = inbox.Poll();
  EXPECT_FALSE(refused.listed);
  EXPECT_THAT(refused.events, ::testing::Contains("could not list the storage: +CMS ERROR: 302"));
}

TEST(ModemInbox, TimestampsAndAnnouncements) {
  struct Row {
    const char* raw;
    std::optional<std::int64_t> seconds;
  } rows[] = {
      {"62102120000000", 1768183200},             // 26/01/12 02:00:00 UTC
      {"62102120000021", 1768183200 - 3 * 3600},  // +03:00
      {"62102120000029", 1768183200 + 3 * 3600},  // -03:00
      {"31305091349200", 1362512609},             // 13/03/05 19:43:29 UTC
      {"6213212000000", std::nullopt},
      {"62312120000000", std::nullopt},  // month 13
      {"6210212000A000", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(TimestampSeconds(row.raw), row.seconds) << row.raw;
  for (const char* yes : {"+CMTI: \"SM\",3", "+CDSI: \"SM\",1", "+CMT: ,23", "+CDS: 25"}) {
    EXPECT_TRUE(ModemInbox::Announces(yes)) << yes;
  }
  for (const char* no : {"RING", "+CREG: 1", "+CMGS: 4", "OK"}) {
    EXPECT_FALSE(ModemInbox::Announces(no)) << no;
  }
}

}  // namespace
}  // namespace telmira::inbound
