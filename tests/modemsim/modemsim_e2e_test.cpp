// modemsim as a process, driven through the system serial port over its pseudo-terminal: the line
// survives the port being closed and reopened, a whole submission lands in the outbox, and a
// hang-up reaches the port as an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "pdu/Text2pdu.h"
#include "pdu/sms_decoder.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

using telmira::testing::ModemsimProcess;
using telmira::testing::TempDir;

class FixedMinute final : public CodecEnvironment {
 public:
  int CurrentMinute() override { return 12; }
  void ProcessMessages() override {}
  void Sleep(int) override {}
  bool Terminating() override { return false; }
};

class ModemsimOverPort : public ::testing::Test {
 protected:
  ModemsimOverPort()
      : loop_(platform::MakeSystemEventLoop(false)), port_(platform::MakeSystemSerialPort(*loop_)) {
    port_->SetHandlers([this] { answers_ += port_->ReadNextCluster(); },
                       [this](int, int, const std::string& message, int noise) {
                         if (noise == 0) errors_ += message + "\n";
                       });
  }

  void Open(const std::string& device) {
    platform::SerialSettings settings;
    settings.commPort = device;
    port_->Configure(settings);
    port_->SetActive(true);
    ASSERT_TRUE(port_->Active());
  }

  // Sends a command and waits until the answer holds `expected` (or an error came).
  std::string Exchange(const std::string& command, const std::string& expected) {
    answers_.clear();
    port_->Send(command);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers_.find(expected) == std::string::npos && errors_.empty() &&
           std::chrono::steady_clock::now() < end) {
      loop_->ProcessMessages();
      loop_->Sleep(10);
    }
    return answers_;
  }

  // Waits, without clearing what came, until the answers match `pattern` somewhere.
  bool WaitFor(const std::regex& pattern) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::regex_search(answers_, pattern)) {
      if (std::chrono::steady_clock::now() > end || !errors_.empty()) return false;
      loop_->ProcessMessages();
      loop_->Sleep(10);
    }
    return true;
  }

  TempDir dir_;
  std::unique_ptr<platform::EventLoop> loop_;
  std::unique_ptr<platform::SerialPort> port_;
  std::string answers_;
  std::string errors_;
};

TEST_F(ModemsimOverPort, LineSurvivesReopeningAndTheSmsReachesTheOutbox) {
  ModemsimProcess modem(dir_.path(), {"--exit-after-sms", "1"});
  ASSERT_FALSE(modem.device().empty());
  Open(modem.device());
  EXPECT_EQ(Exchange("ATZ\r", "OK"), "ATZ\r\r\nOK\r\n");
  port_->SetActive(false);

  Open(modem.device());
  FixedMinute environment;
  TText2pdu codec(environment);
  PduList pdus =
      codec.texttosms("", 129, "+79261234567", 145, 0x11, 0, 0xA7, "", "hello", 5, false, false);
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(Exchange("ATE0\r", "OK"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+CMGF=0\r", "OK"), "\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+CMGS=" + std::to_string(pdus[0].tpduLength) + "\r", "> "), "\r\n> ");
  EXPECT_TRUE(errors_.empty()) << errors_;
  // The answer comes whole although the modem ends (and the line hangs up) right after it.
  EXPECT_EQ(Exchange(pdus[0].pdu + "\x1A", "OK"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  port_->SetActive(false);

  // --exit-after-sms 1: it ends by itself.
  telmira::testing::ProcessResult result = modem.Stop();
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_THAT(sms[0], HasSubstr("\"number\":\"+79261234567\",\"text\":\"hello\"")) << sms[0];

  telmira::testing::ProcessResult shown = telmira::testing::RunProcess(
      telmira::testing::BuiltProgram("modemsim"), {"show", modem.outbox().string()});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_THAT(shown.out, HasSubstr("to +79261234567")) << shown.out;
  EXPECT_THAT(shown.out, HasSubstr("    hello\n")) << shown.out;
}

// Closing the port drops DTR, which ends a message being typed at the prompt as a modem does: a
// run ended at the prompt (Ctrl-C, the time limit) must not leave the next run's commands
// swallowed as PDU text.
TEST_F(ModemsimOverPort, ClosingThePortAtThePromptCancelsTheMessage) {
  ModemsimProcess modem(dir_.path(), {});
  Open(modem.device());
  EXPECT_EQ(Exchange("ATE0\r", "OK"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+CMGS=19\r", "> "), "\r\n> ");
  port_->SetActive(false);
  ASSERT_TRUE(modem.WaitForTranscript("(port closed: message cancelled)"));

  Open(modem.device());
  EXPECT_EQ(Exchange("AT\r", "OK"), "\r\nOK\r\n");
  EXPECT_TRUE(modem.Outbox().empty());
  EXPECT_TRUE(errors_.empty()) << errors_;
}

TEST_F(ModemsimOverPort, HangUpReachesThePortAsAnError) {
  ModemsimProcess modem(dir_.path(), {"--hangup-after", "2"});
  Open(modem.device());
  EXPECT_EQ(Exchange("AT\r", "OK"), "AT\r\r\nOK\r\n");
  Exchange("AT\r", "never");
  EXPECT_THAT(errors_, HasSubstr("Port disconnected")) << errors_;
  EXPECT_EQ(modem.Stop().exitCode, 0);
  // The device is gone: opening it again fails like any port that cannot be opened.
  port_->SetActive(false);
  errors_.clear();
  platform::SerialSettings settings;
  settings.commPort = modem.device();
  port_->Configure(settings);
  port_->SetActive(true);
  EXPECT_FALSE(port_->Active());
  Exchange("", "never");
  EXPECT_THAT(errors_, HasSubstr("Error reopening Port")) << errors_;
}

TEST_F(ModemsimOverPort, SilentModemAnswersNothingAndSigtermEndsIt) {
  ModemsimProcess modem(dir_.path(), {"--silent"});
  Open(modem.device());
  answers_.clear();
  port_->Send("ATZ\r");
  ASSERT_TRUE(modem.WaitForTranscript("<- ATZ"));
  // The command arrived and was not answered; give a late answer the cluster time to show up.
  for (int i = 0; i < 50; ++i) {
    loop_->ProcessMessages();
    loop_->Sleep(10);
  }
  EXPECT_EQ(answers_, "");
  telmira::testing::ProcessResult result = modem.Stop();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.timedOut);
}

// The PDU behind the first "+CMGR: ..." or "+CDS: ..." line of an answer.
std::string PduAfter(const std::string& answer, const std::string& prefix) {
  std::size_t at = answer.find(prefix);
  if (at == std::string::npos) return "";
  std::size_t start = answer.find("\r\n", at) + 2;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

// Messages in the storage at start and one sent through the control FIFO while it runs; a
// status report for a submission that asked for one, matched by its +CMGS reference.
TEST_F(ModemsimOverPort, IncomingMessagesAndStatusReportsReachTheLine) {
  ModemsimProcess modem(dir_.path(), {"--incoming", "+79161112233", "stored before",
                                      "--report-delay", "0", "--report-status", "expired"});
  Open(modem.device());
  EXPECT_EQ(Exchange("ATE0\r", "OK"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+CNMI=2,1,0,1,0\r", "OK"), "\r\nOK\r\n");
  const std::string listed = Exchange("AT+CMGL=4\r", "OK");
  EXPECT_EQ(DecodePdu(PduAfter(listed, "+CMGL: 1,0,,")).pdu.text, "stored before") << listed;

  answers_.clear();
  ASSERT_TRUE(modem.Control("incoming +79161112233 Привет, мир"));
  Exchange("", "+CMTI: \"SM\",2\r\n");
  EXPECT_EQ(answers_, "\r\n+CMTI: \"SM\",2\r\n");
  EXPECT_EQ(DecodePdu(PduAfter(Exchange("AT+CMGR=2\r", "OK"), "+CMGR: ")).pdu.text, "Привет, мир");
  EXPECT_EQ(Exchange("AT+CMGD=2\r", "OK"), "\r\nOK\r\n");

  FixedMinute environment;
  TText2pdu codec(environment);
  PduList pdus = codec.texttosms("", 129, "+79261234567", 145, 0x31, 0, 0xA7, "", "report me", 9,
                                 false, false);
  ASSERT_EQ(pdus.size(), 1u);
  Exchange("AT+CMGS=" + std::to_string(pdus[0].tpduLength) + "\r", "> ");
  // The report follows the answer at once (--report-delay 0): wait for its PDU line to end.
  Exchange(pdus[0].pdu + "\x1A", "+CMGS: ");
  ASSERT_TRUE(WaitFor(std::regex("\\+CDS: [0-9]+\r\n[0-9A-F]+\r\n")));
  EXPECT_THAT(answers_, HasSubstr("+CMGS: 1\r\n"));
  const PduDecodeResult report = DecodePdu(PduAfter(answers_, "+CDS: "));
  ASSERT_TRUE(report.ok()) << answers_;
  EXPECT_EQ(report.pdu.messageReference, 1);
  EXPECT_EQ(report.pdu.address.number, "+79261234567");
  EXPECT_EQ(report.pdu.status->outcome, SmsDeliveryOutcome::Failed);

  // A report injected for a reference the modem never gave, and a command it does not know.
  answers_.clear();
  ASSERT_TRUE(modem.Control("report 99 delivered +79261234567"));
  ASSERT_TRUE(WaitFor(std::regex("\\+CDS: [0-9]+\r\n[0-9A-F]+\r\n")));
  EXPECT_EQ(DecodePdu(PduAfter(answers_, "+CDS: ")).pdu.messageReference, 99);
  ASSERT_TRUE(modem.Control("send nothing"));
  ASSERT_TRUE(modem.WaitForTranscript("(control refused: unknown control command"));
  EXPECT_EQ(modem.Stop().exitCode, 0);
  EXPECT_TRUE(errors_.empty()) << errors_;
}

}  // namespace
}  // namespace telmira
