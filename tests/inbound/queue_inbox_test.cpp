// The queue as a modem's inbox: what the simulated modem received reaches the inbox table as
// written and once, and status reports reach the sent rows by modem and reference, part by part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/QueueInbox.h"
#include "queue/OpenQueue.h"
#include "tests/inbound/simulated_line.h"
#include "tests/support/process.h"

using ::testing::HasSubstr;

namespace telmira::inbound {
namespace {

using modemsim::ModemOptions;
using modemsim::SimulatedModem;

class QueueInboxTest : public ::testing::Test {
 protected:
  QueueInboxTest() : queue_(queue::OpenQueue("sqlite:" + (dir_.path() / "q.db").string())) {}

  // A sent row of `parts` parts on `modem` with these references.
  std::int64_t Sent(const std::string& modem, const std::vector<int>& references) {
    queue::NewMessage m;
    m.recipient = "+79261234567";
    m.text = "hello";
    m.report = true;
    const std::int64_t id = queue_->Submit(m);
    const std::string worker = "host/1/" + modem;
    queue::ClaimRequest claim;
    claim.worker = worker;
    claim.modem = modem;
    const auto rows = queue_->Claim(claim);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(queue_->MarkSubmitting(id, worker));
    EXPECT_TRUE(queue_->MarkSent(id, worker, references));
    return id;
  }

  testing::TempDir dir_;
  std::unique_ptr<queue::Queue> queue_;
};

std::string Cyrillic() {
  std::string out;
  for (int i = 0; i < 5; ++i) out += "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
  return out;
}

TEST_F(QueueInboxTest, ALongCyrillicMessageReachesTheInboxOnceEvenWhenReadTwice) {
  ModemOptions options;
  options.incoming = {{.sender = "+79161112233", .text = Cyrillic(), .parts = {4, 2, 1, 3, 5}},
                      {.sender = "+79161112233", .text = "plain"}};
  SimulatedModem modem(options);
  SimulatedLine line(modem);
  QueueInbox sink(*queue_);
  {
    // Stored, then the service dies before deleting from the modem.
    line.failDeletes = true;
    ModemInbox inbox(line, sink, {.modem = "m1"}, [] { return std::int64_t{0}; });
    inbox.Poll();
  }
  line.failDeletes = false;
  ModemInbox again(line, sink, {.modem = "m1"}, [] { return std::int64_t{0}; });
  again.Poll();
  EXPECT_TRUE(modem.storage().empty());
  const std::vector<queue::InboxMessage> inbox = queue_->Inbox(std::nullopt, 10);
  ASSERT_EQ(inbox.size(), 2u);
  const queue::InboxMessage& longOne = inbox[1];  // newest first
  EXPECT_EQ(longOne.text, Cyrillic());
  EXPECT_EQ(longOne.sender, "+79161112233");
  EXPECT_EQ(longOne.modem, "m1");
  EXPECT_EQ(longOne.parts, 5);
  EXPECT_TRUE(longOne.complete);
  EXPECT_EQ(longOne.sentTime, 1768183200000);
  EXPECT_EQ(inbox[0].text, "plain");
}

TEST_F(QueueInboxTest, ReportsMatchTheirRowByModemAndReferenceAndDeliveredNeedsEveryPart) {
  const std::int64_t three = Sent("m1", {7, 8, 9});
  const std::int64_t sameReferences = Sent("m2", {7, 8, 9});
  const std::int64_t expired = Sent("m1", {10});
  SimulatedModem modem({});
  SimulatedLine line(modem);
  QueueInbox sink(*queue_);
  ModemInbox inbox(line, sink, {.modem = "m1"}, [] { return std::int64_t{0}; });
  std::string error;
  ASSERT_TRUE(inbox.SetUp(error)) << error;

  struct Row {
    int reference;
    int status;
    const char* threeState;  // the 3-part row's report state after this report
    bool matched;
  } rows[] = {
      {9, 0x00, "pending", true},                                  // the last part first
      {7, 0x00, "pending", true},   {99, 0x00, "pending", false},  // nothing was sent with 99
      {8, 0x00, "delivered", true}, {10, modemsim::kReportExpired, "delivered", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    modem.Arrive(modem.ReportPdu(row.reference, "+79261234567", row.status));
    const PollResult r = inbox.Poll();
    EXPECT_EQ(r.reports, 1);
    EXPECT_EQ(queue_->Get(three)->reportState, row.threeState);
    EXPECT_EQ(r.events.back().find("no message matches") == std::string::npos, row.matched)
        << r.events.back();
  }
  // A two-part row whose first part expires: failed, with that part's status, although the
  // other part's report came later.
  const std::int64_t halfExpired = Sent("m1", {11, 12});
  modem.Arrive(modem.ReportPdu(11, "+79261234567", modemsim::kReportExpired));
  modem.Arrive(modem.ReportPdu(12, "+79261234567", 0x00));
  inbox.Poll();
  EXPECT_EQ(queue_->Get(halfExpired)->reportState, "failed");
  EXPECT_EQ(queue_->Get(halfExpired)->reportStatus, modemsim::kReportExpired);
  EXPECT_EQ(queue_->Get(expired)->reportState, "failed");
  EXPECT_EQ(queue_->Get(expired)->reportStatus, modemsim::kReportExpired);
  EXPECT_TRUE(queue_->Get(expired)->reported.has_value());
  // The other modem's row with the same references heard nothing.
  EXPECT_EQ(queue_->Get(sameReferences)->reportState, "pending");
  EXPECT_FALSE(queue_->Get(sameReferences)->reported.has_value());
  EXPECT_TRUE(modem.storage().empty());
}

}  // namespace
}  // namespace telmira::inbound
