// The HTTP service as telmirad runs it: the API over the real queue (SQLite in a temporary
// folder) and the token file, the refusals of its settings, and TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "http/http_service.h"
#include "http/queue_over_queue.h"
#include "queue/OpenQueue.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace telmira::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Stands in for the service's monotonic clock: steady time doesn't jump when the system clock is
// set.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Leaves tokenFile at its default, which the fixture's Start() replaces with the file in the
// temporary folder.
http::HttpSettings Settings(const std::string& listen, const std::string& certificate = {},
                            const std::string& key = {}) {
  http::HttpSettings settings;
  settings.listen = listen;
  settings.tlsCertificate = certificate;
  settings.tlsKey = key;
  return settings;
}

// Tests add tokens with AddToken(), build a queue access of their own and pass it to Start(). The
// service, the token file and the queue database all belong to one test, so nothing carries over
// to the next.
class HttpServiceTest : public ::testing::Test {
 protected:
  // A token of those rights in the service's token file.
  std::string AddToken(const std::string& name, const std::string& rights) {
    std::string out, err;
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(http::RunTokenCommand({"add", name, rights}, *files, tokenFile, 1798000000, out, err),
              0)
        << err;
    // The command prints the token and a line end, which is cut off here. If nothing was printed,
    // size() - 1 wraps round and substr still gives an empty string.
    return out.substr(0, out.size() - 1);
  }

  // Gives nullopt on success and the reason on failure. The parts are built anew on each call
  // because they are moved into the service, so a test may call this again after a refusal.
  std::optional<std::string> Start(http::HttpSettings settings, http::QueueAccess& access) {
    http::HttpService::Parts parts;
    parts.server = platform::MakeHttpServer();
    parts.files = files.get();
    parts.monotonicMs = SteadyMs;
    parts.log = [this](const std::string& line) { logged += line + "\n"; };
    // Only the default path is replaced; a test that names its own token file keeps it.
    if (settings.tokenFile == http::kDefaultTokenFile) settings.tokenFile = tokenFile;
    return service.Start(settings, access, std::move(parts));
  }

  // Must stay ahead of tokenFile and queueUrl: members are initialised in the order of
  // declaration, and both paths are made from it.
  TempDir dir;
  std::string tokenFile = (dir / "api-tokens").string();
  std::string queueUrl = "sqlite:" + (dir / "queue.db").string();
  // Declared before the service, which gets a raw pointer to it, so that it is destroyed after the
  // service.
  std::unique_ptr<platform::PrivateFiles> files = platform::MakePrivateFiles();
  http::HttpService service;
  std::string logged;
};

TEST_F(HttpServiceTest, ApiOverTheRealQueue) {
  const std::string token = AddToken("app", "both");
  http::QueueAccessOverQueue access([this] { return queue::OpenQueue(queueUrl); });
  // Port 0 lets the system choose a free port; service.Port() then tells which.
  ASSERT_EQ(Start(Settings("127.0.0.1:0"), access), std::nullopt);
  EXPECT_THAT(logged, HasSubstr("HTTP: listening on http://127.0.0.1:"));
  const int port = service.Port();
  const std::string auth = Bearer(token);

  HttpAnswer posted = HttpRequest(
      port, "POST", "/v1/messages", {auth},
      R"({"messages":[{"to":"+79261234567","text":"one","flash":true,"group":"alerts"},)"
      R"({"to":["+79261234568","+79261234569"],"text":"two","not_before":"2030-01-01T00:00:00Z"}]})");
  ASSERT_EQ(posted.status, 202) << posted.body;
  const std::vector<std::int64_t> ids = json::parse(posted.body)["ids"];
  // One recipient in the first message and two in the second make three rows: ids[0] is the first
  // message, ids[1] and ids[2] are the second.
  ASSERT_EQ(ids.size(), 3u);

  // The rows as the queue holds them, and as the API shows them.
  auto q = queue::OpenQueue(queueUrl);
  const auto first = q->Get(ids[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->recipient, "+79261234567");
  EXPECT_TRUE(first->flash);
  EXPECT_EQ(first->group, "alerts");
  EXPECT_EQ(first->source, "http");
  // 2030-01-01T00:00:00Z is 1,893,456,000 s after the epoch; the queue keeps it in milliseconds.
  EXPECT_EQ(q->Get(ids[2])->notBefore, 1'893'456'000'000);

  // A worker sends the first one; the API follows.
  const auto claimed = q->Claim({"host/1/gsm1", "gsm1", {"alerts"}, std::chrono::seconds(60), 1});
  ASSERT_EQ(claimed.size(), 1u);
  // The steps follow the worker's order, claim, submitting, sent, under the same worker name
  // throughout. The 17 comes back below as the message's reference.
  ASSERT_TRUE(q->MarkSubmitting(ids[0], "host/1/gsm1"));
  ASSERT_TRUE(q->MarkSent(ids[0], "host/1/gsm1", {17}));
  queue::ModemReport modem;
  modem.name = "gsm1";
  modem.device = "/dev/ttyUSB0";
  modem.state = "ready";
  modem.signal = 20;
  modem.operatorName = "MegaNet";
  // The test puts no sent count in this report, so the 1 shown later by the API has to come from
  // the message marked sent above.
  q->ReportModem(modem);
  queue::InboxMessage received;
  received.sender = "+79990001122";
  received.text = "hello back";
  received.modem = "gsm1";
  q->StoreInbox(received);

  HttpAnswer one = HttpRequest(port, "GET", "/v1/messages/" + std::to_string(ids[0]), {auth});
  ASSERT_EQ(one.status, 200);
  const json sent = json::parse(one.body);
  EXPECT_EQ(sent["state"], "sent");
  EXPECT_EQ(sent["modem"], "gsm1");
  EXPECT_EQ(sent["references"], json::array({17}));

  const json listed =
      json::parse(HttpRequest(port, "GET", "/v1/messages?state=queued", {auth}).body);
  ASSERT_EQ(listed["messages"].size(), 2u);
  EXPECT_EQ(listed["messages"][0]["id"], ids[2]);  // newest first

  const json modems = json::parse(HttpRequest(port, "GET", "/v1/modems", {auth}).body);
  ASSERT_EQ(modems["modems"].size(), 1u);
  EXPECT_EQ(modems["modems"][0]["sent"], 1);
  EXPECT_EQ(modems["modems"][0]["sent_today"], 1);
  EXPECT_EQ(modems["modems"][0]["operator"], "MegaNet");

  const json inbox = json::parse(HttpRequest(port, "GET", "/v1/inbox", {auth}).body);
  ASSERT_EQ(inbox["messages"].size(), 1u);
  EXPECT_EQ(inbox["messages"][0]["text"], "hello back");

  // Cancelling ids[1] leaves one row queued (ids[2]), one cancelled and one sent, which the
  // metrics below must match.
  EXPECT_EQ(HttpRequest(port, "DELETE", "/v1/messages/" + std::to_string(ids[1]), {auth}).body,
            R"({"id":)" + std::to_string(ids[1]) + R"(,"state":"cancelled"})");
  // A message already sent can't be cancelled; the refusal names the state it is in.
  HttpAnswer late = HttpRequest(port, "DELETE", "/v1/messages/" + std::to_string(ids[0]), {auth});
  EXPECT_EQ(late.status, 409);
  EXPECT_THAT(late.body, HasSubstr(R"("state":"sent")"));

  const std::string metrics = HttpRequest(port, "GET", "/metrics", {auth}).body;
  EXPECT_THAT(metrics, HasSubstr("telmira_queue_messages{state=\"queued\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("telmira_queue_messages{state=\"cancelled\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("telmira_modem_sent_total{modem=\"gsm1\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("telmira_modem_signal_quality{modem=\"gsm1\"} 20\n"));

  // A revoked token is refused within a second or so, without a restart.
  std::string out, err;
  // The command changes only the token file. The running service isn't told and has to notice by
  // itself.
  ASSERT_EQ(http::RunTokenCommand({"revoke", "app"}, *files, tokenFile, 0, out, err), 0);
  int status = 200;
  // Up to 100 tries with 50 ms between them, about 5 s. Any status but 200 ends the loop, so the
  // check after it still has to pin down 401.
  for (int i = 0; i < 100 && status == 200; ++i) {
    status = HttpRequest(port, "GET", "/healthz", {auth}).status;
    if (status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 401);
}

TEST_F(HttpServiceTest, QueueThatCannotBeReachedGives503) {
  const std::string token = AddToken("app", "both");
  http::QueueAccessOverQueue access([]() -> std::unique_ptr<queue::Queue> {
    throw queue::QueueError(queue::QueueError::Kind::kUnavailable, "connection refused");
  });
  // Start must succeed although the queue can't be opened: the failure belongs to the request,
  // which gets 503 with the queue's own message.
  ASSERT_EQ(Start(Settings("127.0.0.1:0"), access), std::nullopt);
  const HttpAnswer answer = HttpRequest(service.Port(), "POST", "/v1/messages", {Bearer(token)},
                                        R"({"to":"+1","text":"x"})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_THAT(answer.body, HasSubstr("connection refused"));
}

TEST_F(HttpServiceTest, SettingsThatAreRefused) {
  http::QueueAccessOverQueue access([this] { return queue::OpenQueue(queueUrl); });
  struct Row {
    http::HttpSettings settings;
    const char* error;
  };
  // The first two rows are wildcard addresses without TLS, the third a name where a number is
  // needed. The last two fail on TLS: first the key is missing, then both are given but the
  // certificate's file doesn't exist.
  const Row rows[] = {
      {Settings("0.0.0.0:8080"), "refusing to serve plain HTTP on 0.0.0.0"},
      {Settings("[::]:8080"), "refusing to serve plain HTTP on ::"},
      {Settings("localhost:8080"), "not a numeric IPv4 address"},
      {Settings("127.0.0.1:0", "/nonexistent/cert.pem"),
       "TLS needs both a certificate and its key"},
      {Settings("127.0.0.1:0", "/nonexistent/cert.pem", "/nonexistent/key.pem"),
       "HTTP: TLS certificate /nonexistent/cert.pem"},
  };
  for (const Row& row : rows) {
    // The same service is started again for each row, so a refused start must leave it ready for
    // another, with no port open.
    const auto error = Start(row.settings, access);
    ASSERT_TRUE(error) << row.settings.listen;
    EXPECT_THAT(*error, HasSubstr(row.error));
    EXPECT_EQ(service.Port(), 0);
  }
  // A token file others may read is refused at start, with the reason.
  AddToken("app", "read");
  ::chmod(tokenFile.c_str(), 0644);
  // The same settings start well in the tests above, so the file's mode is the only thing left to
  // refuse.
  const auto error = Start(Settings("127.0.0.1:0"), access);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("API tokens: "));
  EXPECT_THAT(*error, HasSubstr("chmod 600"));
}

TEST_F(HttpServiceTest, TlsWithTheGivenCertificate) {
  const std::string token = AddToken("app", "read");
  // A self-signed certificate for one day. -nodes leaves the key without a passphrase, since
  // nobody is there to type one.
  const ProcessResult made = RunProcess(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "key.pem").string(),
       "-out", (dir / "cert.pem").string(), "-subj", "/CN=127.0.0.1", "-days", "1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  http::QueueAccessOverQueue access([this] { return queue::OpenQueue(queueUrl); });
  ASSERT_EQ(Start(Settings("127.0.0.1:0", (dir / "cert.pem").string(), (dir / "key.pem").string()),
                  access),
            std::nullopt);
  EXPECT_THAT(logged, HasSubstr("HTTP: listening on https://127.0.0.1:"));

  httplib::SSLClient client("127.0.0.1", service.Port());
  // No authority vouches for a self-signed certificate, so verification would fail before the
  // request is sent.
  client.enable_server_certificate_verification(false);
  const auto answer = client.Get("/healthz", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"status":"ok"})");
  // Plain HTTP on the TLS port gets no answer.
  EXPECT_EQ(HttpRequest(service.Port(), "GET", "/healthz", {Bearer(token)}).status, 0);
}

}  // namespace
}  // namespace telmira::testing
