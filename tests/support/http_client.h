// A small HTTP/1.1 client over TCP to 127.0.0.1 for the tests and benchmarks of the HTTP API: it
// writes exactly the bytes it is given, so that a test can also send what no good client sends.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace telmira::testing {

struct HttpAnswer {
  int status = 0;                              // 0: no answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed the connection after it

  const std::string& Header(const std::string& lowerName) const;
};

// One connection; closed by the destructor.
class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes bytes as they are; false when the connection is gone.
  bool SendRaw(const std::string& bytes);
  // Reads one answer (by its Content-Length, or to the connection's end), waiting at most
  // `deadline`; status 0 when none came.
  HttpAnswer ReadAnswer(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // True when the server has closed the connection (waits at most `deadline` for it).
  bool WaitClosed(std::chrono::milliseconds deadline);
  // A whole request: method, target, headers ("Name: value") and body; Content-Length is added.
  HttpAnswer Exchange(const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers = {}, const std::string& body = {});

 private:
  int fd_ = -1;
  std::string pending_;  // read beyond the last answer
};

// One request on a connection of its own.
HttpAnswer HttpRequest(int port, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers = {}, const std::string& body = {});

// "Authorization: Bearer TOKEN".
inline std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token; }

}  // namespace telmira::testing
