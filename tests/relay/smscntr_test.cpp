// The SMSCntr logic without COM: number rewrite, request text and RelayExchange over a scripted
// socket service.
#include "comserver/SMSCntr.h"

#include <gtest/gtest.h>

#include <string>

#include "relay/RelayProtocol.h"
#include "tests/relay/fake_sockets.h"

namespace telmira {
namespace {

using testing::Bytes;
using testing::FakeNetwork;
using testing::FakeSocketService;
using testing::SocketScript;

// Drives the client object through whole exchanges against a scripted network and a fake source of
// the device's address. A test queues what the next socket will do, calls SendSMS or Close, and
// then compares the return value, the answer text, the bytes sent and the log of socket calls. The
// return value tells only whether the exchange completed; the answer text carries the server's
// reply or the failed step's message, which is empty for some steps. Scripts must be queued before
// the call that uses them.
struct FakeDevice final : platform::DeviceAddressSource {
  // Resetting this makes the lookup fail; a text that is no IPv4 address lets the lookup succeed
  // and the connection step fail instead.
  std::optional<std::string> address = "192.168.55.101";
  platform::Result<std::string> GetDeviceAddress() override {
    if (!address) return testing::FakeError();
    return *address;
  }
};

// Only the first character is examined and at most one 8 is replaced, so "88" gives "+78" and a
// leading space keeps the number as it was.
TEST(RewriteNumber, OnlyALeading8Changes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"89261234567", "+79261234567"},
      {"8", "+7"},
      {"88", "+78"},
      {"+79261234567", "+79261234567"},
      {"79261234567", "79261234567"},
      {"", ""},
      {" 89261234567", " 89261234567"},
      {"8-926 abc", "+7-926 abc"},  // nothing else is validated
      {"98", "98"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteNumber(c.in), c.out) << c.in;
}

// Members are initialised in declaration order: net must come before sockets, and sockets and
// device before object, which is built from both.
class SMSCntrTest : public ::testing::Test {
 protected:
  // One client socket whose Receive gives `answer`.
  void Answer(std::optional<std::vector<unsigned char>> answer) {
    SocketScript client;
    // An empty vector stands for a server that closes without answering, while nullopt is a
    // receive that fails. The first completes the exchange, the second does not.
    client.received = std::move(answer);
    net.created.push_back(client);
  }
  std::vector<unsigned char> Block(const std::string& text) {
    // The result is dereferenced unchecked, so text must be at most 254 bytes long and hold no
    // zero.
    const auto block = BuildRelayBlock(text);
    return std::vector<unsigned char>(block->begin(), block->end());
  }

  FakeNetwork net;
  FakeSocketService sockets{net};
  FakeDevice device;
  SMSCntr object{sockets, device, AnsiCodePage::Windows1251};
  std::u16string answer;
};

TEST_F(SMSCntrTest, SendGoesOutAsOneBlockAndTheAnswerComesBack) {
  Answer(Block("Send success"));
  EXPECT_EQ(object.SendSMS(u"89261234567", u"Привет", answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"Send success");
  ASSERT_EQ(net.sent.size(), 1u);
  // The leading 8 has become "+7" and each Cyrillic letter takes one byte: 12 for the number, 1
  // for the separator and 6 for the text make 19, and zeros fill the rest.
  EXPECT_EQ(net.sent[0], Block("+79261234567|\xCF\xF0\xE8\xE2\xE5\xF2"));
  EXPECT_EQ(net.receiveSizes, std::vector<std::size_t>{255});
  // The answer's wait is bounded: ten minutes unless the object was given another limit.
  EXPECT_EQ(net.receiveLimits, std::vector<long long>{600000});
  // The limit is set before the receive it has to bound, and the socket closes before the cleanup.
  EXPECT_EQ(net.log, (std::vector<std::string>{"start", "create", "connect 192.168.55.101:27020",
                                               "send socket", "limit socket", "receive socket",
                                               "close socket", "cleanup"}));
}

TEST_F(SMSCntrTest, CloseSendsTheEmptyBlock) {
  Answer(Block("Exiting!"));
  EXPECT_EQ(object.Close(answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"Exiting!");
  ASSERT_EQ(net.sent.size(), 1u);
  // An all-zero block reads as the empty text, the one request that the parser marks as a stop.
  EXPECT_EQ(net.sent[0], std::vector<unsigned char>(255, 0));
}

// SendRequestText only builds the text, so no socket script is queued here.
TEST_F(SMSCntrTest, RequestTexts) {
  EXPECT_EQ(object.SendRequestText(u"+79261234567", u""), "+79261234567|");
  EXPECT_EQ(object.SendRequestText(u"", u"Hello"), "|Hello");
  EXPECT_EQ(object.SendRequestText(u"8", u"a|b"), "+7|a|b");
  // Characters the code page lacks arrive as its default character.
  EXPECT_EQ(object.SendRequestText(u"8", u"é€"), "+7|?\x88");
}

// A caller has to read the answer to learn whether the message was sent, since a refusal by the
// SMS service also returns kExchangeCompleted.
TEST_F(SMSCntrTest, AnyCompletedAnswerGivesOneWhateverItSays) {
  Answer(Block("Error sending message"));
  EXPECT_EQ(object.SendSMS(u"+7", u"x", answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"Error sending message");
  // A server that closes without answering: empty text, still completed.
  Answer(std::vector<unsigned char>{});
  EXPECT_EQ(object.SendSMS(u"+7", u"x", answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"");
  // An answer block without a 0 is taken whole.
  Answer(Bytes(std::string(255, 'A')));
  EXPECT_EQ(object.SendSMS(u"+7", u"x", answer), kExchangeCompleted);
  EXPECT_EQ(answer, std::u16string(255, u'A'));
}

TEST_F(SMSCntrTest, AnswerInPiecesIsReadWhole) {
  SocketScript client;
  client.received = Bytes("Send su");
  client.later = {Block("ccess")};
  net.created.push_back(client);
  EXPECT_EQ(object.SendSMS(u"+7", u"x", answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"Send success");
  // The first piece brings 7 bytes, so the second receive asks for the remaining 255 - 7 = 248.
  // Reading ends there although the second piece is itself a full block.
  EXPECT_EQ(net.receiveSizes, (std::vector<std::size_t>{255, 248}));

  // Part of an answer, then the server closes: what arrived is the answer.
  Answer(Bytes("Exit"));
  EXPECT_EQ(object.Close(answer), kExchangeCompleted);
  EXPECT_EQ(answer, u"Exit");
}

TEST_F(SMSCntrTest, ServerThatNeverAnswersEndsTheWaitAtTheLimit) {
  SMSCntr limited(sockets, device, AnsiCodePage::Windows1251, std::chrono::seconds(3));
  // The timeout matters in both rows: without it, an empty reply or a partial "Send" followed by a
  // close would count as a completed answer. Here the partial text is discarded.
  for (const char* arrived : {"", "Send"}) {
    SocketScript silent;
    silent.received = Bytes(arrived);
    silent.timeOutAtEnd = true;
    net.created.push_back(silent);
    // The old text shows that a failed exchange still overwrites the caller's string.
    answer = u"stale";
    EXPECT_EQ(limited.SendSMS(u"+7", u"x", answer), kExchangeFailed) << arrived;
    EXPECT_EQ(answer, u"") << arrived;
  }
  EXPECT_EQ(net.receiveLimits, (std::vector<long long>{3000, 3000}));
  EXPECT_EQ(net.openSockets, 0);
}

// The rows follow the order of the steps. Up to the connection each failure has its own text, with
// a bad address and a refused connection sharing one; from the send onwards the answer is empty.
TEST_F(SMSCntrTest, FailingStepsGiveTheirAnswerAndZero) {
  struct Case {
    const char* name;
    void (*arrange)(FakeNetwork&, FakeDevice&);
    std::u16string answer;
  } cases[] = {
      {"winsock", [](FakeNetwork& n, FakeDevice&) { n.failStart = true; }, u"Winsock error"},
      {"socket", [](FakeNetwork& n, FakeDevice&) { n.failCreate = true; }, u"Socket create error"},
      {"device", [](FakeNetwork&, FakeDevice& d) { d.address.reset(); },
       u"Error connecting Windows Mobile device"},
      {"bad address", [](FakeNetwork&, FakeDevice& d) { d.address = "handheld"; },
       u"Error connecting Gantrel on Windows Mobile device"},
      {"connect",
       [](FakeNetwork& n, FakeDevice&) {
         n.created.push_back(testing::Failing(&SocketScript::failConnect));
       },
       u"Error connecting Gantrel on Windows Mobile device"},
      {"send",
       [](FakeNetwork& n, FakeDevice&) {
         n.created.push_back(testing::Failing(&SocketScript::failSend));
       },
       u""},
      {"short send",
       [](FakeNetwork& n, FakeDevice&) {
         SocketScript s;
         // Taking 100 of the block's 255 bytes counts as a failed send.
         s.shortSend = 100;
         n.created.push_back(s);
       },
       u""},
      {"receive",
       [](FakeNetwork& n, FakeDevice&) {
         SocketScript s;
         s.received = std::nullopt;
         n.created.push_back(s);
       },
       u""},
  };
  for (const Case& c : cases) {
    // These locals hide the fixture's members, so each row starts with an empty log and no failure
    // left over from the row before.
    FakeNetwork net;
    FakeSocketService sockets(net);
    FakeDevice device;
    c.arrange(net, device);
    SMSCntr object(sockets, device, AnsiCodePage::Windows1251);
    std::u16string answer = u"stale";
    EXPECT_EQ(object.SendSMS(u"+7", u"x", answer), kExchangeFailed) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(net.openSockets, 0) << c.name;
    const auto count = [&](const char* entry) {
      return std::count(net.log.begin(), net.log.end(), entry);
    };
    // Cleanup must match a successful start: once for each later failure, and not at all when the
    // start itself failed.
    EXPECT_EQ(count("cleanup"), net.failStart ? 0 : 1) << c.name;
  }
}

TEST_F(SMSCntrTest, RequestLongerThan254BytesIsRefusedBeforeAnyConnection) {
  const std::u16string number = u"+79261234567";
  // The number has 12 characters and the separator takes 1, which leaves 254 - 13 = 241 for the
  // message. Its last x lands at byte 253, with the terminator at 254.
  const std::u16string fits(254 - number.size() - 1, u'x');
  Answer(Block("Send success"));
  EXPECT_EQ(object.SendSMS(number, fits, answer), kExchangeCompleted);
  EXPECT_EQ(net.sent.back()[253], 'x');
  EXPECT_EQ(net.sent.back()[254], 0);

  net.log.clear();
  EXPECT_EQ(object.SendSMS(number, fits + u"x", answer), kExchangeFailed);
  EXPECT_EQ(answer, u"Request too long");
  // An empty log means that not even the socket service was started, so the length is checked
  // first.
  EXPECT_TRUE(net.log.empty());
}

TEST_F(SMSCntrTest, NumberHoldingTheSeparatorOrANulAndMessageHoldingANulAreRefused) {
  // "+7926|Hi" would move "Hi" from the number into the message; a 0 would cut the request.
  const std::u16string nul(1, u'\0');
  // The NUL is joined in as a separate string because a literal would be cut at it. The separator
  // is refused at the end of the number and on its own as well as in the middle.
  for (std::u16string number : {std::u16string(u"+7926|1234567"), std::u16string(u"|"),
                                std::u16string(u"+79261234567|"), u"+7926" + nul + u"1234567"}) {
    net.log.clear();
    EXPECT_EQ(object.SendSMS(number, u"text", answer), kExchangeFailed);
    EXPECT_EQ(answer, u"Invalid phone number");
    EXPECT_TRUE(net.log.empty());
  }
  net.log.clear();
  // The number is valid here, so the refusal comes from the message alone. A "|" in the message is
  // allowed, unlike a NUL.
  EXPECT_EQ(object.SendSMS(u"89261234567", u"before" + nul + u"after", answer), kExchangeFailed);
  EXPECT_EQ(answer, u"Invalid message: it holds a 0 character");
  EXPECT_TRUE(net.log.empty());
}

}  // namespace
}  // namespace telmira
