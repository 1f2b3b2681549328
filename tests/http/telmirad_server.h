// telmirad as a process on a SQLite queue of its own with two modemsim modems behind it, gsm1
// (which also serves the group "first" and holds a message from +79990001122) and gsm2, and its
// HTTP API on a free port of 127.0.0.1 with the tokens of the in-process ApiServer: sender
// (send), reader (read), operator (both), and a revoked one.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/telmirad_rig.h"

namespace telmira::testing {

class TelmiradServer {
 public:
  TelmiradServer() : rig(dir.path(), "sqlite:" + (dir / "queue.db").string()) {}

  // Starts the modems and the service and waits until both modems are ready and the received
  // message is in the inbox; false (with the failure recorded) when that did not come.
  bool Start() {
    sendToken = rig.AddToken("sender", "send");
    readToken = rig.AddToken("reader", "read");
    bothToken = rig.AddToken("operator", "both");
    revokedToken = rig.AddToken("gone", "both");
    rig.RevokeToken("gone");
    rig.AddModem("gsm1", {"--incoming", "+79990001122", "hello back"});
    rig.AddModem("gsm2");
    port_ = rig.StartServiceWithApi(rig.Config({}, "INBOXPOLL=1\n") +
                                    rig.ModemSection("gsm1", "GROUP=first\n") +
                                    rig.ModemSection("gsm2"));
    if (port_ <= 0) return false;
    const bool ready = rig.WaitFor([this] {
      const auto modems = Get("/v1/modems")["modems"];
      const auto inbox = Get("/v1/inbox")["messages"];
      return modems.is_array() && modems.size() == 2 && modems[0]["state"] == "ready" &&
             modems[1]["state"] == "ready" && inbox.is_array() && inbox.size() == 1;
    });
    EXPECT_TRUE(ready) << "the modems did not get ready: " << Get("/v1/modems").dump()
                       << "\ninbox: " << Get("/v1/inbox").dump();
    return ready;
  }

  int port() const { return port_; }

  // The answer to a GET with the operator's token, parsed (an empty object when it is none).
  nlohmann::json Get(const std::string& target) {
    auto answer = nlohmann::json::parse(HttpRequest(port_, "GET", target, {Bearer(bothToken)}).body,
                                        nullptr, false);
    return answer.is_object() ? answer : nlohmann::json::object();
  }

  TempDir dir;
  TelmiradRig rig;
  std::string sendToken, readToken, bothToken, revokedToken;

 private:
  int port_ = 0;
};

}  // namespace telmira::testing
