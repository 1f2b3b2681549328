// The DevTools protocol over a pipe: chromium reads commands on its descriptor 3 and writes its
// answers and events on 4, each message JSON ended by a NUL byte.
#include "tests/support/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace telmira::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a headless browser as a child process and talks to it over two pipes, one command at a
// time. Call writes a numbered command and waits in Receive for the answer with the same number;
// the page methods and the start and stop of the browser go through it. Open has to come before
// the page methods, because it stores the session that Call then adds to page commands. Bytes read
// but not yet used stay in one buffer between calls. The decoder here turns the text of a
// screenshot into PNG bytes.
std::string DecodeBase64(const std::string& text) {
  std::string out;
  int buffer = 0, bits = 0;
  for (unsigned char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else
      continue;
    // For "TWFu", T (19) and W (22) make 1238 with 12 bits held. Shifting right by 4 gives 77, the
    // byte 'M', and the 4 bits left over wait for F.
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The mask drops the higher bits, which belong to bytes already written.
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Padding characters were skipped like line breaks, and fewer than 8 bits left at the end are
  // dropped.
  return out;
}

}  // namespace

// The variable wins without a check that the program exists; an empty value counts as unset. The
// folders of PATH are tried in order and the first executable match is taken.
std::filesystem::path FindChromium() {
  if (const char* set = std::getenv("TELMIRA_CHROMIUM"); set != nullptr && *set != '\0') {
    return set;
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

Chromium::Chromium(const std::filesystem::path& program, const std::filesystem::path& profileDir) {
  std::filesystem::create_directories(profileDir);
  // The log lies beside the profile folder, not in it.
  log_ = profileDir.parent_path() / "chromium.log";
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> args = {
      program.string(),
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      "--no-default-browser-check",
      "--no-proxy-server",
      // Nothing but this machine: every other host name resolves to nothing.
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--user-data-dir=" + profileDir.string(),
      "--remote-debugging-pipe",
  };
  // The sandbox needs user namespaces, which a root account in a container seldom has.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  const std::string logPath = log_.string();
  // Nothing is allocated after the fork: the test process has threads of its own.
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // execv.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // O_TRUNC starts the log afresh, so Log() shows this browser's output and not that of an
    // earlier one in the same folder.
    const int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(in, 0);
    ::dup2(err, 1);
    ::dup2(err, 2);
    // Copies above 10 first, so that placing them at 3 and 4 overwrites none of the pipes.
    const int readEnd = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int writeEnd = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(readEnd, 3);  // dup2 gives the copies at 3 and 4 no close-on-exec
    ::dup2(writeEnd, 4);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(commands[0]);
  ::close(answers[1]);
  // With the child's ends closed here, the read side reports the end of the stream once no browser
  // process holds the write end. Receive depends on that to notice a browser that has died.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  // One round trip shows that the browser is up. A failed execv is seen only here, since fork has
  // already succeeded by then.
  try {
    Call("Browser.getVersion", nlohmann::json::object(), true);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("chromium did not start: ") + e.what() + "\n" + Log());
  }
}

// Asks the browser to close, gives it 10 seconds to end, then kills its process group. A failed
// close command is ignored, as the wait and the kill follow in either case.
Chromium::~Chromium() {
  if (pid_ > 0) {
    try {
      Call("Browser.close", nlohmann::json::object(), true);
    } catch (const std::exception&) {
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the child still runs; another result means it was reaped or cannot be
    // waited for, and ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Helpers of the browser (its zygotes) share its process group.
    ::kill(-pid_, SIGKILL);
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
}

// Sends one command and blocks up to 30 seconds for its answer. An error answer becomes an
// exception that names the method; otherwise only the "result" part is returned.
nlohmann::json Chromium::Call(const std::string& method, const nlohmann::json& params,
                              bool browser) {
  const int id = nextId_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  // The session id directs the command to the attached page. Browser commands must go without it,
  // even after Open.
  if (!browser && !session_.empty()) message["sessionId"] = session_;
  std::string bytes = message.dump();
  // The NUL marks the end of the message. dump() escapes control characters inside strings, so no
  // other NUL can occur in the bytes.
  bytes.push_back('\0');
  // A pipe may take only part of a long message, so the loop goes on from the first unwritten
  // byte.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(toBrowser_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser's pipe is closed (" + method + ")");
    done += static_cast<std::size_t>(n);
  }
  nlohmann::json answer = Receive(id, Clock::now() + std::chrono::seconds(30));
  if (answer.contains("error")) {
    throw std::runtime_error(method + ": " + answer["error"].dump());
  }
  return answer["result"];
}

// Takes whole messages out of pending_ first and reads more only when none of them is the answer.
// A read may end inside a message: after "A\0B" A is handled and B stays until its NUL arrives.
// Answers with another id, such as a late one to a call that timed out, are dropped.
nlohmann::json Chromium::Receive(int id, Clock::time_point until) {
  for (;;) {
    std::size_t end;
    while ((end = pending_.find('\0')) != std::string::npos) {
      // With exceptions off, text that is not JSON gives a discarded value, which fails the
      // is_object test below and is skipped.
      nlohmann::json message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      // Events (no id) are not needed: the tests wait on what the page shows.
      if (message.is_object() && message.contains("id") && message["id"] == id) return message;
    }
    // The time left is worked out anew on each round, so a stream of events cannot extend the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer from the browser in time");
    pollfd p{fromBrowser_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes round once more and ends at the deadline check above.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fromBrowser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Both target commands go to the browser itself, because session_ may still name a page opened
// earlier.
void Chromium::Open(const std::string& url) {
  const nlohmann::json target = Call("Target.createTarget", {{"url", url}}, true);
  // With "flatten", page messages use the same pipe and are told apart by a top-level sessionId,
  // which is what Call writes.
  const nlohmann::json attached =
      Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, true);
  session_ = attached["sessionId"].get<std::string>();
  Call("Runtime.enable");
}

// Results come back by value as JSON, not as handles to objects in the page.
nlohmann::json Chromium::Evaluate(const std::string& expression) {
  const nlohmann::json result =
      Call("Runtime.evaluate",
           {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + expression + ": " +
                             result["exceptionDetails"].dump());
  }
  // A script that yields undefined has no "value" member, so the caller gets a JSON null.
  return result["result"].value("value", nlohmann::json());
}

// The expression is tried at least once, even with a deadline of zero, and then about every 50 ms.
// A single try may itself wait in Call for up to 30 seconds, so the return can come later than the
// deadline.
bool Chromium::WaitFor(const std::string& expression, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    try {
      // Boolean(...) lets a truthy value count, for example a found element or a non-empty string.
      if (Evaluate("Boolean(" + expression + ")") == true) return true;
    } catch (const std::runtime_error&) {
      // A page still loading has not defined what the expression reads.
    }
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Chromium::Screenshot(int width) {
  // A width below 600 also turns on mobile emulation: 599 is mobile, 600 is not.
  if (width > 0) {
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", width < 600}});
  }
  const nlohmann::json shot =
      Call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  // Later calls on this page see its normal viewport again.
  if (width > 0) Call("Emulation.clearDeviceMetricsOverride");
  return DecodeBase64(shot["data"].get<std::string>());
}

// Reads the file anew on each call; a log that cannot be opened gives an empty string.
std::string Chromium::Log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace telmira::testing
