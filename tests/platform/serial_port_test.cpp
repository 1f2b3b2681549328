// The system serial port over a real pseudo-terminal: the slave is the serial device, the test
// plays the modem on the master side.
#include "platform/serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/pty_pair.h"

using ::testing::HasSubstr;

namespace telmira::platform {
namespace {

using namespace std::chrono_literals;
using telmira::testing::PtyPair;
using telmira::testing::PumpUntil;

struct ReceivedCluster {
  std::string text;
  int lineErrors = 0;
};

struct ErrorEvent {
  int place = 0;
  int code = 0;
  std::string message;
  int noise = 0;
};

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() : loop_(MakeSystemEventLoop(false)), port_(MakeSystemSerialPort(*loop_)) {
    port_->SetHandlers(
        [this] {
          // The handler runs on the main thread, inside ProcessMessages.
          EXPECT_EQ(std::this_thread::get_id(), mainThread_);
          ASSERT_GE(port_->NextClusterSize(), 0);
          ReceivedCluster cluster;
          cluster.lineErrors = port_->NextClusterLineErrors();
          cluster.text = port_->ReadNextCluster();
          clusters_.push_back(cluster);
        },
        [this](int place, int code, const std::string& message, int noise) {
          EXPECT_EQ(std::this_thread::get_id(), mainThread_);
          errors_.push_back({place, code, message, noise});
        });
  }

  void Open(const std::string& name, std::uint32_t baud = 115200, int errorNoise = 255) {
    SerialSettings settings;
    settings.commPort = name;
    settings.baudRate = baud;
    settings.errorNoise = errorNoise;
    port_->Configure(settings);
    port_->SetActive(true);
  }

  bool WaitForClusters(std::size_t count) {
    return PumpUntil(*loop_, [&] { return clusters_.size() >= count; });
  }
  bool WaitForErrors(std::size_t count) {
    return PumpUntil(*loop_, [&] { return errors_.size() >= count; });
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::unique_ptr<EventLoop> loop_;
  PtyPair pty_;
  std::unique_ptr<SerialPort> port_;
  std::vector<ReceivedCluster> clusters_;
  std::vector<ErrorEvent> errors_;
};

TEST_F(SerialPortTest, AnswerArrivesAsOneClusterOnlyInsideProcessMessages) {
  Open(pty_.slavePath());
  ASSERT_TRUE(port_->Active());
  EXPECT_EQ(port_->NextClusterSize(), -1);
  pty_.Write("\r\nOK\r\n");
  ASSERT_TRUE(WaitForClusters(1));
  EXPECT_EQ(clusters_[0].text, "\r\nOK\r\n");
  EXPECT_EQ(clusters_[0].lineErrors, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SerialPortTest, AnswerSplitAcrossWritesWithinTheClusterTimeIsOneCluster) {
  Open(pty_.slavePath());
  pty_.Write("AT+CMGS=23\r");
  std::this_thread::sleep_for(60ms);
  pty_.Write("\r\n");
  std::this_thread::sleep_for(60ms);
  pty_.Write("> ");
  ASSERT_TRUE(WaitForClusters(1));
  // A later answer is a cluster of its own.
  pty_.Write("\r\n+CMGS: 7\r\n\r\nOK\r\n");
  ASSERT_TRUE(WaitForClusters(2));
  EXPECT_EQ(clusters_[0].text, "AT+CMGS=23\r\r\n> ");
  EXPECT_EQ(clusters_[1].text, "\r\n+CMGS: 7\r\n\r\nOK\r\n");
}

// Without the extra cluster time (fast answers) every read is handed over at once, and the main
// thread's wait for messages wakes for it.
TEST_F(SerialPortTest, WithoutTheExtraTimeEachReadIsAClusterAtOnce) {
  SerialSettings settings;
  settings.commPort = pty_.slavePath();
  settings.clusterCloseExtraMs = 0;
  port_->Configure(settings);
  port_->SetActive(true);
  ASSERT_TRUE(port_->Active());
  pty_.Write("AT+CMGS=23\r");
  ASSERT_TRUE(WaitForClusters(1));
  std::this_thread::sleep_for(60ms);
  pty_.Write("\r\n> ");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop_->WaitForMessages(10'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // woken by the data, not the time
  ASSERT_TRUE(WaitForClusters(2));
  EXPECT_EQ(clusters_[0].text, "AT+CMGS=23\r");
  EXPECT_EQ(clusters_[1].text, "\r\n> ");
}

TEST_F(SerialPortTest, ClusterClosesEarlyAtTheClusterSize) {
  Open(pty_.slavePath(), 4000000);
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>('A' + i % 26));
  pty_.Write(data);
  ASSERT_TRUE(WaitForClusters(2));
  ASSERT_EQ(clusters_.size(), 2u);
  EXPECT_EQ(clusters_[0].text.size(), 3072u);
  EXPECT_EQ(clusters_[0].text + clusters_[1].text, data);
}

TEST_F(SerialPortTest, EveryByteValueComesThroughUnchanged) {
  // 0xFF is doubled by the line discipline's error marking and must come out single.
  Open(pty_.slavePath());
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  data += "\xFF\xFF\xFF";
  pty_.Write(data);
  ASSERT_TRUE(WaitForClusters(1));
  EXPECT_EQ(clusters_[0].text, data);
  EXPECT_EQ(clusters_[0].lineErrors, 0);
}

TEST_F(SerialPortTest, SendWritesTheBytesAndAnEmptySendNothing) {
  Open(pty_.slavePath());
  port_->Send("");
  port_->Send("ATZ\r");
  EXPECT_EQ(pty_.Read(4), "ATZ\r");
  // Once the first write has finished the next one is taken.
  std::string pdu = std::string(200, '0') + "\x1A";
  bool sent = false;
  for (int attempt = 0; attempt < 100 && !sent; ++attempt) {
    errors_.clear();
    port_->Send(pdu);
    loop_->ProcessMessages();
    sent = errors_.empty();
    if (!sent) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(pty_.Read(pdu.size()), pdu);
}

TEST_F(SerialPortTest, WriteThatCannotLeaveTimesOutAndASecondSendIsDropped) {
  // Nobody reads the master, so the terminal's buffers fill and the write stalls. At 4 Mbit/s the
  // allowance for 300 000 characters is 0.75 s, plus the 500 ms extra.
  Open(pty_.slavePath(), 4000000);
  port_->Send(std::string(300000, 'x'));
  port_->Send("AT\r");
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_EQ(errors_[0].noise, 2);
  EXPECT_THAT(errors_[0].message, HasSubstr("Previous write still running"));
  ASSERT_TRUE(WaitForErrors(2));
  EXPECT_EQ(errors_[1].noise, 0);
  EXPECT_EQ(errors_[1].message, "Write timeout");
  EXPECT_TRUE(port_->Active());
}

TEST_F(SerialPortTest, EventsAboveTheNoiseLevelAreNotReported) {
  Open(pty_.slavePath(), 4000000, /*errorNoise=*/0);
  port_->Send(std::string(300000, 'x'));
  port_->Send("AT\r");
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_EQ(errors_[0].message, "Write timeout");
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(SerialPortTest, MasterClosedWhileOpenIsReportedAsAnError) {
  Open(pty_.slavePath());
  pty_.Write("\r\nOK");
  pty_.CloseMaster();
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_EQ(errors_[0].noise, 0);
  EXPECT_THAT(errors_[0].message, HasSubstr("Port disconnected"));
  // A write to the lost line fails at once instead of hanging.
  port_->Send("AT\r");
  ASSERT_TRUE(WaitForErrors(2));
  EXPECT_EQ(errors_[1].noise, 0);
  port_->SetActive(false);
  EXPECT_FALSE(port_->Active());
}

TEST_F(SerialPortTest, FailedOpenIsReportedWithNoiseZeroAndLeavesThePortClosed) {
  Open("/dev/no-such-serial-device");
  EXPECT_FALSE(port_->Active());
  EXPECT_TRUE(errors_.empty());  // reported where messages are processed
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_EQ(errors_[0].noise, 0);
  EXPECT_EQ(errors_[0].message.rfind("Error reopening Port", 0), 0u) << errors_[0].message;
}

TEST_F(SerialPortTest, RegularFileIsNotASerialPort) {
  Open("/etc/hostname");
  EXPECT_FALSE(port_->Active());
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_THAT(errors_[0].message, HasSubstr("not a serial port")) << errors_[0].message;
}

TEST_F(SerialPortTest, UpperCasedDevicePathIsFound) {
  std::string upper = pty_.slavePath();
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  Open(upper);
  ASSERT_TRUE(port_->Active()) << (errors_.empty() ? "" : errors_[0].message);
  port_->Send("AT\r");
  EXPECT_EQ(pty_.Read(3), "AT\r");
}

TEST_F(SerialPortTest, DataOfAClosedSessionIsNotDeliveredAfterReopening) {
  Open(pty_.slavePath());
  pty_.Write("stale answer");
  // The worker closes the cluster and posts it; the main thread has not processed it when the port
  // is closed and opened again.
  ASSERT_TRUE(loop_->WaitForMessages(20'000));
  port_->SetActive(false);
  port_->SetActive(true);
  ASSERT_TRUE(port_->Active());
  pty_.Write("OK");
  ASSERT_TRUE(WaitForClusters(1));
  EXPECT_EQ(clusters_[0].text, "OK");
}

TEST_F(SerialPortTest, UnsupportedSpeedFailsTheOpen) {
  Open(pty_.slavePath(), 14400);
  EXPECT_FALSE(port_->Active());
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_THAT(errors_[0].message, HasSubstr("14400"));
}

}  // namespace
}  // namespace telmira::platform
