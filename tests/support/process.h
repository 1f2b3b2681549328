// Test helpers for end-to-end tests: temporary folders and running a built program as a process.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telmira::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitCode = -1;  // the exit status, or -1 when the process was killed by a signal
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProcessOptions {
  std::filesystem::path workingDir;        // empty: the test's own
  std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  std::optional<std::string> stdinText;    // none: standard input is /dev/null
  std::chrono::milliseconds timeout{
      std::chrono::seconds(60)};  // killed after this (a hang is a failure)
};

// Runs `program` with `args` (argv[1..]) and waits for it to end.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// A program started in the background, leading a process group of its own. The destructor, and
// Wait at its deadline, kill the whole group (SIGKILL) if the program still runs.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  // Reads standard output until `text` appears or the deadline passes; returns all output so far.
  std::string WaitForOutput(const std::string& text, std::chrono::milliseconds deadline);
  // The same for standard error (where a service logs).
  std::string WaitForError(const std::string& text, std::chrono::milliseconds deadline);
  // Sends a signal (SIGINT, SIGTERM ...).
  void Signal(int signal);
  // Waits for the end; the result holds everything the process wrote.
  ProcessResult Wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  bool Running();

 private:
  void Drain(int timeoutMs);
  void KillGroup();
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  ProcessResult result_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The built program `name` in the build's bin folder.
std::filesystem::path BuiltProgram(const std::string& name);

}  // namespace telmira::testing
