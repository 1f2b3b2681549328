// The relay server and SendTextSms over a scripted socket service (with a virtual clock) and a
// fake SMS service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handheld/RelayServer.h"
#include "handheld/SendTextSms.h"
#include "relay/RelayProtocol.h"
#include "tests/relay/fake_sockets.h"

namespace telmira {
namespace {

using testing::Bytes;
using testing::FakeNetwork;
using testing::FakeSocketService;
using testing::SocketScript;

struct FakeSms final : platform::SmsService {
  bool failOpen = false;
  std::uint32_t nextId = 7;  // 0: the service does not take the message
  int opened = 0;
  int closed = 0;
  std::vector<platform::SmsSubmission> sent;

  struct Handle final : platform::SmsHandle {
    explicit Handle(FakeSms& sms) : sms(sms) {}
    ~Handle() override { ++sms.closed; }
    std::uint32_t SendMessage(const platform::SmsSubmission& message) override {
      sms.sent.push_back(message);
      return sms.nextId;
    }
    FakeSms& sms;
  };
  platform::Result<std::unique_ptr<platform::SmsHandle>> Open() override {
    if (failOpen) return testing::FakeError();
    ++opened;
    return std::unique_ptr<platform::SmsHandle>(std::make_unique<Handle>(*this));
  }
};

struct RecordingErrors final : RelayServerErrorSink {
  std::vector<std::string> shown;
  void ShowError(std::string_view text, const platform::SysError&) override {
    shown.emplace_back(text);
  }
};

// A request as a client sends it: the text padded to a whole block.
std::vector<unsigned char> RequestBlock(const std::string& text) {
  const auto block = BuildRelayBlock(text);
  return std::vector<unsigned char>(block->begin(), block->end());
}

std::vector<unsigned char> AnswerBlock(std::string_view text) {
  std::vector<unsigned char> block(RELAY_BLOCK_SIZE, 0);
  std::copy(text.begin(), text.end(), block.begin());
  return block;
}

class RelayServerTest : public ::testing::Test {
 protected:
  RelayServerTest() {
    options.now = [this] { return net.now; };
  }
  int Run() { return RunRelayServer(sockets, sms, errors, options); }
  void Connection(std::optional<std::vector<unsigned char>> received) {
    SocketScript connection;
    connection.received = std::move(received);
    net.accepted.push_back(connection);
  }

  FakeNetwork net;
  FakeSocketService sockets{net};
  FakeSms sms;
  RecordingErrors errors;
  RelayServerOptions options;
};

TEST_F(RelayServerTest, OneListenerServesConnectionAfterConnectionUntilTheStopRequest) {
  Connection(RequestBlock("+79261234567|Hello"));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);

  // One listening socket for the server's life; each connection is read when it is ready (a
  // block that arrives whole in one receive) and closed after its answer; the stop request's
  // connection closes before the listening socket, and the socket service is cleaned up last.
  const std::vector<std::string> expected = {
      "start",        "create", "bind 0.0.0.0:27020", "listen 8",        "wait",
      "accept",       "wait",   "receive connection", "send connection", "close connection",
      "accept",       "wait",   "receive connection", "send connection", "close connection",
      "close socket", "cleanup"};
  EXPECT_EQ(net.log, expected);
  EXPECT_EQ(net.receiveSizes, (std::vector<std::size_t>{255, 255}));
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[0], AnswerBlock("Send success"));
  EXPECT_EQ(net.sent[1], AnswerBlock("Exiting!"));
  EXPECT_EQ(net.openSockets, 0);
  EXPECT_TRUE(errors.shown.empty());

  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(sms.sent[0].number, u"+79261234567");
  EXPECT_EQ(sms.sent[0].text, u"Hello");
  EXPECT_TRUE(sms.sent[0].statusReport);  // the server always asks for a status report
  EXPECT_EQ(sms.closed, sms.opened);
}

TEST_F(RelayServerTest, RequestsAsTheyReachTheSmsService) {
  const std::string full254 = "+79261234567|" + std::string(254 - 13, 'm');
  struct Case {
    std::vector<unsigned char> received;
    std::u16string number, text;
  } cases[] = {
      {RequestBlock("+79261234567|a|b"), u"+79261234567", u"a|b"},
      {RequestBlock("|Hello"), u"", u"Hello"},
      {RequestBlock("79261234567|"), u"79261234567", u""},
      {RequestBlock(full254), u"+79261234567", std::u16string(254 - 13, u'm')},
      // 255 bytes without a 0: the buffer's extra terminator ends the text.
      {Bytes("1|" + std::string(253, 'z')), u"1", std::u16string(253, u'z')},
      // A client that sends only part of a block: what arrived is the request.
      {Bytes("12|hi"), u"12", u"hi"},
      // Request bytes are read in the device's code page (Windows-1251 here).
      {RequestBlock("8|\xCF\xF0\xE8\xE2\xE5\xF2"), u"8", u"Привет"},
  };
  for (const Case& c : cases) Connection(c.received);
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(sms.sent.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sms.sent[i].number, cases[i].number) << i;
    EXPECT_EQ(sms.sent[i].text, cases[i].text) << i;
  }
}

TEST_F(RelayServerTest, RequestsInPiecesAreReadWhole) {
  // The block in three pieces, cut inside the number and inside the text.
  SocketScript pieces;
  pieces.received = Bytes("+7926");
  pieces.later = {Bytes("1234567|Hel"), RequestBlock("lo world")};
  net.accepted.push_back(pieces);
  // Part of a block, then the client ends its side: what arrived is the request.
  Connection(Bytes("+7|short"));
  // More than a block in one piece: nothing past its 255 bytes is taken.
  Connection(Bytes("+7|" + std::string(300, 'x')));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(sms.sent.size(), 3u);
  EXPECT_EQ(sms.sent[0].number, u"+79261234567");
  EXPECT_EQ(sms.sent[0].text, u"Hello world");
  EXPECT_EQ(sms.sent[1].text, u"short");
  EXPECT_EQ(sms.sent[2].text, std::u16string(252, u'x'));
  EXPECT_EQ(net.sent.size(), 4u);
}

TEST_F(RelayServerTest, StrangersNeitherHoldNorStopTheServer) {
  Connection(std::vector<unsigned char>{});  // connects and closes: a port probe
  Connection(std::nullopt);                  // reset before it sent anything
  SocketScript silent;                       // sends nothing until the time limit passes
  silent.timeOutAtEnd = true;
  net.accepted.push_back(silent);
  // Requests that the time limit cuts, with "|" and without: neither sent nor a stop.
  for (const char* cut : {"+79261234567|Hell", "+7926"}) {
    SocketScript trickling;
    trickling.received = Bytes(cut);
    trickling.timeOutAtEnd = true;
    net.accepted.push_back(trickling);
  }
  // Reset part-way: told that its request was lost, and serving goes on.
  SocketScript broken;
  broken.received = Bytes("+7|Hel");
  broken.later = {std::nullopt};
  net.accepted.push_back(broken);
  // Text without "|" (a browser, a probe's banner) is malformed, not a stop request.
  Connection(RequestBlock("GET / HTTP/1.1"));
  Connection(RequestBlock("+7|served"));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  // The dropped connections get no answer; the clients after them are served.
  ASSERT_EQ(net.sent.size(), 4u);
  EXPECT_EQ(net.sent[0], AnswerBlock("No data to send"));
  EXPECT_EQ(net.sent[1], AnswerBlock("Malformed request"));
  EXPECT_EQ(net.sent[2], AnswerBlock("Send success"));
  EXPECT_EQ(net.sent[3], AnswerBlock("Exiting!"));
  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(sms.sent[0].text, u"served");
  EXPECT_EQ(std::count(net.log.begin(), net.log.end(), "accept"), 9);
  EXPECT_EQ(net.openSockets, 0);
}

TEST_F(RelayServerTest, OnlyTheEmptyRequestEndsTheServer) {
  for (const std::vector<unsigned char>& stop : {RequestBlock(""), std::vector<unsigned char>{0}}) {
    FakeNetwork net;
    FakeSocketService sockets(net);
    SocketScript connection;
    connection.received = stop;
    net.accepted.push_back(connection);
    net.accepted.push_back(connection);  // never reached
    options.now = [&net] { return net.now; };
    EXPECT_EQ(RunRelayServer(sockets, sms, errors, options), 1);
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(net.sent[0], AnswerBlock("Exiting!"));
    EXPECT_EQ(net.accepted.size(), 1u);
    EXPECT_EQ(net.log.back(), "cleanup");
  }
}

TEST_F(RelayServerTest, RequestTimeLimitIsAnOptionAndCountsFromTheAccept) {
  options.requestTimeLimit = std::chrono::milliseconds(1500);
  SocketScript silent;
  silent.timeOutAtEnd = true;
  net.accepted.push_back(silent);
  EXPECT_EQ(Run(), 1);  // the fake's listener then fails its wait: nothing more will come
  // The silent connection was dropped at 1.5 s of the server's clock, unanswered.
  EXPECT_EQ(net.NowMs(), 1500);
  EXPECT_TRUE(net.sent.empty());
  EXPECT_EQ(std::count(net.log.begin(), net.log.end(), "close connection"), 1);
}

// Eight clients trickling their bytes do not keep a ninth waiting: requests are read side by side
// and each is served as soon as it is whole.
TEST_F(RelayServerTest, ASlowClientDelaysNobodyButItself) {
  for (int i = 0; i < 8; ++i) {
    SocketScript trickling;
    trickling.received = Bytes("+7926");
    trickling.later = {Bytes("1"), Bytes("2")};
    trickling.timeOutAtEnd = true;
    net.accepted.push_back(trickling);
  }
  Connection(RequestBlock("+79262909090|patient"));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(sms.sent[0].text, u"patient");
  // Both answers went out before any time passed; the tricklers got none.
  EXPECT_EQ(net.sentAtMs, (std::vector<long long>{0, 0}));
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[0], AnswerBlock("Send success"));
  EXPECT_EQ(net.sent[1], AnswerBlock("Exiting!"));
  EXPECT_EQ(net.openSockets, 0);
}

// A connection holding more than the server reads at once waits in the backlog until one of the
// connections read is done.
TEST_F(RelayServerTest, ConnectionsBeyondTheLimitWaitForAFreePlace) {
  options.maxConnections = 2;
  for (int i = 0; i < 2; ++i) {
    SocketScript silent;
    silent.timeOutAtEnd = true;
    net.accepted.push_back(silent);
  }
  Connection(RequestBlock("+7|third"));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  // The third was accepted only after the two silent ones were dropped at 10 s.
  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(net.sentAtMs.front(), 10000);
}

TEST_F(RelayServerTest, SmsAnswersAndServingGoesOnAfterEach) {
  sms.failOpen = true;
  Connection(RequestBlock("+7|a"));
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[0], AnswerBlock("error opening SMS handle"));
  EXPECT_EQ(net.sent[1], AnswerBlock("Exiting!"));
}

TEST_F(RelayServerTest, FailedAnswerSendIsIgnored) {
  SocketScript failing;
  failing.received = RequestBlock("+7|a");
  failing.failSend = true;
  net.accepted.push_back(failing);
  Connection(RequestBlock(""));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(net.sent.size(), 2u);  // the second connection was still served
}

TEST_F(RelayServerTest, SetUpFailuresShowTheirTextAndEndWithoutSending) {
  struct Case {
    const char* text;
    void (*arrange)(FakeNetwork&);
  } cases[] = {
      {"Initialize Winsock failed", [](FakeNetwork& n) { n.failStart = true; }},
      {"Create a socket failed", [](FakeNetwork& n) { n.failCreate = true; }},
      {"Bind the socket failed",
       [](FakeNetwork& n) { n.created.push_back(testing::Failing(&SocketScript::failBind)); }},
      {"Listen on the socket failed",
       [](FakeNetwork& n) { n.created.push_back(testing::Failing(&SocketScript::failListen)); }},
      {"Accept connections failed",
       [](FakeNetwork& n) { n.created.push_back(testing::Failing(&SocketScript::failAccept)); }},
  };
  for (const Case& c : cases) {
    FakeNetwork net;
    FakeSocketService sockets(net);
    FakeSms sms;
    RecordingErrors errors;
    c.arrange(net);
    EXPECT_EQ(RunRelayServer(sockets, sms, errors, {}), 1) << c.text;
    EXPECT_EQ(errors.shown, std::vector<std::string>{c.text});
    EXPECT_TRUE(net.sent.empty()) << c.text;
    EXPECT_EQ(net.openSockets, 0) << c.text;
    // Winsock is cleaned up exactly when it was started.
    const auto count = [&](const char* entry) {
      return std::count(net.log.begin(), net.log.end(), entry);
    };
    EXPECT_EQ(count("cleanup"), net.failStart ? 0 : 1) << c.text;
  }
}

TEST_F(RelayServerTest, ListensWhereTheSettingsNarrowIt) {
  options.listenAddress = *platform::ParseIpv4Address("127.0.0.1");
  Connection(RequestBlock(""));
  Run();
  EXPECT_EQ(net.log[2], "bind 127.0.0.1:27020");
}

TEST(SendTextSms, TheThreeAnswers) {
  FakeSms sms;
  EXPECT_EQ(SendTextSms(sms, AnsiCodePage::Windows1251, true, "+7", "x"), "Send success");
  sms.nextId = 0;
  EXPECT_EQ(SendTextSms(sms, AnsiCodePage::Windows1251, true, "+7", "x"), "Error sending message");
  EXPECT_EQ(sms.opened, 2);
  EXPECT_EQ(sms.closed, 2);
  sms.failOpen = true;
  EXPECT_EQ(SendTextSms(sms, AnsiCodePage::Windows1251, true, "+7", "x"),
            "error opening SMS handle");
  EXPECT_EQ(sms.sent.size(), 2u);  // nothing was sent without a handle
}

TEST(SendTextSms, StatusReportSwitchAndCodePageReachTheService) {
  FakeSms sms;
  SendTextSms(sms, AnsiCodePage::Windows1252, false, "+33", "caf\xE9");
  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_FALSE(sms.sent[0].statusReport);
  EXPECT_EQ(sms.sent[0].text, u"café");
}

}  // namespace
}  // namespace telmira
