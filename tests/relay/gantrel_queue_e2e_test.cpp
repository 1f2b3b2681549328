// gantrel with its queue service (GANTREL_SMS_QUEUE) in front of telmirad and a modemsim modem:
// a relay request becomes a row, and the answer comes once the row is sent or has failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "queue/OpenQueue.h"
#include "tests/relay/relay_test_support.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::BuiltProgram;
using ::testing::HasSubstr;
using testing::ModemsimProcess;
using testing::ProcessOptions;
using testing::TempDir;

// Follows a relay request from smscntr through gantrel into a queue row, on to telmirad and the
// simulated modem, and back as gantrel's answer. The processes meet only in one SQLite file, which
// the test also opens itself to read the rows. Each test picks what to start: without telmirad
// nothing takes the rows. SetUp has to come first, because the programs must start inside the
// private network.
class GantrelQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnterPrivateNetwork();
    ASSERT_TRUE(testing::WaitForFreePort()) << "port 27020 is in use before the test";
    url_ = "sqlite:" + (dir_ / "queue.db").string();
    queue_ = queue::OpenQueue(url_);
  }

  // Processes that were not started or have already ended are passed over. The modem stops last,
  // so telmirad still has its device while it shuts down.
  void TearDown() override {
    for (auto* process : {gantrel_.get(), telmirad_.get()}) {
      if (process == nullptr || !process->Running()) continue;
      process->Signal(SIGTERM);
      EXPECT_FALSE(process->Wait(30s).timedOut);
    }
    if (modem_) modem_->Stop();
  }

  ProcessOptions Options(std::map<std::string, std::string> env) const {
    ProcessOptions options;
    options.workingDir = dir_.path();
    // Settings inherited from the caller's shell would otherwise change which service gantrel uses
    // or how long it waits.
    options.unsetEnv = {"GANTREL_SMS_SPOOL", "GANTREL_SMS_COMMAND",     "GANTREL_LISTEN",
                        "GANTREL_CODEPAGE",  "GANTREL_REQUEST_TIMEOUT", "SMSCNTR_ANSWER_TIMEOUT"};
    options.env = std::move(env);
    options.env["SMSCNTR_DEVICE"] = "127.0.0.1";
    return options;
  }

  // The queue's URL is set last and wins over an entry of the same name in env. Returning only
  // once gantrel listens keeps the first Send from connecting too early.
  void StartGantrel(std::map<std::string, std::string> env = {}) {
    env["GANTREL_SMS_QUEUE"] = url_;
    gantrel_ = std::make_unique<BackgroundProcess>(BuiltProgram("gantrel"),
                                                   std::vector<std::string>{}, Options(env));
    testing::WaitForListener();
  }

  // The modem comes first because telmirad needs its device name. There is no wait for telmirad to
  // be ready: a row queued before that waits for it.
  void StartTelmirad(const std::vector<std::string>& faults = {}) {
    std::filesystem::create_directories(dir_ / "modem");
    modem_ = std::make_unique<ModemsimProcess>(dir_ / "modem", faults);
    telmirad_ = std::make_unique<BackgroundProcess>(
        BuiltProgram("telmirad"),
        std::vector<std::string>{"--queue", url_, "--modem", modem_->device()}, Options({}));
  }

  // Blocks until smscntr has its answer and ends, so requests never overlap within a test.
  std::string Send(const std::string& number, const std::string& text) {
    auto result = testing::RunProcess(BuiltProgram("smscntr"), {"send", number, text}, Options({}));
    // The next cycle's listener, before the next request.
    if (gantrel_->Running()) testing::WaitForListener();
    return result.out;
  }

  // Rows come oldest first, so their indexes follow the order of the Send calls.
  std::vector<queue::Message> Rows() {
    queue::ListFilter all;
    all.limit = 0;
    all.newestFirst = false;
    return queue_->List(all);
  }

  // Declared first and so destroyed last, after the queue and the processes that use files in it.
  TempDir dir_;
  std::string url_;
  std::unique_ptr<queue::Queue> queue_;
  std::unique_ptr<ModemsimProcess> modem_;
  std::unique_ptr<BackgroundProcess> telmirad_;
  std::unique_ptr<BackgroundProcess> gantrel_;
};

TEST_F(GantrelQueue, AnswersOnceTheRowIsSentOrHasFailed) {
  // The second PDU is answered with error 21. Each text is short enough for one PDU, so this hits
  // the second message and no other.
  StartTelmirad({"--fail-pdu", "2=+CMS ERROR: 21"});
  StartGantrel();
  EXPECT_EQ(Send("89261234567", "through the pool"), "Send success\n");
  EXPECT_EQ(Send("+79261234567", "refused by the network"), "Error sending message\n");
  // Refused where it enters: nothing is queued for it.
  EXPECT_EQ(Send("12ab", "no number"), "Error sending message\n");

  const auto rows = Rows();
  // Three requests but two rows; the test must stop here on any other count, as both are indexed
  // below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, queue::State::kSent);
  EXPECT_EQ(rows[0].recipient, "+79261234567");  // smscntr writes 8... as +7...
  EXPECT_EQ(rows[0].source, "gantrel");
  EXPECT_TRUE(rows[0].report);
  EXPECT_EQ(rows[1].state, queue::State::kFailed);
  EXPECT_EQ(rows[1].errorCode, 21);
  EXPECT_THAT(modem_->Outbox("sms").at(0), HasSubstr("\"text\":\"through the pool\""));
}

TEST_F(GantrelQueue, ARowNoModemTookInTimeIsCancelledAndRefused) {
  // No telmirad runs, so the row stays unclaimed until gantrel's shortened wait ends.
  StartGantrel({{"GANTREL_QUEUE_TIMEOUT", "1"}});
  EXPECT_EQ(Send("+79261234567", "nobody sends"), "Error sending message\n");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // Cancelled rather than left queued: a telmirad started later would otherwise send a message
  // whose sender was told it failed.
  EXPECT_EQ(rows[0].state, queue::State::kCancelled);
}

}  // namespace
}  // namespace telmira
