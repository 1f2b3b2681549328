// Platform layer (POSIX): programs run by posix_spawn in a process group of their own, reaped
// without blocking.
#include "platform/commands.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

extern char** environ;

namespace telmira::platform {
namespace {

using Steady = std::chrono::steady_clock;

class SystemCommandRunner final : public CommandRunner {
 public:
  ~SystemCommandRunner() override {
    // Nothing is left running behind the service.
    for (auto& [pid, run] : running_) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  Result<std::int64_t> Start(const CommandRun& run) override {
    if (run.argv.empty() || run.argv[0].empty()) return SysError{EINVAL, "no program to run"};
    // The inherited environment with the run's names replaced or added.
    std::map<std::string, std::string> names;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      names[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& [name, value] : run.environment) {
      if (name.empty() || name.find('=') != std::string::npos ||
          name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        return SysError{EINVAL, "an environment name or value that cannot be passed: " + name};
      }
      names[name] = name + "=" + value;
    }
    for (auto& [name, entry] : names) env.push_back(entry);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = run.argv;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return SysError{errno, strerror(errno)};
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return SysError{failed, run.argv[0] + ": " + strerror(failed)};
    running_[pid] = {++lastId_, Steady::now() + run.timeLimit, false};
    return lastId_;
  }

  std::vector<CommandEnd> Collect() override {
    std::vector<CommandEnd> out;
    const auto now = Steady::now();
    for (auto it = running_.begin(); it != running_.end();) {
      Run& run = it->second;
      if (!run.killed && now >= run.deadline) {
        ::kill(-it->first, SIGKILL);
        run.killed = true;
      }
      int status = 0;
      pid_t done = ::waitpid(it->first, &status, WNOHANG);
      if (done == it->first) {
        CommandEnd end;
        end.id = run.id;
        end.timedOut = run.killed;
        end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                         : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        out.push_back(end);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  std::size_t Running() const override { return running_.size(); }

 private:
  struct Run {
    std::int64_t id = 0;
    Steady::time_point deadline;
    bool killed = false;
  };
  std::map<pid_t, Run> running_;
  std::int64_t lastId_ = 0;
};

}  // namespace

std::unique_ptr<CommandRunner> MakeSystemCommandRunner() {
  return std::make_unique<SystemCommandRunner>();
}

}  // namespace telmira::platform
