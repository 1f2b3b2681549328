// The platform interfaces on the system's implementation: the event loop and its timers, the
// deadline, files, the settings store and the INI file, the serial port over a null-modem line and
// TCP on 127.0.0.1. The same cases run natively (platform_tests) and, compiled for Windows, under
// Wine (platform_interface_tests.exe, run by platform_wine_e2e_test.cpp), so both halves of the
// platform layer keep one behaviour. Only portable headers here: what differs per system is in
// system_hooks.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"
#include "platform/tcp.h"
#include "tests/platform/system_hooks.h"

namespace telmira::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using telmira::testing::ScratchFolder;

// Processes the loop's messages until `done` holds or the (generous) deadline passes.
template <typename Done>
bool PumpUntil(EventLoop& loop, Done done, std::chrono::milliseconds deadline = 20s) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    loop.ProcessMessages();
    if (done()) return true;
    if (Clock::now() >= end) return false;
    loop.WaitForMessages(5);
  }
}

// ---- The event loop
// ------------------------------------------------------------------------------

TEST(SystemEventLoop, PostedMessagesRunOnlyInsideProcessMessagesOnTheMainThread) {
  auto loop = MakeSystemEventLoop(false);
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  std::thread worker([&] {
    loop->Post([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
  });
  worker.join();
  EXPECT_EQ(ran, 0);
  loop->ProcessMessages();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  loop->ProcessMessages();
  EXPECT_EQ(ran, 1);
}

TEST(SystemEventLoop, TimerFiresInsideProcessMessagesAndIntervalZeroNever) {
  auto loop = MakeSystemEventLoop(false);
  int fired = 0, never = 0;
  int id = loop->StartTimer(20, [&] { ++fired; });
  loop->StartTimer(0, [&] { ++never; });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fired == 0 && std::chrono::steady_clock::now() < end) {
    loop->Sleep(5);
    loop->ProcessMessages();
  }
  EXPECT_GE(fired, 1);
  loop->StopTimer(id);
  int before = fired;
  loop->Sleep(40);
  loop->ProcessMessages();
  EXPECT_EQ(fired, before);
  EXPECT_EQ(never, 0);
}

TEST(SystemEventLoop, TerminationCutsASleepShort) {
  auto loop = MakeSystemEventLoop(false);
  const std::uint64_t sleeper = telmira::testing::CurrentThreadId();
  std::thread stopper([&] {
    // Once the main thread is asleep it waits in the sleep: nothing before it blocks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!telmira::testing::ThreadIsWaiting(sleeper) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->RequestTermination();
  });
  auto start = std::chrono::steady_clock::now();
  loop->Sleep(60'000);
  stopper.join();
  EXPECT_TRUE(loop->Terminating());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The wait of the main thread ends for a message posted meanwhile (true, the message not yet run),
// after its time with nothing posted (false), and at termination (false, with its signal).
TEST(SystemEventLoop, WaitForMessagesWakesForAPostAndForTermination) {
  auto loop = MakeSystemEventLoop(false);
  EXPECT_FALSE(loop->WaitForMessages(30));
  bool ran = false;
  std::thread poster([&] { loop->Post([&] { ran = true; }); });
  const auto start = Clock::now();
  EXPECT_TRUE(loop->WaitForMessages(60'000));
  EXPECT_LT(Clock::now() - start, 30s);
  poster.join();
  EXPECT_FALSE(ran);
  loop->ProcessMessages();
  EXPECT_TRUE(ran);

  std::thread stopper([&] { loop->RequestTermination(15); });
  EXPECT_FALSE(loop->WaitForMessages(60'000));
  stopper.join();
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_TRUE(loop->Terminating());
  EXPECT_EQ(loop->TerminationSignal(), 15);
}

// ---- The deadline: a thread of its own ends a blocked process
// ------------------------------------

class SystemDeadlineDeathTest : public ::testing::Test {
 protected:
  // The deadline's own thread is in the child only: each case runs there in a fresh process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SystemDeadlineDeathTest, EndsABlockedRunWithTheCodeLastGivenAtTheLastArmedLimit) {
  EXPECT_EXIT(
      {
        auto loop = MakeSystemEventLoop(false);
        loop->SetDeadlineExitCode(5);
        loop->ArmDeadline(600'000);
        loop->ArmDeadline(50);  // replaces the first
        loop->SetDeadlineExitCode(7);
        std::this_thread::sleep_for(120s);  // blocked where no timer fires
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(SystemDeadlineDeathTest, ZeroAndTheLoopsEndDisarmIt) {
  EXPECT_EXIT(
      {
        auto disarmed = MakeSystemEventLoop(false);
        disarmed->SetDeadlineExitCode(7);
        disarmed->ArmDeadline(50);
        disarmed->ArmDeadline(0);
        auto ended = MakeSystemEventLoop(false);
        ended->SetDeadlineExitCode(8);
        ended->ArmDeadline(50);
        ended.reset();
        // Well past both limits and their grace.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(50 + 3 * EventLoop::kDeadlineGraceMs));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A timer handler that runs at the limit is the program's own time limit ending the run (writing
// its log line): it is given a grace more before the deadline ends the process.
TEST_F(SystemDeadlineDeathTest, ATimerHandlerRunningAtTheLimitIsGivenAGraceMore) {
  EXPECT_EXIT(
      {
        auto loop = MakeSystemEventLoop(false);
        loop->SetDeadlineExitCode(7);
        loop->StartTimer(1, [&] {
          loop->ArmDeadline(1);  // reached after the grace, while this handler still runs
          std::this_thread::sleep_for(
              std::chrono::milliseconds(EventLoop::kDeadlineGraceMs * 3 / 2));
          std::_Exit(3);
        });
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
          loop->WaitForMessages(5);
          loop->ProcessMessages();
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- Files
// ---------------------------------------------------------------------------------------

TEST(SystemFiles, AppendReadReplace) {
  ScratchFolder dir;
  auto files = MakeSystemFiles();
  std::string path = dir / "LOG.TXT";
  EXPECT_FALSE(files->Exists(path));
  EXPECT_TRUE(files->Append(path, "a\r\n").ok());
  EXPECT_TRUE(files->Append(path, "b\r\n").ok());
  EXPECT_EQ(files->ReadWhole(path).value(), "a\r\nb\r\n");
  EXPECT_TRUE(files->Replace(path, std::string("\0z", 2)).ok());
  EXPECT_EQ(files->ReadWhole(path).value(), std::string("\0z", 2));
  EXPECT_FALSE(files->Exists(dir.path().string()));  // a folder is not a file
  auto missing = files->ReadWhole(dir / "none");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(files->Append(dir / "no/such/folder/x", "x").status,
            AppendOutcome::Status::kOpenFailed);
}

TEST(SystemFiles, BoundedReadRefusesWhatIsLargerAndFolders) {
  ScratchFolder dir;
  auto files = MakeSystemFiles();
  ASSERT_TRUE(files->Replace(dir / "ten", "0123456789").ok());
  EXPECT_EQ(files->ReadWholeBounded(dir / "ten", 10).value(), "0123456789");
  auto larger = files->ReadWholeBounded(dir / "ten", 9);
  ASSERT_FALSE(larger.ok());
  EXPECT_EQ(larger.error().code, kFileTooLarge);
  EXPECT_TRUE(files->IsFolder(dir.path().string()));
  EXPECT_FALSE(files->IsFolder(dir / "ten"));
  auto folder = files->ReadWholeBounded(dir.path().string(), 100);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, kFileIsFolder);
}

// ---- The settings store and the INI file
// ---------------------------------------------------------

TEST(SystemSettingsStore, TypedValuesAndNoLostWrites) {
  ScratchFolder dir;
  const std::string place = testing::SettingsPlace(dir, "telmira");
  auto store = MakeSettingsStoreIn(place);
  EXPECT_FALSE(store->KeyExists());
  EXPECT_FALSE(store->QueryText("COMPORT"));
  ASSERT_TRUE(store->SetText("LOGFILE", "C:\\\xCB\xEE\xE3 \"1\""));
  ASSERT_TRUE(store->SetNumber("SPEED", 9600));
  EXPECT_TRUE(store->KeyExists());
  EXPECT_EQ(store->QueryText("LOGFILE"), "C:\\\xCB\xEE\xE3 \"1\"");
  EXPECT_EQ(store->QueryNumber("SPEED"), 9600u);
  EXPECT_FALSE(store->QueryNumber("LOGFILE"));  // the other type
  EXPECT_FALSE(store->QueryText("SPEED"));

  // Two writers at the same moment, each with its own values: none is lost. (The names are built
  // by appending: GCC 12 at -O3 wrongly reports -Wrestrict on a literal + std::to_string(i).)
  const auto name = [](char writer, int i) {
    std::string text(1, writer);
    text += std::to_string(i);
    return text;
  };
  std::thread a([&] {
    auto s = MakeSettingsStoreIn(place);
    for (int i = 0; i < 50; ++i) s->SetNumber(name('A', i), static_cast<std::uint32_t>(i));
  });
  std::thread b([&] {
    auto s = MakeSettingsStoreIn(place);
    for (int i = 0; i < 50; ++i) s->SetNumber(name('B', i), static_cast<std::uint32_t>(i));
  });
  a.join();
  b.join();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(store->QueryNumber(name('A', i)), static_cast<std::uint32_t>(i));
    EXPECT_EQ(store->QueryNumber(name('B', i)), static_cast<std::uint32_t>(i));
  }
}

// The counter of the fast-answer mode: runs at the same moment each get a value of their own,
// and counting is no remembered value.
TEST(SystemSettingsStore, CounterGivesEveryCallerItsOwnValue) {
  ScratchFolder dir;
  const std::string place = testing::SettingsPlace(dir, "telmira");
  std::vector<std::thread> runs;
  std::vector<std::vector<std::uint32_t>> seen(4);
  for (auto& values : seen) {
    runs.emplace_back([&place, &values] {
      auto s = MakeSettingsStoreIn(place);
      for (int i = 0; i < 25; ++i) values.push_back(s->NextCounterValue("REFERENCE").value_or(0));
    });
  }
  for (auto& run : runs) run.join();
  std::vector<std::uint32_t> all;
  for (const auto& values : seen) all.insert(all.end(), values.begin(), values.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
  auto store = MakeSettingsStoreIn(place);
  EXPECT_FALSE(store->KeyExists());
  EXPECT_EQ(store->NextCounterValue("REFERENCE"), 101u);
  EXPECT_EQ(store->NextCounterValue("REFERENCE", 16), 117u);  // a block of 16, its last value
}

TEST(SystemIniFile, ReadsWritesAndKeepsTheRest) {
  ScratchFolder dir;
  auto files = MakeSystemFiles();
  const std::string path = dir / "telmira.INI";
  ASSERT_TRUE(files->Replace(path, "; keep me\r\n[init-modem]\r\n1 = AT\r\n").ok());
  auto ini = MakeSystemIniFile(path);
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"), std::vector<std::string>{"1=AT"});
  EXPECT_TRUE(ini->ReadSectionValues("NONE").empty());
  EXPECT_TRUE(ini->WriteString("SETTINGS", "LOGFILE", "C:\\\xCB.log"));
  EXPECT_EQ(ini->ReadString("settings", "logfile", "x"), "C:\\\xCB.log");
  EXPECT_EQ(ini->ReadString("settings", "none", "x"), "x");
  EXPECT_NE(files->ReadWhole(path).value().find("; keep me"), std::string::npos);
  // Another object, as the next run, reads what was written.
  EXPECT_EQ(MakeSystemIniFile(path)->ReadString("SETTINGS", "LOGFILE", ""), "C:\\\xCB.log");
  // A write keeps what another program changed meanwhile.
  ASSERT_TRUE(files->Replace(path, "[init-modem]\r\n1 = ATZ\r\n").ok());
  EXPECT_TRUE(ini->WriteString("SETTINGS", "SPEED", "9600"));
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"), std::vector<std::string>{"1=ATZ"});
  EXPECT_EQ(ini->ReadString("SETTINGS", "SPEED", ""), "9600");

  auto unwritable = MakeSystemIniFile(dir / "no/such/t.INI");
  EXPECT_FALSE(unwritable->WriteString("A", "b", "c"));
  EXPECT_EQ(unwritable->ReadString("A", "b", "default"), "default");
}

TEST(SystemIniFile, SeveralEntriesAreWrittenAllOrNone) {
  ScratchFolder dir;
  const std::string path = dir / "telmira.INI";
  ASSERT_TRUE(MakeSystemFiles()->Replace(path, "[SETTINGS]\r\nLOGFILE=x\r\n").ok());
  auto ini = MakeSystemIniFile(path);
  EXPECT_TRUE(ini->WriteStrings("INIT-MODEM", {{"1", "ATZ"}, {"2", "ATE0"}}));
  // A key that is there is set in its place; one refused entry and none of them is written.
  EXPECT_TRUE(ini->WriteStrings("init-modem", {{"2", "ATE1"}, {"3", "ATI"}}));
  EXPECT_FALSE(ini->WriteStrings("INIT-MODEM", {{"4", "AT+CMEE=1"}, {"5", "x\n[A]"}}));
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"),
            (std::vector<std::string>{"1=ATZ", "2=ATE1", "3=ATI"}));
  EXPECT_EQ(MakeSystemIniFile(path)->ReadSectionValues("INIT-MODEM"),
            (std::vector<std::string>{"1=ATZ", "2=ATE1", "3=ATI"}));
  EXPECT_EQ(ini->ReadString("SETTINGS", "LOGFILE", ""), "x");
}

// ---- The serial port: two ports of the system joined by a null-modem line -----------------------

struct PortSide {
  std::unique_ptr<SerialPort> port;
  std::vector<std::string> clusters;
  int lineErrors = 0;
  struct Error {
    int noise;
    std::string message;
  };
  std::vector<Error> errors;
  std::string Received() const {
    std::string all;
    for (const std::string& cluster : clusters) all += cluster;
    return all;
  }
};

class SystemSerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = MakeSystemEventLoop(false);
    for (PortSide* side : {&a_, &b_}) {
      side->port = MakeSystemSerialPort(*loop_);
      side->port->SetHandlers(
          [this, side] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread_);
            side->lineErrors += side->port->NextClusterLineErrors();
            side->clusters.push_back(side->port->ReadNextCluster());
          },
          [this, side](int, int, const std::string& message, int noise) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread_);
            side->errors.push_back({noise, message});
          });
    }
  }

  void Open(PortSide& side, const std::string& name) {
    SerialSettings settings;
    settings.commPort = name;
    side.port->Configure(settings);
    side.port->SetActive(true);
  }

  // Both ends of the line open, or the reason why not.
  ::testing::AssertionResult OpenTheLine() {
    const std::optional<testing::SerialLine> line = testing::NullModemLine();
    if (!line) return ::testing::AssertionFailure() << "no null-modem line in this test run";
    Open(a_, line->endA);
    Open(b_, line->endB);
    if (!a_.port->Active() || !b_.port->Active()) {
      PumpUntil(
          *loop_, [&] { return !a_.errors.empty() || !b_.errors.empty(); }, 2s);
      return ::testing::AssertionFailure()
             << "the line did not open: " << (a_.errors.empty() ? "" : a_.errors[0].message)
             << (b_.errors.empty() ? "" : b_.errors[0].message);
    }
    return ::testing::AssertionSuccess();
  }

  bool WaitForBytes(PortSide& side, std::size_t count) {
    return PumpUntil(*loop_, [&] { return side.Received().size() >= count; });
  }

  std::thread::id mainThread_ = std::this_thread::get_id();
  std::unique_ptr<EventLoop> loop_;
  PortSide a_, b_;
};

TEST_F(SystemSerialPort, WhatOneEndSendsArrivesAtTheOtherInsideProcessMessages) {
  ASSERT_TRUE(OpenTheLine());
  a_.port->Send("AT\r");
  ASSERT_TRUE(loop_->WaitForMessages(20'000));  // the cluster is posted, not yet handed over
  EXPECT_TRUE(b_.clusters.empty());
  ASSERT_TRUE(WaitForBytes(b_, 3));
  EXPECT_EQ(b_.Received(), "AT\r");
  b_.port->Send("\r\nOK\r\n");
  ASSERT_TRUE(WaitForBytes(a_, 6));
  EXPECT_EQ(a_.Received(), "\r\nOK\r\n");
  EXPECT_TRUE(a_.errors.empty());
  EXPECT_TRUE(b_.errors.empty());
  a_.port->SetActive(false);
  EXPECT_FALSE(a_.port->Active());
}

// No byte is taken for flow control, a line end or an error mark on the way.
TEST_F(SystemSerialPort, EveryByteValueComesThroughUnchanged) {
  ASSERT_TRUE(OpenTheLine());
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  data += "\xFF\xFF\x11\x13\r\n\x1A";
  a_.port->Send(data);
  ASSERT_TRUE(WaitForBytes(b_, data.size())) << b_.Received().size();
  EXPECT_EQ(b_.Received(), data);
  EXPECT_EQ(b_.lineErrors, 0);
}

TEST_F(SystemSerialPort, AMissingPortFailsItsOpenAndSaysSoWhereMessagesAreProcessed) {
  Open(a_, testing::MissingSerialPort());
  EXPECT_FALSE(a_.port->Active());
  EXPECT_TRUE(a_.errors.empty());
  ASSERT_TRUE(PumpUntil(*loop_, [&] { return !a_.errors.empty(); }));
  EXPECT_EQ(a_.errors[0].noise, 0);
  EXPECT_EQ(a_.errors[0].message.rfind("Error reopening Port", 0), 0u) << a_.errors[0].message;
}

// ---- TCP on 127.0.0.1
// ----------------------------------------------------------------------------

constexpr Ipv4Address kLoopback{{127, 0, 0, 1}};

std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class SystemTcp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Start().ok()); }
  void TearDown() override { service_.Cleanup(); }

  std::unique_ptr<TcpSocket> Socket() {
    auto socket = service_.CreateTcpSocket();
    EXPECT_TRUE(socket.ok());
    return socket.ok() ? std::move(socket.value()) : nullptr;
  }

  // A listening socket on a free port of 127.0.0.1 (tried at random: the interface names no port
  // of its own choosing).
  std::unique_ptr<TcpSocket> Listen(std::uint16_t& port) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto socket = Socket();
      port = static_cast<std::uint16_t>(20000 + random() % 30000);
      if (socket && socket->Bind(kLoopback, port).ok() && socket->Listen(4).ok()) return socket;
    }
    ADD_FAILURE() << "no free port";
    return nullptr;
  }

  // Receives until `count` bytes came, the peer closed or a receive failed.
  static std::string ReceiveAll(TcpSocket& socket, std::size_t count) {
    std::string got;
    unsigned char buffer[4096];
    while (got.size() < count) {
      auto n = socket.Receive(buffer);
      if (!n.ok() || n.value() == 0) break;
      got.append(reinterpret_cast<const char*>(buffer), n.value());
    }
    return got;
  }

  std::vector<std::size_t> Ready(std::vector<TcpSocket*> sockets,
                                 std::chrono::milliseconds timeout) {
    auto ready = service_.WaitForReadable(sockets, timeout);
    EXPECT_TRUE(ready.ok());
    return ready.ok() ? ready.value() : std::vector<std::size_t>{};
  }

  SocketService& service_ = SystemSocketService();
};

TEST_F(SystemTcp, AConnectionCarriesBytesBothWaysAndTellsThePeersEnd) {
  std::uint16_t port = 0;
  auto server = Listen(port);
  ASSERT_TRUE(server);
  EXPECT_TRUE(Ready({server.get()}, 20ms).empty());  // nobody has called yet
  auto client = Socket();
  ASSERT_TRUE(client->Connect(kLoopback, port).ok());
  EXPECT_EQ(Ready({server.get()}, 20s), std::vector<std::size_t>{0});
  auto accepted = server->Accept();
  ASSERT_TRUE(accepted.ok());
  TcpSocket& peer = *accepted.value();

  ASSERT_TRUE(client->Send(Bytes("hello")).ok());
  EXPECT_EQ(Ready({server.get(), &peer}, 20s), std::vector<std::size_t>{1});
  EXPECT_EQ(ReceiveAll(peer, 5), "hello");
  std::string large(100'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < large.size();) {
      auto n = peer.Send(Bytes(large).subspan(sent));
      if (!n.ok()) return;
      sent += n.value();
    }
  });
  EXPECT_EQ(ReceiveAll(*client, large.size()), large);
  sender.join();
  client.reset();
  EXPECT_EQ(Ready({&peer}, 20s), std::vector<std::size_t>{0});
  unsigned char byte = 0;
  auto end = peer.Receive({&byte, 1});
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value(), 0u);
}

// The limit ends a receive that finds nothing; what is already there is still received after it.
TEST_F(SystemTcp, TheReceiveTimeLimitEndsAWaitButNotWhatIsThere) {
  std::uint16_t port = 0;
  auto server = Listen(port);
  ASSERT_TRUE(server);
  auto client = Socket();
  ASSERT_TRUE(client->Connect(kLoopback, port).ok());
  auto accepted = server->Accept();
  ASSERT_TRUE(accepted.ok());
  TcpSocket& peer = *accepted.value();

  const auto start = Clock::now();
  peer.LimitReceiveTime(300ms);
  unsigned char buffer[16];
  auto nothing = peer.Receive(buffer);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().code, kReceiveTimedOut);
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_LT(Clock::now() - start, 30s);

  ASSERT_TRUE(client->Send(Bytes("ab")).ok());
  ASSERT_EQ(Ready({&peer}, 20s), std::vector<std::size_t>{0});
  EXPECT_EQ(ReceiveAll(peer, 2), "ab");
  auto after = peer.Receive(buffer);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().code, kReceiveTimedOut);
}

// A peer that is gone is an error of the call, never the end of the process.
TEST_F(SystemTcp, NobodyListeningAndAPeerThatIsGoneAreErrors) {
  std::uint16_t port = 0;
  auto closed = Listen(port);
  ASSERT_TRUE(closed);
  closed.reset();
  EXPECT_FALSE(Socket()->Connect(kLoopback, port).ok());

  auto server = Listen(port);
  ASSERT_TRUE(server);
  auto client = Socket();
  ASSERT_TRUE(client->Connect(kLoopback, port).ok());
  server->Accept().value().reset();  // accepted and closed at once
  server.reset();
  const std::string chunk(65536, 'x');
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) failed = !client->Send(Bytes(chunk)).ok();
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace telmira::platform
