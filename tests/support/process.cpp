// End-to-end test helpers on POSIX: temporary folders and child processes with captured output.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace telmira::testing {
namespace {

std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

void AppendFrom(int fd, std::string& sink, bool& open) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "telmira-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Plug-in tests make folders read-only or world-writable; give them back before removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.stdinText && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinText) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the default signal mask and dispositions, whatever the test runner has.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStrings = BuildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.stdinText) close(inPipe[0]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (options.stdinText) close(inPipe[1]);
    throw std::runtime_error("cannot start " + program.string());
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (options.stdinText) {
    // Small inputs only: the text is written at once, then the pipe is closed.
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < options.stdinText->size()) {
      ssize_t n =
          write(inPipe[1], options.stdinText->data() + done, options.stdinText->size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(inPipe[1]);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (!reaped_ && pid_ > 0) {
    KillGroup();
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void BackgroundProcess::Drain(int timeoutMs) {
  bool outOpen = outFd_ >= 0, errOpen = errFd_ >= 0;
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (!outOpen && !errOpen) return;
  int n = poll(fds, 2, timeoutMs);
  if (n <= 0) return;
  if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
    AppendFrom(outFd_, result_.out, outOpen);
    if (!outOpen) {
      close(outFd_);
      outFd_ = -1;
    }
  }
  if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
    AppendFrom(errFd_, result_.err, errOpen);
    if (!errOpen) {
      close(errFd_);
      errFd_ = -1;
    }
  }
}

std::string BackgroundProcess::WaitForOutput(const std::string& text,
                                             std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (result_.out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (outFd_ < 0 && errFd_ < 0) break;
    Drain(50);
  }
  return result_.out;
}

std::string BackgroundProcess::WaitForError(const std::string& text,
                                            std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (result_.err.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (outFd_ < 0 && errFd_ < 0) break;
    Drain(50);
  }
  return result_.err;
}

void BackgroundProcess::KillGroup() {
  // The child leads a process group of its own (POSIX_SPAWN_SETPGROUP): what it started (a shell's
  // background jobs, Xvfb and wine under answer_boxes.sh) ends with it.
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
}

void BackgroundProcess::Signal(int sig) {
  if (!reaped_ && pid_ > 0) kill(pid_, sig);
}

bool BackgroundProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return false;
  }
  return true;
}

ProcessResult BackgroundProcess::Wait(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) {
      result_.timedOut = true;
      KillGroup();
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
      result_.exitCode = -1;
      result_.signal = SIGKILL;
      break;
    }
    Drain(20);
  }
  // Collect what is still in the pipes (a grandchild holding them open must not hang the test).
  auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainEnd) Drain(20);
  return result_;
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  BackgroundProcess process(program, args, options);
  return process.Wait(options.timeout);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path BuiltProgram(const std::string& name) {
  return std::filesystem::path(TELMIRA_BIN_DIR) / name;
}

}  // namespace telmira::testing
