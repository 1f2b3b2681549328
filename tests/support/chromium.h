// Headless chromium driven over its DevTools protocol on a pipe (--remote-debugging-pipe), for the
// tests of the status page: open a page, run script in it, wait for a condition, take a
// screenshot. Each browser has a new empty profile in a folder of its own and may reach no host
// but 127.0.0.1.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace telmira::testing {

// Debian's chromium: the program named by TELMIRA_CHROMIUM, else "chromium" on PATH; empty when
// there is none.
std::filesystem::path FindChromium();

class Chromium {
 public:
  // Starts the browser; throws std::runtime_error saying why when it cannot.
  Chromium(const std::filesystem::path& program, const std::filesystem::path& profileDir);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Opens `url` in a new tab and makes it the page the calls below work on.
  void Open(const std::string& url);
  // The value of a script expression in the page (a promise is awaited); throws when the script
  // throws.
  nlohmann::json Evaluate(const std::string& expression);
  // Evaluates `expression` until it is true or the deadline passes.
  bool WaitFor(const std::string& expression,
               std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // The page's viewport as a PNG, `width` CSS pixels wide (0: as it is) and as tall as the page.
  std::string Screenshot(int width = 0);
  // A protocol command on the page's session (or the browser's when `browser`).
  nlohmann::json Call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      bool browser = false);
  // What the browser wrote on its standard error (for a failure's message).
  std::string Log() const;

 private:
  nlohmann::json Receive(int id, std::chrono::steady_clock::time_point until);

  int pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string pending_;
  std::string session_;
  std::filesystem::path log_;
};

}  // namespace telmira::testing
