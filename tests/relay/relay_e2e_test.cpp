// The built gantrel and smscntr talking over TCP on 127.0.0.1, port 27020 (fixed by the protocol;
// CTest runs these tests one at a time). Each test checks that the gantrel it started has ended.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/RelayProtocol.h"
#include "tests/relay/relay_test_support.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::Block;
using testing::BuiltProgram;
using testing::FindListener;
using testing::kDeadline;
using testing::Lines;
using testing::Listener;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RawClient;
using testing::ReadFile;
using testing::RunProcess;
using testing::SpoolLine;
using testing::TempDir;
using testing::WaitForFile;
using testing::WaitForListener;
using testing::WriteFile;

class RelayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnterPrivateNetwork();
    ASSERT_TRUE(testing::WaitForFreePort()) << "port 27020 is in use before the test";
  }

  void TearDown() override {
    if (gantrel_) {
      EXPECT_FALSE(gantrel_->Running()) << "gantrel still runs at the end of the test";
      gantrel_.reset();  // kills it if it still runs
    }
  }

  ProcessOptions Options(std::map<std::string, std::string> env) const {
    ProcessOptions options;
    options.workingDir = dir.path();
    options.unsetEnv = {"GANTREL_SMS_SPOOL", "GANTREL_SMS_COMMAND", "GANTREL_SMS_TAKEN",
                        "GANTREL_LISTEN",    "GANTREL_CODEPAGE",    "GANTREL_REQUEST_TIMEOUT",
                        "SMSCNTR_DEVICE",    "SMSCNTR_CODEPAGE",    "SMSCNTR_ANSWER_TIMEOUT"};
    options.env = std::move(env);
    options.timeout = kDeadline;
    return options;
  }

  // Starts gantrel and waits until it listens.
  void StartGantrel(std::map<std::string, std::string> env) {
    gantrel_ = std::make_unique<BackgroundProcess>(BuiltProgram("gantrel"),
                                                   std::vector<std::string>{}, Options(env));
    listener_ = WaitForListener();
  }

  // Runs smscntr against 127.0.0.1.
  ProcessResult Smscntr(std::vector<std::string> args, std::map<std::string, std::string> env = {
                                                           {"SMSCNTR_DEVICE", "127.0.0.1"}}) {
    ProcessResult result = RunProcess(BuiltProgram("smscntr"), args, Options(env));
    NextCycle();
    return result;
  }

  // After an exchange the server goes on listening on its one socket, unless it ended.
  void NextCycle() {
    if (gantrel_ && listener_) testing::NextCycle(*gantrel_, *listener_);
  }

  // One request from the test's own client: all bytes the server sent before closing.
  std::optional<std::string> Exchange(const std::string& request) {
    RawClient client;
    EXPECT_TRUE(client.Connect());
    EXPECT_TRUE(client.Send(request));
    auto answer = client.ReadToEnd();
    NextCycle();
    return answer;
  }

  ProcessResult WaitForGantrel() {
    ProcessResult result = gantrel_->Wait(kDeadline);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  TempDir dir;
  std::unique_ptr<BackgroundProcess> gantrel_;
  std::optional<Listener> listener_;
};

TEST_F(RelayEndToEnd, SendThroughTheSpoolThenClose) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}});
  EXPECT_EQ(listener_->localAddress, "0100007F");  // 127.0.0.1 unless GANTREL_LISTEN says otherwise

  // SMSCNTR_DEVICE takes a host name as well.
  ProcessResult sent = Smscntr({"send", "89261234567", "Hello"}, {{"SMSCNTR_DEVICE", "localhost"}});
  EXPECT_EQ(sent.out, "Send success\n");
  EXPECT_EQ(sent.exitCode, 0);
  // Cyrillic from the UTF-8 command line travels as Windows-1251 and lands in the spool as UTF-8.
  sent = Smscntr({"send", "+79261234567", "Привет,", "мир"});
  EXPECT_EQ(sent.out, "Send success\n");

  ProcessResult closed = Smscntr({"close"});
  EXPECT_EQ(closed.out, "Exiting!\n");
  EXPECT_EQ(closed.exitCode, 0);
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  const auto lines = Lines(ReadFile(dir / "out.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(SpoolLine("+79261234567", "Hello"))) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(SpoolLine("+79261234567", "Привет, мир"))) << lines[1];

  // Nothing listens any more.
  closed = Smscntr({"close"});
  EXPECT_EQ(closed.out, "Error connecting Gantrel on Windows Mobile device\n");
  EXPECT_EQ(closed.exitCode, 2);
}

TEST_F(RelayEndToEnd, WorkedRequestsAndWholeAnswerBlocks) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}});
  const std::string number = "+79261234567";
  const std::string longText(254 - number.size() - 1, 'L');
  struct Case {
    std::string request;
    std::string spooled;
  } cases[] = {
      {Block(number + "|Hello"), SpoolLine(number, "Hello")},
      {Block(number + "|a|b"), SpoolLine(number, "a|b")},
      {Block("|Hello"), SpoolLine("", "Hello")},
      {Block(number + "|"), SpoolLine(number, "")},
      {Block(number + "|" + longText), SpoolLine(number, longText)},
      // Windows-1251 bytes and a quote that the JSON line escapes.
      {Block("8|\xCF\xF0\xE8\xE2\xE5\xF2 \"q\""), SpoolLine("8", "Привет \\\"q\\\"")},
  };
  for (const Case& c : cases) {
    const auto answer = Exchange(c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Block("Send success"));  // always one whole block of 255 bytes
  }
  // The stop request of the PC: 255 bytes 0.
  EXPECT_EQ(Exchange(std::string(255, '\0')), Block("Exiting!"));
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  const auto lines = Lines(ReadFile(dir / "out.jsonl"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(cases[i].spooled)) << lines[i];
  }
}

TEST_F(RelayEndToEnd, SpoolThatCannotTakeAWholeLineKeepsOnlyWholeLines) {
  // A file size limit stands in for a full disk: the write of the long line stops short.
  const std::filesystem::path prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs " << prlimit;
  gantrel_ = std::make_unique<BackgroundProcess>(
      prlimit, std::vector<std::string>{"--fsize=300", BuiltProgram("gantrel").string()},
      Options({{"GANTREL_SMS_SPOOL", "out.jsonl"}}));
  listener_ = WaitForListener();

  EXPECT_EQ(Smscntr({"send", "+71", "first"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"send", "+72", std::string(240, 'L')}).out, "Error sending message\n");
  EXPECT_EQ(Smscntr({"send", "+73", "third"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  const auto lines = Lines(ReadFile(dir / "out.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(SpoolLine("+71", "first"))) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(SpoolLine("+73", "third"))) << lines[1];
}

TEST_F(RelayEndToEnd, StrangersNeitherHoldNorStopTheServer) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}, {"GANTREL_REQUEST_TIMEOUT", "1"}});
  {
    RawClient probe;
    ASSERT_TRUE(probe.Connect());
  }  // a port probe: connects and closes without sending
  NextCycle();
  {
    RawClient reset;
    ASSERT_TRUE(reset.Connect());
    reset.Reset();  // reset before it sent anything
  }
  NextCycle();
  // A silent client, and two whose requests the one-second limit cuts (with and without "|"): each
  // is dropped at the limit without an answer; nothing is sent and nothing stops the server.
  for (const std::string& sent :
       {std::string(), std::string("+79261234567|Hell"), std::string("+7926123")}) {
    RawClient slow;
    ASSERT_TRUE(slow.Connect());
    ASSERT_TRUE(slow.Send(sent));
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_EQ(slow.ReadToEnd(), std::string()) << sent;
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 900ms) << sent;
    NextCycle();
    ASSERT_TRUE(gantrel_->Running()) << sent;
  }
  // A browser or a monitoring probe: text without "|" is malformed, not a stop request.
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + std::string(1, '\0')),
            Block("Malformed request"));
  ASSERT_TRUE(gantrel_->Running());

  EXPECT_EQ(Smscntr({"send", "+79261234567", "after them"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  const ProcessResult result = WaitForGantrel();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.signal, 0);  // answering a reset connection does not kill it (no SIGPIPE)
  EXPECT_EQ(result.err, "");
  const auto lines = Lines(ReadFile(dir / "out.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(SpoolLine("+79261234567", "after them"))) << lines[0];
}

TEST_F(RelayEndToEnd, FifoAsTheSpoolNeverBlocksTheServer) {
  ASSERT_EQ(::mkfifo((dir / "out.jsonl").c_str(), 0600), 0);
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}});
  // Nobody reads the FIFO: the spool cannot be opened, and the server goes on serving.
  EXPECT_EQ(Smscntr({"send", "+7", "x"}).out, "error opening SMS handle\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
}

TEST_F(RelayEndToEnd, WithoutSmsServiceEveryRequestIsRefusedAndServingGoesOn) {
  StartGantrel({});
  for (int i = 0; i < 2; ++i) {
    const ProcessResult sent = Smscntr({"send", "89261234567", "Hello"});
    EXPECT_EQ(sent.out, "error opening SMS handle\n");
    EXPECT_EQ(sent.exitCode, 1);  // completed, but not sent
  }
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
}

TEST_F(RelayEndToEnd, ASecondConnectionWhileAMessageIsSentIsServedAfterIt) {
  // The SMS command holds its message until the test releases it.
  const auto script = dir / "slow-sms";
  WriteFile(script, "#!/bin/sh\necho \"$1 $2\" >> '" + (dir / "calls").string() + "'\n: > '" +
                        (dir / "started").string() + "'\nwhile [ ! -e '" +
                        (dir / "release").string() + "' ]; do sleep 0.01; done\nexit 200\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  StartGantrel({{"GANTREL_SMS_COMMAND", script.string()}});

  BackgroundProcess first(BuiltProgram("smscntr"), {"send", "+71", "first"},
                          Options({{"SMSCNTR_DEVICE", "127.0.0.1"}}));
  ASSERT_TRUE(WaitForFile(dir / "started"));
  RawClient second;
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.Send(Block("+72|second")));
  WriteFile(dir / "release", "");

  const ProcessResult firstResult = first.Wait(kDeadline);
  EXPECT_EQ(firstResult.out, "Send success\n");
  // The second request waited for the first message, then was sent in its turn.
  EXPECT_EQ(second.ReadToEnd(), Block("Send success"));
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  EXPECT_EQ(ReadFile(dir / "calls"), "+71 first\n+72 second\n");
}

// Eight clients trickling their requests (here: one byte, then nothing) do not keep a patient one
// waiting: the server reads every connection side by side, each within its own time limit.
TEST_F(RelayEndToEnd, SlowClientsDelayNobodyButThemselves) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}, {"GANTREL_REQUEST_TIMEOUT", "60"}});
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(slow.back()->Connect());
    ASSERT_TRUE(slow.back()->Send("+"));
  }
  // Served at once (the test's deadline is a third of the tricklers' limit).
  EXPECT_EQ(Smscntr({"send", "+79261234567", "patient"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  // The tricklers' connections end with the server, unanswered and unsent.
  for (auto& client : slow) {
    const auto answer = client->ReadToEnd();
    EXPECT_TRUE(!answer || answer->empty());
  }
  const auto lines = Lines(ReadFile(dir / "out.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(SpoolLine("+79261234567", "patient"))) << lines[0];
}

TEST_F(RelayEndToEnd, BindFailsWhenThePortIsTaken) {
  ProcessResult result;
  {
    testing::PortHolder holder;
    ASSERT_TRUE(holder.listening());
    result = RunProcess(BuiltProgram("gantrel"), {}, Options({{"GANTREL_SMS_SPOOL", "out.jsonl"}}));
  }
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.starts_with("Bind the socket failed")) << result.err;
}

TEST_F(RelayEndToEnd, CommandBackendRunsTheProgramWithoutAShell) {
  // Records its arguments one per line and exits with the status in the file "status".
  const auto script = dir / "record-sms";
  // It also counts the sockets it holds: the relay's own must not leak into it.
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "args").string() +
                        "'\nls -l /proc/$$/fd | grep -c socket: >> '" + (dir / "sockets").string() +
                        "'\nexit $(cat '" + (dir / "status").string() + "')\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  WriteFile(dir / "status", "200");
  // Built by appending: GCC 12 at -O3 wrongly reports -Wrestrict on "'" + script.string().
  std::string command = "'";
  command += script.string();
  command += "' --fixed";
  StartGantrel({{"GANTREL_SMS_COMMAND", command}});

  const std::string tricky = "$(touch pwned); `touch pwned` * a|b";
  EXPECT_EQ(Smscntr({"send", "89261234567", tricky}).out, "Send success\n");
  WriteFile(dir / "status", "1");
  EXPECT_EQ(Smscntr({"send", "+7", "refused"}).out, "Error sending message\n");
  WriteFile(dir / "status", "200");
  // Only phone numbers are passed on: never an option, a comma list or a file name, which the
  // program would read as such.
  for (const char* number :
       {"-P/dev/null", "+79261234567,+79262909090", "/etc/passwd", "+", "", "7926 1234567"}) {
    EXPECT_EQ(Smscntr({"send", number, "x"}).out, "Error sending message\n") << number;
  }
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  EXPECT_EQ(ReadFile(dir / "args"),
            "--fixed\n+79261234567\n" + tricky + "\n--fixed\n+7\nrefused\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_EQ(ReadFile(dir / "sockets"), "0\n0\n");
}

TEST_F(RelayEndToEnd, TakenStatusIsASettingAndAMissingProgramCannotBeOpened) {
  StartGantrel({{"GANTREL_SMS_COMMAND", "true"}, {"GANTREL_SMS_TAKEN", "0"}});
  EXPECT_EQ(Smscntr({"send", "+7", "x"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  StartGantrel({{"GANTREL_SMS_COMMAND", (dir / "no-such-program").string()}});
  EXPECT_EQ(Smscntr({"send", "+7", "x"}).out, "error opening SMS handle\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
}

TEST_F(RelayEndToEnd, ListenAddressAndCodePageSettings) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"},
                {"GANTREL_LISTEN", "127.0.0.1"},
                {"GANTREL_CODEPAGE", "1252"}});
  EXPECT_EQ(listener_->localAddress, "0100007F");
  EXPECT_EQ(Exchange(Block("+33|caf\xE9")), Block("Send success"));
  EXPECT_EQ(Exchange(Block("")), Block("Exiting!"));
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  EXPECT_TRUE(ReadFile(dir / "out.jsonl").starts_with(SpoolLine("+33", "café")));
}

TEST_F(RelayEndToEnd, EveryAddressOnlyWhenAsked) {
  StartGantrel({{"GANTREL_LISTEN", "0.0.0.0"}});
  EXPECT_EQ(listener_->localAddress, "00000000");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
}

TEST_F(RelayEndToEnd, GantrelHelpAndVersionPrintInsteadOfServing) {
  const ProcessResult help = RunProcess(BuiltProgram("gantrel"), {"--help"}, Options({}));
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("GANTREL_LISTEN=ADDRESS"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("default 127.0.0.1"), std::string::npos) << help.out;
  const ProcessResult version = RunProcess(BuiltProgram("gantrel"), {"--version"}, Options({}));
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "gantrel 1.0.7.19\n");
  EXPECT_FALSE(FindListener());
}

TEST_F(RelayEndToEnd, MalformedSettingsEndGantrelAtOnce) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* named;
  } cases[] = {
      {{{"GANTREL_LISTEN", "localhost"}}, "GANTREL_LISTEN"},
      {{{"GANTREL_CODEPAGE", "utf-8"}}, "GANTREL_CODEPAGE"},
      {{{"GANTREL_SMS_SPOOL", "a"}, {"GANTREL_SMS_COMMAND", "true"}}, "GANTREL_SMS_SPOOL"},
      {{{"GANTREL_SMS_COMMAND", "true"}, {"GANTREL_SMS_TAKEN", "300"}}, "GANTREL_SMS_TAKEN"},
      {{{"GANTREL_SMS_COMMAND", "'true"}}, "GANTREL_SMS_COMMAND"},
      {{{"GANTREL_REQUEST_TIMEOUT", "0"}}, "GANTREL_REQUEST_TIMEOUT"},
      {{{"GANTREL_REQUEST_TIMEOUT", "86401"}}, "GANTREL_REQUEST_TIMEOUT"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunProcess(BuiltProgram("gantrel"), {}, Options(c.env));
    EXPECT_EQ(result.exitCode, 1) << c.named;
    EXPECT_THAT(result.err, HasSubstr(c.named)) << result.err;
  }
}

// A relay server of the test's own on 127.0.0.1:27020 for one connection: it reads the request
// block and then does what the test asks of it.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int)> serve) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(RELAY_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 1) == 0;
    if (listening_) {
      thread_ = std::thread([this, serve = std::move(serve)] {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return;
        char request[RELAY_BLOCK_SIZE];
        std::size_t got = 0;
        while (got < sizeof request) {
          const ssize_t n = ::recv(connection, request + got, sizeof request - got, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        serve(connection);
        ::close(connection);
      });
    }
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept that no client reached
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
  std::thread thread_;
};

void SendBytes(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The bytes waiting unread in the receive queue of the socket at the other end of `connection`,
// as the kernel lists it (/proc/net/tcp, tcp6); empty when it is not listed.
std::optional<unsigned long> PeerUnread(int connection) {
  sockaddr_storage self{}, peer{};
  socklen_t selfSize = sizeof self, peerSize = sizeof peer;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&self), &selfSize) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
    return std::nullopt;
  }
  auto portOf = [](const sockaddr_storage& a) {
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
  };
  char local[8], remote[8];
  std::snprintf(local, sizeof local, ":%04X", portOf(peer));
  std::snprintf(remote, sizeof remote, ":%04X", portOf(self));
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, localAddress, remoteAddress, state, queues;
      fields >> slot >> localAddress >> remoteAddress >> state >> queues;
      auto endsWith = [](const std::string& text, const char* end) {
        const std::size_t n = std::strlen(end);
        return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
      };
      const auto colon = queues.find(':');
      if (endsWith(localAddress, local) && endsWith(remoteAddress, remote) &&
          colon != std::string::npos) {
        return std::stoul(queues.substr(colon + 1), nullptr, 16);
      }
    }
  }
  return std::nullopt;
}

// Waits until the other end of `connection` has read all that was sent on it: nothing sent is
// unacknowledged (it reached the other socket) and nothing waits unread there.
bool WaitUntilPeerHasRead(int connection) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    int unacknowledged = -1;
    if (::ioctl(connection, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
        PeerUnread(connection) == 0ul) {
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST_F(RelayEndToEnd, ClientReadsAnAnswerInTwoPiecesWhole) {
  ScriptedServer server([](int connection) {
    SendBytes(connection, "Send su");
    EXPECT_TRUE(WaitUntilPeerHasRead(connection)) << "the client never read the first piece";
    SendBytes(connection, Block("ccess").substr(0, RELAY_BLOCK_SIZE - 7));
  });
  ASSERT_TRUE(server.listening());
  const ProcessResult result = Smscntr({"send", "+79261234567", "Hello"});
  EXPECT_EQ(result.out, "Send success\n");
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(RelayEndToEnd, ClientEndsTheWaitOnAServerThatNeverAnswers) {
  std::atomic<bool> release{false};
  ScriptedServer server([&release](int) {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(server.listening());
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result =
      Smscntr({"close"}, {{"SMSCNTR_DEVICE", "127.0.0.1"}, {"SMSCNTR_ANSWER_TIMEOUT", "1"}});
  release = true;
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_FALSE(result.timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(RelayEndToEnd, ClientAnswersWithoutARelay) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}},
       {"send", "8", "x"},
       "Error connecting Gantrel on Windows Mobile device\n",
       2},
      {{}, {"send", "8", "x"}, "Error connecting Windows Mobile device\n", 2},
      // A host name is resolved (localhost from /etc/hosts); text that is no host name is refused
      // before any lookup.
      {{{"SMSCNTR_DEVICE", "localhost"}},
       {"close"},
       "Error connecting Gantrel on Windows Mobile device\n",
       2},
      {{{"SMSCNTR_DEVICE", "no host!"}}, {"close"}, "Error connecting Windows Mobile device\n", 2},
      {{{"SMSCNTR_DEVICE", "-x.example"}},
       {"close"},
       "Error connecting Windows Mobile device\n",
       2},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}},
       {"send", "8", std::string(300, 'x')},
       "Request too long\n",
       2},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}}, {"send", "8"}, "", 64},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}}, {"close", "now"}, "", 64},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}, {"SMSCNTR_CODEPAGE", "koi8"}}, {"close"}, "", 64},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}, {"SMSCNTR_ANSWER_TIMEOUT", "0"}}, {"close"}, "", 64},
      {{{"SMSCNTR_DEVICE", "127.0.0.1"}, {"SMSCNTR_ANSWER_TIMEOUT", "1s"}}, {"close"}, "", 64},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunProcess(BuiltProgram("smscntr"), c.args, Options(c.env));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.out;
  }
}

}  // namespace
}  // namespace telmira
