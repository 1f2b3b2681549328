// telmirad as a process with modemsim modems on pseudo-terminals, on a queue of each engine: what
// it sends, what a refusing or silent modem does to the rows, and that a killed service loses and
// doubles nothing while another one keeps sending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modem/CmsErrors.h"
#include "queue/OpenQueue.h"
#include "queue/Queue.h"
#include "tests/support/http_client.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/process.h"
#include "tests/support/telmirad_rig.h"

namespace telmira {
namespace {

using queue::Message;
using queue::State;
using testing::BackgroundProcess;
using testing::BuiltProgram;
using ::testing::Each;
using ::testing::HasSubstr;
using testing::ListeningPort;
using testing::ModemsimProcess;
using testing::OutboxTexts;
using testing::TempDir;

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Engine {
  const char* name;
  bool postgres;
};
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class Telmirad : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    url_ = GetParam().postgres ? testing::SharedPostgres().CreateDatabase()
                               : "sqlite:" + (dir_ / "queue.db").string();
    queue_ = queue::OpenQueue(url_);
    rig_ = std::make_unique<testing::TelmiradRig>(dir_.path(), url_);
  }

  // Everything started here has ended: a service still running at the end failed the test.
  void TearDown() override { rig_.reset(); }

  // The rig's modems, configuration and services, by their short names.
  ModemsimProcess& AddModem(const std::string& name, const std::vector<std::string>& faults = {}) {
    return rig_->AddModem(name, faults);
  }
  ModemsimProcess& modem(const std::string& name) { return rig_->modem(name); }
  std::string Config(const std::vector<std::string>& names, const std::string& service = "",
                     const std::string& group = "") {
    return rig_->Config(names, service, group);
  }
  BackgroundProcess& StartService(const std::string& config,
                                  const std::vector<std::string>& args = {}) {
    return rig_->StartService(config, args);
  }

  std::int64_t Submit(const std::string& text, const std::string& recipient = "+79261234567",
                      std::function<void(queue::NewMessage&)> adjust = nullptr) {
    queue::NewMessage message;
    message.recipient = recipient;
    message.text = text;
    message.source = "test";
    if (adjust) adjust(message);
    return queue_->Submit(message);
  }

  std::vector<Message> Rows() {
    queue::ListFilter all;
    all.limit = 0;
    all.newestFirst = false;
    return queue_->List(all);
  }

  bool WaitFor(const std::function<bool()>& done, milliseconds deadline = seconds(90)) {
    return rig_->WaitFor(done, deadline);
  }

  // Until no row is queued, claimed or submitting.
  bool WaitUntilSettled(milliseconds deadline = seconds(90)) {
    return WaitFor(
        [&] {
          auto counts = queue_->CountByState();
          return counts[State::kQueued] + counts[State::kClaimed] + counts[State::kSubmitting] == 0;
        },
        deadline);
  }

  bool WaitUntilReady(const std::string& name) {
    return WaitFor([&] {
      for (const auto& report : queue_->Modems()) {
        if (report.name == name && report.state == "ready") return true;
      }
      return false;
    });
  }

  // What a service wrote to standard error, once it has ended.
  std::string StopService(BackgroundProcess& service, int signal = SIGTERM) {
    service.Signal(signal);
    const auto result = service.Wait(seconds(30));
    EXPECT_FALSE(result.timedOut);
    if (signal == SIGTERM) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    return result.err;
  }

  TempDir dir_;
  std::string url_;
  std::unique_ptr<queue::Queue> queue_;
  std::unique_ptr<testing::TelmiradRig> rig_;
};

TEST_P(Telmirad, SendsEachKindOfMessageThroughOneModem) {
  AddModem("gsm1");
  StartService(Config({"gsm1"}));
  const std::string longText(200, 'x');
  const std::int64_t plain = Submit("hello there");
  const std::int64_t parts = Submit(longText);
  const std::int64_t cyrillic = Submit("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  const std::int64_t flash = Submit("at once", "+79261234567", [](auto& m) { m.flash = true; });
  ASSERT_TRUE(WaitUntilSettled());

  std::map<std::int64_t, Message> rows;
  for (auto& row : Rows()) rows[row.id] = row;
  for (std::int64_t id : {plain, parts, cyrillic, flash}) {
    EXPECT_EQ(rows[id].state, State::kSent) << id << " " << rows[id].error;
    EXPECT_EQ(rows[id].modem, "gsm1");
    EXPECT_EQ(rows[id].attempts, 1);
    EXPECT_TRUE(rows[id].submitting && rows[id].sent && *rows[id].submitting <= *rows[id].sent);
  }
  EXPECT_EQ(rows[plain].references.size(), 1u);
  EXPECT_EQ(rows[parts].references.size(), 2u);
  // The modem's references, in the order of the parts.
  std::vector<std::string> lines = modem("gsm1").Outbox("sms");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], HasSubstr("\"reference\":" + std::to_string(rows[plain].references[0])));
  EXPECT_THAT(lines[2], HasSubstr("\"reference\":" + std::to_string(rows[parts].references[1])));
  const auto joined = modem("gsm1").Outbox("message");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_THAT(joined[0], HasSubstr("\"text\":\"" + longText + "\""));
  EXPECT_THAT(lines[3], HasSubstr("\"text\":\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\""));
  EXPECT_THAT(lines[4], HasSubstr("\"messageClass\":0"));
}

TEST_P(Telmirad, SharesTheQueueBetweenTwoModems) {
  // Each modem takes a while per message, so both have work.
  AddModem("gsm1", {"--network-delay", "150"});
  AddModem("gsm2", {"--network-delay", "150"});
  StartService(Config({"gsm1", "gsm2"}));
  std::set<std::string> texts;
  for (int i = 0; i < 16; ++i) {
    texts.insert("note " + std::to_string(i));
    Submit("note " + std::to_string(i));
  }
  ASSERT_TRUE(WaitUntilSettled());
  std::map<std::string, int> byModem;
  for (const auto& row : Rows()) {
    EXPECT_EQ(row.state, State::kSent) << row.id << " " << row.error;
    ++byModem[row.modem];
  }
  EXPECT_GT(byModem["gsm1"], 0);
  EXPECT_GT(byModem["gsm2"], 0);
  // Every message went once, through the modem its row names.
  std::multiset<std::string> sent;
  for (const char* name : {"gsm1", "gsm2"}) {
    auto got = OutboxTexts(modem(name));
    EXPECT_EQ(static_cast<int>(got.size()), byModem[name]);
    sent.insert(got.begin(), got.end());
  }
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), texts);
  EXPECT_EQ(sent.size(), texts.size());
  // Each modem's report names the network it is registered with, as the modem tells it.
  for (const auto& report : queue_->Modems()) EXPECT_EQ(report.operatorName, "SIMNET");
}

TEST_P(Telmirad, ARefusedMessageFailsWithTheModemsReasonOrIsTriedAgainWhenItWasTemporary) {
  struct Case {
    int code;
    int expectedAttempts;  // of max_attempts 2
  };
  for (const Case c : {Case{21, 1}, Case{42, 2}}) {
    SCOPED_TRACE(c.code);
    const std::string name = "refusing" + std::to_string(c.code);
    AddModem(name, {"--error-on", "PDU", "--error-text", "+CMS ERROR: " + std::to_string(c.code)});
    auto& service = StartService(Config({name}));
    const std::int64_t id = Submit("refused", "+79261234567", [](auto& m) { m.maxAttempts = 2; });
    ASSERT_TRUE(WaitUntilSettled());
    const auto row = queue_->Get(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, State::kFailed);
    EXPECT_EQ(row->errorCode, c.code);
    EXPECT_THAT(row->error, HasSubstr(std::string(CmsErrorMeaning(c.code))));
    EXPECT_EQ(row->attempts, c.expectedAttempts);
    EXPECT_TRUE(OutboxTexts(modem(name)).empty());
    StopService(service);
  }
}

TEST_P(Telmirad, ASilentModemHandsItsMessagesToAnotherOneOfItsGroup) {
  // Commands are counted from 1: ATZ, ATE0, AT+CMGF=0, AT, AT+CSQ, AT+CREG?, AT+COPS?, the
  // inbox's AT+CPMS=, AT+CNMI= and AT+CMGL=4, then the first AT+CMGS= (11) and its PDU (12).
  struct Case {
    int silentFrom;
    bool unknown;  // the PDU went and no answer came: the row is unknown, never sent again
    const char* logged;
  };
  for (const Case c : {Case{11, false, ": failed: AT+CMGS="},
                       Case{12, true, ": failed: the PDU of part 1: no answer"}}) {
    SCOPED_TRACE(c.silentFrom);
    const std::string silent = "silent" + std::to_string(c.silentFrom);
    const std::string other = "other" + std::to_string(c.silentFrom);
    AddModem(silent, {"--silent-from", std::to_string(c.silentFrom)});
    // The other modem is slow to start, so the silent one takes the first message.
    AddModem(other, {"--delay", "250"});
    std::set<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
      ids.insert(Submit("to the group " + std::to_string(i), "+7926",
                        [](auto& m) { m.group = "alerts"; }));
    auto& service = StartService(Config({silent, other}, "", "alerts"));
    ASSERT_TRUE(WaitUntilSettled());
    int unknown = 0;
    for (const auto& row : Rows()) {
      if (!ids.count(row.id)) continue;
      if (row.state == State::kUnknown) {
        ++unknown;
        EXPECT_EQ(row.modem, silent);
        EXPECT_THAT(row.error, HasSubstr("no answer"));
      } else {
        EXPECT_EQ(row.state, State::kSent) << row.error;
        EXPECT_EQ(row.modem, other);
        EXPECT_EQ(row.attempts, 1);
      }
    }
    EXPECT_EQ(unknown, c.unknown ? 1 : 0);
    EXPECT_EQ(OutboxTexts(modem(other)).size(), c.unknown ? 2u : 3u);
    EXPECT_THAT(modem(silent).Commands(), ::testing::Contains(HasSubstr("AT+CMGS=")));
    const std::string log = StopService(service);
    EXPECT_THAT(log, HasSubstr(silent + c.logged));
  }
}

// A modem that answers one command later than the answer limit (twice the limit): the line
// must not take that answer, when it comes, for the answer to a later command. Every row ends as
// the modem saw it: sent once with the reference the modem gave that very message, or unknown
// when its own answer came too late, and never sent twice.
TEST_P(Telmirad, AnAnswerThatComesTooLateIsNeverTakenForTheNextCommands) {
  // Commands are counted as in the case above: the inbox's AT+CMGL=4 (10), the first AT+CMGS=
  // (11) and its PDU (12).
  struct Case {
    int late;
    bool unknown;  // the late answer was the first message's +CMGS: that row is unknown
  };
  for (const Case c : {Case{10, false}, Case{11, false}, Case{12, true}}) {
    SCOPED_TRACE(c.late);
    const std::string name = "late" + std::to_string(c.late);
    AddModem(name, {"--late-at", std::to_string(c.late) + "=4000"});
    std::map<std::int64_t, std::string> texts;
    for (const char* text : {"first", "second", "third"}) {
      const std::string mine = name + " " + text;
      texts[Submit(mine)] = mine;
    }
    auto& service = StartService(Config({name}));
    ASSERT_TRUE(WaitUntilSettled());

    // What the modem accepted: the reference it gave each text.
    std::map<std::string, std::vector<int>> accepted;
    for (const std::string& line : modem(name).Outbox("sms")) {
      const std::string textKey = "\"text\":\"", referenceKey = "\"reference\":";
      const auto text = line.find(textKey) + textKey.size();
      const auto reference = line.find(referenceKey);
      ASSERT_NE(reference, std::string::npos) << line;
      accepted[line.substr(text, line.find('"', text) - text)].push_back(
          std::atoi(line.c_str() + reference + referenceKey.size()));
    }
    int unknown = 0;
    for (const auto& [id, text] : texts) {
      const auto row = queue_->Get(id);
      ASSERT_TRUE(row);
      SCOPED_TRACE(text + ": " + std::string(queue::StateName(row->state)) + " " + row->error);
      ASSERT_EQ(accepted[text].size(), 1u);  // sent once, also the row whose answer came late
      if (row->state == State::kUnknown) {
        ++unknown;
        EXPECT_TRUE(row->references.empty());
        EXPECT_THAT(row->error, HasSubstr("no answer"));
      } else {
        ASSERT_EQ(row->state, State::kSent);
        EXPECT_EQ(row->references, accepted[text]);
      }
    }
    EXPECT_EQ(unknown, c.unknown ? 1 : 0);
    if (c.unknown) {
      EXPECT_EQ(queue_->Get(texts.begin()->first)->state, State::kUnknown);
    }
    // Nothing was refused on an answer that was not its own (the AT+CMGS= of the next message
    // given up on the late "OK" of the command before it): the modem failed only for want of
    // an answer.
    std::istringstream log(StopService(service));
    for (std::string line; std::getline(log, line);) {
      if (line.find(": failed: ") != std::string::npos) {
        EXPECT_THAT(line, HasSubstr("no answer"));
      }
    }
  }
}

TEST_P(Telmirad, AKilledServiceLosesAndDoublesNothingWhileAnotherKeepsSending) {
  for (const char* name : {"a1", "a2", "b1", "b2"}) AddModem(name, {"--network-delay", "20"});
  constexpr int kMessages = 300;
  std::vector<std::string> texts;
  std::vector<queue::NewMessage> batch;
  for (int i = 0; i < kMessages; ++i) {
    queue::NewMessage message;
    message.recipient = "+79261234567";
    message.text = "msg " + std::to_string(1000 + i);
    texts.push_back(message.text);
    batch.push_back(message);
  }
  queue_->Submit(batch);
  // An answer limit of 8 s, not the quick 2 s: this case is about a killed service, and on a
  // loaded machine a 2 s limit makes a modem look silent, which leaves a row of the survivor
  // unknown (late answers themselves are the case above).
  auto patient = [&](const std::vector<std::string>& names) {
    std::string text = Config(names);
    text.replace(text.find("ANSWERTIMEOUT=2"), 15, "ANSWERTIMEOUT=8");
    return text;
  };
  auto& doomed = StartService(patient({"a1", "a2"}));
  StartService(patient({"b1", "b2"}));
  // Kill the first in the middle of the run, with messages of its own in flight.
  ASSERT_TRUE(WaitFor([&] { return queue_->CountByState()[State::kSent] >= kMessages / 4; }));
  StopService(doomed, SIGKILL);
  ASSERT_TRUE(WaitUntilSettled(seconds(120)));

  std::map<std::string, int> times;
  for (const char* name : {"a1", "a2", "b1", "b2"}) {
    for (const auto& text : OutboxTexts(modem(name))) ++times[text];
  }
  int unknown = 0;
  for (const auto& row : Rows()) {
    ASSERT_TRUE(row.state == State::kSent || row.state == State::kUnknown)
        << row.id << " " << queue::StateName(row.state) << " " << row.error;
    if (row.state == State::kSent) {
      EXPECT_EQ(times[row.text], 1) << row.text;
    } else {
      ++unknown;
      EXPECT_LE(times[row.text], 1) << row.text;
    }
  }
  EXPECT_LE(unknown, 2);  // at most the one each of its modems was sending
  for (const auto& [text, count] : times) EXPECT_EQ(count, 1) << text;
}

TEST_P(Telmirad, StopsAfterTheMessageInProgressAndReloadsItsModemsOnHangUp) {
  AddModem("slow", {"--network-delay", "1500"});
  AddModem("added");
  const std::string slow =
      Config({}) + "[MODEM slow]\nPORT=" + modem("slow").device() + "\nGROUP=slow\n";
  auto& service = StartService(slow);
  ASSERT_TRUE(WaitUntilReady("slow"));
  auto inGroup = [](const char* group) {
    return [group](queue::NewMessage& m) { m.group = group; };
  };
  const std::int64_t first = Submit("in the reload", "+79261234567", inGroup("slow"));
  ASSERT_TRUE(modem("slow").WaitForTranscript("<- PDU"));

  // A reload that adds a modem leaves the one in its dialogue alone.
  testing::WriteFile(rig_->ConfigPath(0),
                     slow + "[MODEM added]\nPORT=" + modem("added").device() + "\nGROUP=fast\n");
  service.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntilReady("added"));
  const std::int64_t second = Submit("after the reload", "+79261234567", inGroup("fast"));
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(second)->state == State::kSent; }));
  EXPECT_EQ(queue_->Get(second)->modem, "added");
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(first)->state == State::kSent; }));

  // The stop comes while the slow modem waits for the network: that message is finished first.
  const std::int64_t third = Submit("in the stop", "+79261234567", inGroup("slow"));
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(third)->state == State::kSubmitting; }));
  const std::string log = StopService(service);
  EXPECT_THAT(log, HasSubstr("reloaded: 0 modem(s) stopped, 1 started, 2 running"));
  EXPECT_EQ(queue_->Get(third)->state, State::kSent);
  EXPECT_EQ(OutboxTexts(modem("slow")), (std::vector<std::string>{"in the reload", "in the stop"}));
  for (const auto& report : queue_->Modems()) EXPECT_EQ(report.state, "stopped") << report.name;
}

TEST_P(Telmirad, UsesAModemAgainThatCameBackAtTheSamePath) {
  const auto link = dir_ / "by-id-modem";
  auto& before = AddModem("before");
  std::filesystem::create_symlink(before.device(), link);
  std::string config = Config({});
  config += "[MODEM usb]\nPORT=" + link.string() + "\n";
  auto& service = StartService(config);
  ASSERT_TRUE(WaitUntilReady("usb"));
  const std::int64_t first = Submit("before unplugging");
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(first)->state == State::kSent; }));

  // Unplugged: the link goes first, as udev removes it, and then the device. A link left pointing
  // at the freed pseudo-terminal would lead the service's next opening to whichever test's modem
  // the system gives that number next. Plugged in again, the same path leads to a new one.
  std::filesystem::remove(link);
  before.Stop();
  auto& after = AddModem("after");
  std::filesystem::create_symlink(after.device(), link);
  const std::int64_t second = Submit("after plugging in");
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(second)->state == State::kSent; }));
  EXPECT_EQ(OutboxTexts(after), std::vector<std::string>{"after plugging in"});
  EXPECT_EQ(queue_->Get(second)->modem, "usb");
  StopService(service);
}

// What the modem received reaches the inbox as written, once, and a report its row.
TEST_P(Telmirad, ReadsReceivedMessagesIntoTheInboxAndReportsOntoTheirRows) {
  std::string cyrillic;
  for (int i = 0; i < 4; ++i) cyrillic += "Съешь же ещё этих мягких французских булок. ";
  AddModem("m1", {"--incoming", "+79161112233", cyrillic, "--incoming-parts", "3,1,2",
                  "--report-delay", "0", "--report-status", "2=expired"});
  StartService(Config({"m1"}));
  ASSERT_TRUE(WaitFor([&] { return queue_->Inbox(std::nullopt, 10).size() == 1; }));
  const auto inbox = queue_->Inbox(std::nullopt, 10);
  EXPECT_EQ(inbox[0].text, cyrillic);
  EXPECT_EQ(inbox[0].sender, "+79161112233");
  EXPECT_EQ(inbox[0].modem, "m1");
  EXPECT_EQ(inbox[0].parts, 3);
  EXPECT_TRUE(inbox[0].complete);

  // One message arriving while the service runs, and two asking for reports.
  ASSERT_TRUE(modem("m1").Control("incoming +79161112233 и ещё одно"));
  const auto delivered =
      Submit("report me", "+79261234567", [](queue::NewMessage& m) { m.report = true; });
  const auto expired =
      Submit(std::string(200, 'e'), "+79261234567", [](queue::NewMessage& m) { m.report = true; });
  ASSERT_TRUE(WaitFor([&] {
    return queue_->Get(delivered)->reportState == "delivered" &&
           queue_->Get(expired)->reportState == "failed" &&
           queue_->Inbox(std::nullopt, 10).size() == 2;
  }));
  EXPECT_EQ(queue_->Inbox(std::nullopt, 10)[0].text, "и ещё одно");
  EXPECT_EQ(queue_->Get(expired)->reportStatus, 0x46);
}

// REPORT=yes asks for a report on every message, also on rows that did not ask for one.
TEST_P(Telmirad, AsksForAReportOnEveryMessageWhenTheServiceSaysSo) {
  AddModem("m1", {"--report-delay", "0"});
  StartService(Config({"m1"}, "REPORT=yes\nINBOXPOLL=1\n"));
  const auto id = Submit("no report asked");
  ASSERT_TRUE(WaitFor([&] { return queue_->Get(id)->reportState == "delivered"; }));
}

// HOOK= runs its command for a received message, with the message in its environment.
TEST_P(Telmirad, RunsTheHookForAReceivedMessage) {
  AddModem("m1", {"--incoming", "+79161112233", "hello hook"});
  const auto out = dir_ / "hook.out";
  const auto script = dir_ / "hook.sh";
  testing::WriteFile(script,
                     "#!/bin/sh\necho \"$1 $TELMIRA_EVENT $TELMIRA_FROM $TELMIRA_TEXT\" >> '" +
                         out.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  StartService(Config({"m1"}, "HOOK=" + script.string() + " word\nINBOXPOLL=1\n"));
  ASSERT_TRUE(WaitFor([&] { return testing::ReadFile(out).find('\n') != std::string::npos; }));
  EXPECT_EQ(testing::ReadFile(out), "word received +79161112233 hello hook\n");
}

TEST_P(Telmirad, TakesMessagesThroughItsHttpApi) {
  AddModem("gsm1");
  const std::string token = rig_->AddToken("app", "both");
  const int port = rig_->StartServiceWithApi(Config({"gsm1"}));
  ASSERT_GT(port, 0);

  EXPECT_EQ(testing::HttpRequest(port, "GET", "/v1/messages/1").status, 401);
  const auto posted =
      testing::HttpRequest(port, "POST", "/v1/messages", {testing::Bearer(token)},
                           R"({"messages":[{"to":"+79261234567","text":"over http"}]})");
  ASSERT_EQ(posted.status, 202) << posted.body;
  const auto open = posted.body.find('[');
  ASSERT_NE(open, std::string::npos) << posted.body;
  const std::string id = std::to_string(std::atoll(posted.body.c_str() + open + 1));
  ASSERT_TRUE(WaitUntilSettled());
  EXPECT_THAT(OutboxTexts(modem("gsm1")), ::testing::ElementsAre("over http"));
  const auto got =
      testing::HttpRequest(port, "GET", "/v1/messages/" + id, {testing::Bearer(token)});
  EXPECT_EQ(got.status, 200);
  EXPECT_THAT(got.body, HasSubstr(R"("state":"sent")"));
  EXPECT_THAT(StopService(rig_->service(0)), HasSubstr("HTTP: stopped"));
}

// The [SERVICE] keys start the API too; SIGHUP with another token file restarts the listener.
TEST_P(Telmirad, RestartsItsHttpListenerWhenAReloadChangesIt) {
  AddModem("gsm1");
  const std::string first = (dir_ / "first-tokens").string();
  const std::string second = (dir_ / "second-tokens").string();
  const std::string oldToken = rig_->AddToken("app", "both", first);
  const std::string newToken = rig_->AddToken("app", "both", second);
  BackgroundProcess& service =
      StartService(Config({"gsm1"}, "HTTP=127.0.0.1:0\nTOKENS=" + first + "\n"));
  const int port = ListeningPort(service);
  ASSERT_GT(port, 0);
  EXPECT_EQ(testing::HttpRequest(port, "GET", "/v1/whoami", {testing::Bearer(oldToken)}).status,
            200);

  testing::WriteFile(rig_->ConfigPath(0),
                     Config({"gsm1"}, "HTTP=127.0.0.1:0\nTOKENS=" + second + "\n"));
  service.Signal(SIGHUP);
  ASSERT_THAT(service.WaitForError("HTTP: stopped", seconds(30)), HasSubstr("HTTP: stopped"));
  const int again = ListeningPort(service, 2);
  ASSERT_GT(again, 0);
  EXPECT_EQ(testing::HttpRequest(again, "GET", "/v1/whoami", {testing::Bearer(newToken)}).status,
            200);
  EXPECT_EQ(testing::HttpRequest(again, "GET", "/v1/whoami", {testing::Bearer(oldToken)}).status,
            401);
}

// Settings the service refuses at its start: it ends with 1 and says why.
TEST_P(Telmirad, RefusesHttpSettingsItCannotServe) {
  AddModem("gsm1");
  const auto path = dir_ / "telmirad.conf";
  testing::WriteFile(path, Config({"gsm1"}));
  const std::string missing = (dir_ / "none.pem").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--http", "0.0.0.0:0"},
      {"--http", "127.0.0.1:0", "--tls-cert", missing, "--tls-key", missing},
      {"--http", "127.0.0.1:0", "--tls-cert", missing},
      {"--http", "not-a-port"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args = {"--config", path.string(), "--tokens",
                                     (dir_ / "api-tokens").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = testing::RunProcess(BuiltProgram("telmirad"), args);
    EXPECT_EQ(result.exitCode, 1) << extra[1] << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr("HTTP: ")) << extra[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Telmirad,
                         ::testing::Values(Engine{"SQLite", false}, Engine{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telmira

namespace telmira {
namespace {

// The database server restarts in the middle of a run: the workers make their connections again
// and every message goes exactly once.
TEST(TelmiradOnPostgreSQL, GoesOnAfterTheServerRestartedInTheMiddleOfARun) {
  testing::PostgresCluster cluster;  // its own: the shared one stays up for the other tests
  const std::string url = cluster.CreateDatabase();
  TempDir dir;
  std::vector<std::unique_ptr<ModemsimProcess>> modems;
  std::string config = "[SERVICE]\nQUEUE=" + url +
                       "\nANSWERTIMEOUT=2\nRESTFIRST=1\nRESTLONGEST=2\nPOLL=1\nLEASE=5\n";
  for (const char* name : {"m1", "m2"}) {
    std::filesystem::create_directories(dir / name);
    modems.push_back(std::make_unique<ModemsimProcess>(
        dir / name, std::vector<std::string>{"--network-delay", "50"}));
    config += std::string("[MODEM ") + name + "]\nPORT=" + modems.back()->device() + "\n";
  }
  testing::WriteFile(dir / "telmirad.conf", config);
  auto queue = queue::OpenQueue(url);
  std::vector<queue::NewMessage> batch(80);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].recipient = "+79261234567";
    batch[i].text = "restart " + std::to_string(i);
  }
  queue->Submit(batch);
  BackgroundProcess service(BuiltProgram("telmirad"),
                            {"--config", (dir / "telmirad.conf").string()});
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + seconds(90);
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (done()) return true;
      } catch (const queue::QueueError&) {
        // The test's own connection is made again at its next call.
      }
      service.WaitForOutput("\x01never", milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return queue->CountByState()[State::kSent] >= 10; }));
  EXPECT_LT(queue->CountByState()[State::kSent], 60);  // well inside the run
  cluster.Stop();
  std::this_thread::sleep_for(seconds(1));  // the server is down for a while, not a blink
  cluster.Start();
  ASSERT_TRUE(waitFor([&] { return queue->CountByState()[State::kSent] == 80; }));
  std::map<std::string, int> times;
  for (const auto& modem : modems) {
    for (const auto& text : OutboxTexts(*modem)) ++times[text];
  }
  EXPECT_EQ(times.size(), 80u);
  for (const auto& [text, count] : times) EXPECT_EQ(count, 1) << text;
  service.Signal(SIGTERM);
  const auto result = service.Wait(seconds(30));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  for (auto& modem : modems) modem->Stop();
}

}  // namespace
}  // namespace telmira
