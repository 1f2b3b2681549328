// The API as a table of requests and answers over real HTTP on 127.0.0.1: every endpoint, its
// errors, every token right, batches and the sendsms form. The table runs against the API over a
// queue of the tests' own and against telmirad running with two modemsim modems behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/http/api_server.h"
#include "tests/support/http_client.h"
#if TELMIRA_TEST_TELMIRAD
#include "tests/http/telmirad_server.h"
#endif

namespace telmira::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

enum class Who { kNone, kBad, kRevoked, kSend, kRead, kBoth };

struct Case {
  const char* name;
  const char* method;
  const char* target;  // {send} {read} {both} stand for the tokens' texts
  Who who;
  const char* body;
  int status;
  const char* contains;
  const char* lacks = nullptr;
  // What telmirad's answer holds in place of `contains`, where its simulated modems differ from
  // the ones the tests' own queue reports.
  const char* onTelmirad = nullptr;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The queue every case starts from: #1 queued, #2 sent on gsm1, two modems, one message received.
void Fill(ApiServer& server) {
  server.queue.Submit({{"+79261234567", "first", false, false, "", 0, std::nullopt},
                       {"+79261234568", "second", false, false, "", 0, std::nullopt}});
  server.queue.SetState(2, "sent");
  http::ModemRecord gsm1{"gsm1", "/dev/ttyUSB0", "", "ready", "MegaNet", 21, 5, 40, 1, 30, "", {}};
  http::ModemRecord gsm2{
      "gsm2",           "/dev/ttyUSB1",         "b", "resting", "", 99, 0, 0, 0, 0,
      "+CMS ERROR: 38", server.queue.Now() - 90};
  server.queue.SetModems({gsm1, gsm2});
  server.queue.AddInbox({0, "+79990001122", "hello back", "gsm1", server.queue.Now()});
}

const Case kCases[] = {
    // The page's own files need no token; everything else does.
    {"Page", "GET", "/", Who::kNone, "", 200, "<title>telmirad</title>"},
    {"PageScript", "GET", "/status.js", Who::kNone, "", 200, "'use strict'"},
    {"NoToken", "GET", "/v1/modems", Who::kNone, "", 401, "a valid API token is needed", "gsm1"},
    {"BadToken", "GET", "/v1/modems", Who::kBad, "", 401, "a valid API token", "gsm1"},
    {"RevokedToken", "GET", "/v1/modems", Who::kRevoked, "", 401, "a valid API token", "gsm1"},
    {"HealthNeedsToken", "GET", "/healthz", Who::kNone, "", 401, "token"},
    {"MetricsNeedToken", "GET", "/metrics", Who::kNone, "", 401, "token", "telmira_"},
    {"PostNeedsToken", "POST", "/v1/messages", Who::kNone, R"({"to":"+1","text":"x"})", 401,
     "token"},
    // Rights.
    {"ReadMayNotSend", "POST", "/v1/messages", Who::kRead, R"({"to":"+1","text":"x"})", 403,
     "this token may not send"},
    {"SendMayNotRead", "GET", "/v1/modems", Who::kSend, "", 403, "this token may not read", "gsm1"},
    {"SendMayNotList", "GET", "/v1/messages", Who::kSend, "", 403, "may not read", "first"},
    {"ReadMayNotCancel", "DELETE", "/v1/messages/1", Who::kRead, "", 403, "may not send"},
    {"BothMayRead", "GET", "/v1/modems", Who::kBoth, "", 200, R"("name":"gsm1")"},
    {"WhoAmI", "GET", "/v1/whoami", Who::kBoth, "", 200, R"({"name":"operator","rights":"both"})"},
    // Sending.
    {"PostOne", "POST", "/v1/messages", Who::kSend, R"({"to":"+79260000001","text":"hi"})", 202,
     R"({"ids":[3]})"},
    {"PostManyRecipients", "POST", "/v1/messages", Who::kSend,
     R"({"to":["+79260000001","89260000002"],"text":"hi","flash":true})", 202, R"({"ids":[3,4]})"},
    {"PostBatch", "POST", "/v1/messages", Who::kBoth,
     R"({"messages":[{"to":"+1","text":"a"},{"to":["+2","+3"],"text":"b","report":true}]})", 202,
     R"({"ids":[3,4,5]})"},
    {"MalformedJson", "POST", "/v1/messages", Who::kSend, R"({"to":"+1","text":)", 400,
     R"("field":"body")"},
    {"NotAnObject", "POST", "/v1/messages", Who::kSend, R"(["+1","x"])", 400,
     R"({"error":"not an object","field":"body"})"},
    {"EmptyBody", "POST", "/v1/messages", Who::kSend, "", 400, "malformed JSON"},
    {"MissingText", "POST", "/v1/messages", Who::kSend, R"({"to":"+1"})", 400,
     R"({"error":"missing","field":"text"})"},
    {"TextNotString", "POST", "/v1/messages", Who::kSend, R"({"to":"+1","text":5})", 400,
     R"("field":"text")"},
    {"BadNumberInList", "POST", "/v1/messages", Who::kSend, R"({"to":["+1","12a"],"text":"x"})",
     400, R"("field":"to[1]")"},
    {"EmptyRecipientList", "POST", "/v1/messages", Who::kSend, R"({"to":[],"text":"x"})", 400,
     R"("field":"to")"},
    {"UnknownField", "POST", "/v1/messages", Who::kSend, R"({"to":"+1","text":"x","colour":1})",
     400, R"({"error":"unknown field","field":"colour"})"},
    {"FlashNotBoolean", "POST", "/v1/messages", Who::kSend, R"({"to":"+1","text":"x","flash":1})",
     400, R"("field":"flash")"},
    {"BadGroup", "POST", "/v1/messages", Who::kSend, R"({"to":"+1","text":"x","group":"a b"})", 400,
     R"("field":"group")"},
    {"BadNotBefore", "POST", "/v1/messages", Who::kSend,
     R"({"to":"+1","text":"x","not_before":"2026-02-30T00:00:00Z"})", 400,
     R"("field":"not_before")"},
    {"BadBatchItem", "POST", "/v1/messages", Who::kSend,
     R"({"messages":[{"to":"+1","text":"a"},{"to":"x","text":"b"}]})", 400,
     R"("field":"messages[1].to")"},
    {"BatchWithOtherFields", "POST", "/v1/messages", Who::kSend,
     R"({"messages":[{"to":"+1","text":"a"}],"text":"b"})", 400, "nothing beside its messages"},
    {"TooLongText", "POST", "/v1/messages", Who::kSend, nullptr, 400, "longer than 4000 bytes"},
    // Reading.
    {"GetOne", "GET", "/v1/messages/1", Who::kRead, "", 200, R"("state":"queued")"},
    {"GetSent", "GET", "/v1/messages/2", Who::kRead, "", 200, R"("modem":"gsm1")"},
    {"GetMissing", "GET", "/v1/messages/99", Who::kRead, "", 404,
     R"({"error":"no such message","field":"id"})"},
    {"GetBadId", "GET", "/v1/messages/1x", Who::kRead, "", 400, R"("field":"id")"},
    {"ListAll", "GET", "/v1/messages", Who::kRead, "", 200, R"("text":"first")"},
    {"ListByState", "GET", "/v1/messages?state=sent", Who::kRead, "", 200, R"("text":"second")",
     R"("text":"first")"},
    {"ListBadState", "GET", "/v1/messages?state=lost", Who::kRead, "", 400, R"("field":"state")"},
    {"ListSinceFuture", "GET", "/v1/messages?since=2030-01-01T00:00:00Z", Who::kRead, "", 200,
     R"({"messages":[]})"},
    {"ListBadSince", "GET", "/v1/messages?since=yesterday", Who::kRead, "", 400,
     R"("field":"since")"},
    {"ListBadLimit", "GET", "/v1/messages?limit=0", Who::kRead, "", 400, R"("field":"limit")"},
    {"BrokenEscape", "GET", "/v1/messages?state=%zz", Who::kRead, "", 400, "broken percent escape"},
    {"Inbox", "GET", "/v1/inbox", Who::kRead, "", 200, R"("from":"+79990001122")"},
    {"InboxSinceFuture", "GET", "/v1/inbox?since=2030-01-01T00:00:00Z", Who::kRead, "", 200,
     R"({"messages":[]})"},
    {"InboxBadSince", "GET", "/v1/inbox?since=x", Who::kRead, "", 400, R"("field":"since")"},
    {"Modems", "GET", "/v1/modems", Who::kRead, "", 200, R"("signal":null)", nullptr,
     R"("signal":20,"state":"ready")"},
    {"QueueCounts", "GET", "/v1/queue", Who::kRead, "", 200, R"("queued":1)"},
    {"Health", "GET", "/healthz", Who::kRead, "", 200, R"({"status":"ok"})"},
    {"Metrics", "GET", "/metrics", Who::kRead, "", 200, "telmira_queue_messages{state=\"sent\"} 1"},
    {"NoSuchPath", "GET", "/v2/messages", Who::kRead, "", 404, "no such resource"},
    {"WrongMethod", "PUT", "/v1/messages", Who::kRead, "", 405, "method not allowed"},
    // Cancelling.
    {"CancelQueued", "DELETE", "/v1/messages/1", Who::kSend, "", 200,
     R"({"id":1,"state":"cancelled"})"},
    {"CancelSent", "DELETE", "/v1/messages/2", Who::kSend, "", 409, R"("state":"sent")"},
    {"CancelMissing", "DELETE", "/v1/messages/99", Who::kSend, "", 404, "no such message"},
    // The sendsms form: the token is the password of the user named as the token.
    {"SendsmsForm", "GET",
     "/cgi-bin/sendsms?username=sender&password={send}&to=%2B79261110000&text=Hi+there", Who::kNone,
     "", 202, "0: Accepted for delivery"},
    {"SendsmsManyReceivers", "GET",
     "/cgi-bin/sendsms?username=operator&password={both}&to=%2B791+%2B792&text=x", Who::kNone, "",
     202, "Accepted"},
    {"SendsmsWrongPassword", "GET", "/cgi-bin/sendsms?username=sender&password=secret&to=1&text=x",
     Who::kNone, "", 401, "Authorization failed for sendsms"},
    {"SendsmsOtherUsersToken", "GET",
     "/cgi-bin/sendsms?username=reader&password={send}&to=1&text=x", Who::kNone, "", 401,
     "Authorization failed"},
    {"SendsmsReadToken", "GET", "/cgi-bin/sendsms?username=reader&password={read}&to=1&text=x",
     Who::kNone, "", 403, "Authorization failed"},
    {"SendsmsNoReceiver", "GET", "/cgi-bin/sendsms?username=sender&password={send}&text=x",
     Who::kNone, "", 400, "Missing receiver number, rejected"},
    {"SendsmsBadReceiver", "GET", "/cgi-bin/sendsms?username=sender&password={send}&to=12ab&text=x",
     Who::kNone, "", 400, "Invalid receiver number, rejected"},
    {"SendsmsNoText", "GET", "/cgi-bin/sendsms?username=sender&password={send}&to=1", Who::kNone,
     "", 400, "Missing text, rejected"},
    {"SendsmsNotUtf8", "GET", "/cgi-bin/sendsms?username=sender&password={send}&to=1&text=%C3",
     Who::kNone, "", 400, "not valid UTF-8"},
    {"SendsmsUnknownCharset", "GET",
     "/cgi-bin/sendsms?username=sender&password={send}&to=1&text=x&charset=ebcdic", Who::kNone, "",
     400, "Unknown charset"},
    {"SendsmsBrokenEscape", "GET", "/cgi-bin/sendsms?username=sender&password={send}&to=1&text=%4",
     Who::kNone, "", 400, "Malformed URL encoding"},
};

// A server the table runs against, holding the queue Fill describes.
struct Target {
  int port;
  std::string send, read, both, revoked;
};

std::string Substitute(std::string text, const Target& target) {
  for (const auto& [mark, token] : {std::pair<std::string, std::string>{"{send}", target.send},
                                    {"{read}", target.read},
                                    {"{both}", target.both}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), token);
  }
  return text;
}

void Check(const Case& c, const Target& target, const char* contains) {
  std::vector<std::string> headers;
  switch (c.who) {
    case Who::kNone:
      break;
    case Who::kBad:
      // The right token with its last digit changed.
      headers.push_back(Bearer(target.both.substr(0, target.both.size() - 1) +
                               (target.both.back() == '0' ? "1" : "0")));
      break;
    case Who::kRevoked:
      headers.push_back(Bearer(target.revoked));
      break;
    case Who::kSend:
      headers.push_back(Bearer(target.send));
      break;
    case Who::kRead:
      headers.push_back(Bearer(target.read));
      break;
    case Who::kBoth:
      headers.push_back(Bearer(target.both));
      break;
  }
  const std::string body =
      c.body != nullptr ? c.body : R"({"to":"+1","text":")" + std::string(4001, 'a') + "\"}";
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  const HttpAnswer answer =
      HttpRequest(target.port, c.method, Substitute(c.target, target), headers, body);
  EXPECT_EQ(answer.status, c.status) << answer.body;
  EXPECT_THAT(answer.body, HasSubstr(contains));
  if (c.lacks != nullptr) {
    EXPECT_THAT(answer.body, Not(HasSubstr(c.lacks)));
  }
  if (answer.status >= 400 && std::string(c.target).rfind("/cgi-bin/", 0) != 0) {
    // Every error of the API is JSON with a text.
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(json.is_object() && json.contains("error")) << answer.body;
  }
  if (c.status == 401) {
    EXPECT_EQ(answer.Header("www-authenticate"), "Bearer realm=\"telmira\"");
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class ApiTable : public ::testing::TestWithParam<Case> {};

TEST_P(ApiTable, Answers) {
  ApiServer server;
  Fill(server);
  const std::string revoked = server.tokens.Add("gone", http::kRightBoth);
  server.tokens.Revoke("gone");
  Check(GetParam(), {server.port(), server.sendToken, server.readToken, server.bothToken, revoked},
        GetParam().contains);
}

INSTANTIATE_TEST_SUITE_P(Requests, ApiTable, ::testing::ValuesIn(kCases), CaseName);

#if TELMIRA_TEST_TELMIRAD
// The same table against telmirad as a process: #1 is in a group no modem serves, so it stays
// queued; #2 is in gsm1's group and is sent by gsm1's simulator; gsm1 holds a received message.
class ApiTableOnTelmirad : public ::testing::TestWithParam<Case> {};

TEST_P(ApiTableOnTelmirad, Answers) {
  TelmiradServer server;
  ASSERT_TRUE(server.Start());
  const HttpAnswer filled =
      HttpRequest(server.port(), "POST", "/v1/messages", {Bearer(server.bothToken)},
                  R"({"messages":[{"to":"+79261234567","text":"first","group":"held"},)"
                  R"({"to":"+79261234568","text":"second","group":"first"}]})");
  ASSERT_EQ(filled.body, R"({"ids":[1,2]})");
  ASSERT_TRUE(server.rig.WaitFor([&] { return server.Get("/v1/messages/2")["state"] == "sent"; }))
      << server.Get("/v1/messages/2").dump();
  ASSERT_EQ(OutboxTexts(server.rig.modem("gsm1")), std::vector<std::string>{"second"});
  const Case& c = GetParam();
  Check(c,
        {server.port(), server.sendToken, server.readToken, server.bothToken, server.revokedToken},
        c.onTelmirad != nullptr ? c.onTelmirad : c.contains);
}

INSTANTIATE_TEST_SUITE_P(Requests, ApiTableOnTelmirad, ::testing::ValuesIn(kCases), CaseName);
#endif

TEST(Api, BatchQueuesEveryMessageInOrderWithItsFields) {
  ApiServer server;
  nlohmann::json batch = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    batch.push_back({{"to", "+7926000" + std::to_string(1000 + i)},
                     {"text", "n" + std::to_string(i)},
                     {"group", i % 2 ? "b" : ""},
                     {"priority", i % 3},
                     {"not_before", "2026-12-25T08:00:00Z"}});
  }
  batch[7]["flash"] = true;
  batch[8]["report"] = true;
  const HttpAnswer answer =
      HttpRequest(server.port(), "POST", "/v1/messages", {Bearer(server.sendToken)},
                  nlohmann::json{{"messages", batch}}.dump());
  ASSERT_EQ(answer.status, 202) << answer.body;
  const auto ids = nlohmann::json::parse(answer.body)["ids"];
  ASSERT_EQ(ids.size(), 100u);
  const auto all = server.queue.All();
  ASSERT_EQ(all.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(ids[i], all[i].id);
    EXPECT_EQ(all[i].to, "+7926000" + std::to_string(1000 + i));
    EXPECT_EQ(all[i].text, "n" + std::to_string(i));
    EXPECT_EQ(all[i].group, i % 2 ? "b" : "");
    EXPECT_EQ(all[i].priority, i % 3);
    EXPECT_EQ(all[i].notBefore, 1'798'185'600);
    EXPECT_EQ(all[i].flash, i == 7);
    EXPECT_EQ(all[i].report, i == 8);
  }
}

TEST(Api, RefusedBatchQueuesNothing) {
  ApiServer server;
  const std::string body = R"({"messages":[{"to":"+1","text":"a"},{"to":"+2"}]})";
  const HttpAnswer answer =
      HttpRequest(server.port(), "POST", "/v1/messages", {Bearer(server.sendToken)}, body);
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(server.queue.All().empty());
}

TEST(Api, SendsmsFormTakesTheTextInItsCharset) {
  struct Row {
    const char* query;
    const char* text;  // UTF-8, as queued
  };
  const Row rows[] = {
      {"text=Hello+world", "Hello world"},
      {"text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82&charset=UTF-8", "Привет"},
      {"text=caf%E9&charset=ISO-8859-1", "café"},
      {"text=%CF%F0%E8%E2%E5%F2&charset=windows-1251", "Привет"},
      {"text=a%2Bb%26c%3Dd", "a+b&c=d"},
  };
  for (const Row& row : rows) {
    ApiServer server;
    const HttpAnswer answer =
        HttpRequest(server.port(), "GET",
                    "/cgi-bin/sendsms?username=sender&password=" + server.sendToken +
                        "&to=79261234567&" + row.query);
    ASSERT_EQ(answer.status, 202) << row.query << ": " << answer.body;
    EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
    const auto all = server.queue.All();
    ASSERT_EQ(all.size(), 1u) << row.query;
    EXPECT_EQ(all[0].text, row.text) << row.query;
    EXPECT_EQ(all[0].to, "79261234567");
  }
}

TEST(Api, StoreThatCannotAnswerGives503) {
  ApiServer server;
  server.queue.SetUnavailable(true);
  const HttpAnswer api = HttpRequest(server.port(), "POST", "/v1/messages",
                                     {Bearer(server.sendToken)}, R"({"to":"+1","text":"x"})");
  EXPECT_EQ(api.status, 503);
  EXPECT_THAT(api.body, HasSubstr("the queue is unavailable: database is locked"));
  const HttpAnswer health =
      HttpRequest(server.port(), "GET", "/healthz", {Bearer(server.readToken)});
  EXPECT_EQ(health.status, 503);
  const HttpAnswer form =
      HttpRequest(server.port(), "GET",
                  "/cgi-bin/sendsms?username=sender&password=" + server.sendToken + "&to=1&text=x");
  EXPECT_EQ(form.status, 503);
  EXPECT_EQ(form.body, "Queue unavailable, try again later");
}

TEST(Api, MetricsInTheTextFormat) {
  ApiServer server;
  Fill(server);
  const HttpAnswer answer =
      HttpRequest(server.port(), "GET", "/metrics", {Bearer(server.readToken)});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line : {
           "# TYPE telmira_queue_messages gauge\n",
           "telmira_queue_messages{state=\"queued\"} 1\n",
           "telmira_queue_messages{state=\"cancelled\"} 0\n",
           "# TYPE telmira_modem_sent_total counter\n",
           "telmira_modem_sent_total{modem=\"gsm1\"} 40\n",
           "telmira_modem_failed_total{modem=\"gsm1\"} 1\n",
           "telmira_modem_delivered_total{modem=\"gsm1\"} 30\n",
           "telmira_modem_signal_quality{modem=\"gsm1\"} 21\n",
           "telmira_modem_last_error_age_seconds{modem=\"gsm2\"} 90\n",
       }) {
    EXPECT_THAT(answer.body, HasSubstr(line));
  }
  // Unknown values are left out rather than given as a number that means nothing.
  EXPECT_THAT(answer.body, Not(HasSubstr("signal_quality{modem=\"gsm2\"}")));
  EXPECT_THAT(answer.body, Not(HasSubstr("last_error_age_seconds{modem=\"gsm1\"}")));
}

TEST(Api, KeepAliveServesManyRequestsOnOneConnection) {
  ApiServer server;
  HttpConnection connection(server.port());
  for (int i = 0; i < 20; ++i) {
    const HttpAnswer answer = connection.Exchange(
        "POST", "/v1/messages", {Bearer(server.sendToken)}, R"({"to":"+1","text":"x"})");
    ASSERT_EQ(answer.status, 202);
    EXPECT_FALSE(answer.closed);
  }
  EXPECT_EQ(server.queue.All().size(), 20u);
}

}  // namespace
}  // namespace telmira::testing
