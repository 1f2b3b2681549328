// Clients that misbehave: each gets its answer (413, 429, 400) or loses its connection, and a
// well-behaved client served at the same time notices nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/http/api_server.h"
#include "tests/support/http_client.h"

namespace telmira::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Goes through HttpRequest, apart from the connection the test is misusing. EXPECT rather than
// ASSERT lets the caller carry on after a failure, so the slow-header loop below can call it on
// each round. Each call counts against the read token's request allowance.
void ExpectServed(const ApiServer& server) {
  const HttpAnswer answer =
      HttpRequest(server.port(), "GET", "/healthz", {Bearer(server.readToken)});
  EXPECT_EQ(answer.status, 200) << "a good client after the bad one";
}

// Starts from Quick(), so the 1.5 s times still hold and only the body limit changes, to 1000
// bytes.
platform::HttpServerOptions SmallBodies() {
  platform::HttpServerOptions options = ApiServer::Quick();
  options.bodyLimit = 1000;
  return options;
}

TEST(HostileClients, OversizedBodyIs413AndClosed) {
  ApiServer server({}, SmallBodies());
  // Valid JSON of 19 + 2000 + 2 = 2021 bytes, about twice the limit, so size is the only reason to
  // refuse it.
  const std::string body = R"({"to":"+1","text":")" + std::string(2000, 'a') + "\"}";
  HttpConnection connection(server.port());
  const HttpAnswer answer =
      connection.Exchange("POST", "/v1/messages", {Bearer(server.sendToken)}, body);
  EXPECT_EQ(answer.status, 413);
  EXPECT_THAT(answer.body, HasSubstr("request body too large"));
  EXPECT_TRUE(answer.closed);
  EXPECT_TRUE(server.queue.All().empty());
  ExpectServed(server);
}

TEST(HostileClients, OversizedChunkedBodyIs413) {
  ApiServer server({}, SmallBodies());
  HttpConnection connection(server.port());
  std::string request = "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + Bearer(server.sendToken) +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 190 is hexadecimal for 400, so each chunk is under the limit of 1000 but the four make 1600.
  // With no Content-Length to judge by, the server has to add up the chunks as they come; the
  // third takes the sum to 1200.
  for (int i = 0; i < 4; ++i) request += "190\r\n" + std::string(400, 'a') + "\r\n";
  request += "0\r\n\r\n";
  connection.SendRaw(request);
  const HttpAnswer answer = connection.ReadAnswer();
  EXPECT_EQ(answer.status, 413) << answer.body;
  EXPECT_TRUE(server.queue.All().empty());
  ExpectServed(server);
}

// The request has no Authorization header, so 401 instead of 413 shows that the token is judged
// from the head, before the size of the body.
TEST(HostileClients, BodyOfAClientWithoutTokenIsNeverRead) {
  ApiServer server({}, SmallBodies());
  HttpConnection connection(server.port());
  // Announces far more than the limit and sends none of it: the answer comes at once.
  connection.SendRaw("POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
  // One second is less than the 1.5 s request time, so an answer that waited for the body would
  // come too late.
  const HttpAnswer answer = connection.ReadAnswer(1s);
  EXPECT_EQ(answer.status, 401);
  EXPECT_TRUE(answer.closed);
}

TEST(HostileClients, SlowHeadersLoseTheConnectionWhileOthersAreServed) {
  ApiServer server;  // a request must be whole within 1.5 s
  HttpConnection slow(server.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.SendRaw("GET /healthz HTTP/1.1\r\n"));
  // One header byte every 100 ms would never end; the server ends it.
  bool closed = false;
  // The bytes sent never end the header line, so the request stays incomplete. The rounds are
  // capped at 100 so that a server which never closes fails the test instead of hanging it.
  for (int i = 0; i < 100 && !closed; ++i) {
    ExpectServed(server);
    // The result is ignored because the server may already have closed the connection; WaitClosed
    // decides.
    slow.SendRaw("X");
    closed = slow.WaitClosed(100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HostileClients, IdleConnectionIsClosed) {
  ApiServer server;
  HttpConnection idle(server.port());
  // Nothing is sent at all. Quick() sets both times to 1.5 s, so 10 s leaves ample room on a
  // loaded machine.
  EXPECT_TRUE(idle.WaitClosed(10s));
}

// The API's clock stands at 0 until the test moves it, so nothing refills during the first
// requests: five use up the burst and the sixth is refused, however slowly the test runs.
TEST(HostileClients, FloodIsBoundedPerToken) {
  http::ApiOptions options;
  options.requestsPerSecond = 2;
  options.burst = 5;
  ApiServer server(options);
  HttpConnection connection(server.port());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(connection.Exchange("GET", "/healthz", {Bearer(server.readToken)}).status, 200) << i;
  }
  // A new connection with the same token, so the refusal must follow the token and not the
  // connection.
  HttpConnection flood(server.port());
  const HttpAnswer refused = flood.Exchange("GET", "/healthz", {Bearer(server.readToken)});
  EXPECT_EQ(refused.status, 429);
  // At 2 requests a second the next one is due in 500 ms, which the header gives as a whole
  // second.
  EXPECT_EQ(refused.Header("retry-after"), "1");
  EXPECT_THAT(refused.body, HasSubstr("too many requests for this token"));
  // A refused send queues nothing; another token has a bucket of its own.
  HttpConnection send(server.port());
  EXPECT_EQ(
      send.Exchange("POST", "/v1/messages", {Bearer(server.bothToken)}, R"({"to":"+1","text":"x"})")
          .status,
      202);
  // Half a second later one request more is allowed, and only one.
  server.nowMs += 500;
  // 500 ms at 2 a second gives back exactly one request. This call spends it and the next finds
  // none.
  EXPECT_EQ(HttpRequest(server.port(), "GET", "/healthz", {Bearer(server.readToken)}).status, 200);
  EXPECT_EQ(HttpRequest(server.port(), "GET", "/healthz", {Bearer(server.readToken)}).status, 429);
}

TEST(HostileClients, MalformedRequestsGet400) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  ApiServer server;
  const std::string token = Bearer(server.bothToken);
  // The first row has no token and still gets 400, not 401: a request line that can't be parsed is
  // refused before tokens matter. The cut JSON is whole as HTTP, nine bytes announced and nine
  // sent, so the JSON parser refuses it and the server doesn't wait for more.
  const Row rows[] = {
      {"garbage request line", "HELLO\r\n\r\n"},
      {"bad content length",
       "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + token + "\r\nContent-Length: ten\r\n\r\n"},
      {"broken escape in the path",
       "GET /v1/messages/%G1 HTTP/1.1\r\nHost: x\r\n" + token + "\r\n\r\n"},
      {"JSON of another type",
       "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + token + "\r\nContent-Length: 4\r\n\r\nnull"},
      {"JSON cut short", "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + token +
                             "\r\nContent-Length: 9\r\n\r\n{\"to\":[1,"},
      {"text not UTF-8", "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + token +
                             "\r\nContent-Length: 20\r\n\r\n{\"to\":\"1\",\"text\":\"\xC3\"}"},
  };
  for (const Row& row : rows) {
    // Each row has its own connection, so what one bad request leaves behind can't affect the
    // next.
    HttpConnection connection(server.port());
    connection.SendRaw(row.bytes);
    const HttpAnswer answer = connection.ReadAnswer(3s);
    EXPECT_EQ(answer.status, 400) << row.name << ": " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr("\"error\"")) << row.name;
  }
  EXPECT_TRUE(server.queue.All().empty());
  ExpectServed(server);
}

TEST(HostileClients, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  platform::HttpServerOptions options = ApiServer::Quick();
  options.maxConnections = 2;
  // Long times keep the first two connections open, so a third one closed within 5 s is closed by
  // the limit and not by a timeout.
  options.keepAliveIdle = 10s;
  options.requestTime = 10s;
  ApiServer server({}, options);
  // Held by pointer so that the test can close it midway with reset().
  auto first = std::make_unique<HttpConnection>(server.port());
  HttpConnection second(server.port());
  // A full exchange on each proves that the server has taken both connections before the third
  // arrives.
  ASSERT_EQ(first->Exchange("GET", "/healthz", {Bearer(server.readToken)}).status, 200);
  ASSERT_EQ(second.Exchange("GET", "/healthz", {Bearer(server.readToken)}).status, 200);
  HttpConnection third(server.port());
  EXPECT_TRUE(third.WaitClosed(5s));
  first.reset();
  // The server notices the closed connection and takes a new one.
  HttpAnswer answer;
  // Status 0 means no answer came. Retrying covers the time until the server sees that a place is
  // free; any real answer ends the loop.
  for (int i = 0; i < 50 && answer.status == 0; ++i) {
    answer = HttpRequest(server.port(), "GET", "/healthz", {Bearer(server.readToken)});
  }
  EXPECT_EQ(answer.status, 200);
}

}  // namespace
}  // namespace telmira::testing
