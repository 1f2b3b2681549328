// Platform layer, POSIX: the relay server's SMS service, a spool file or a program run per message.
// Only file, process and environment calls live here.
#include "platform/sms_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/decimal.h"
#include "relay/RelayProtocol.h"
#include "relay/SmsServices.h"
#include "text/string_helpers.h"
#include "text/unicode.h"

extern char** environ;

namespace telmira::platform {
namespace {

SysError LastError(std::string_view what) {
  return SysError{errno, std::string(what) + ": " + std::strerror(errno)};
}

// The spool's file, open for one message.
class PosixSpoolFile final : public SpoolFile {
 public:
  explicit PosixSpoolFile(int fd) : fd_(fd) {}
  ~PosixSpoolFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  long long Append(std::string_view bytes) override {
    ssize_t n;
    do {
      n = ::write(fd_, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    return n;
  }
  // With O_APPEND the offset after our write is the end of what we wrote.
  void RemoveTail(long long count) override {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat info {};
    if (end < count || ::fstat(fd_, &info) != 0 || info.st_size != end) return;
    // Nothing more can be done when this fails too; the message is refused either way.
    if (::ftruncate(fd_, end - count) != 0) return;
  }
  bool Close() override { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Opens the spool for appending without ever blocking: a FIFO without a reader would block a plain
// open for ever (here it fails with ENXIO), and a FIFO whose reader stalls makes the write fail at
// once instead of holding the relay. A line is far shorter than PIPE_BUF, so a FIFO takes it whole
// or not at all; on a regular file the flag changes nothing.
int OpenSpool(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
}

// Spool: one JSON line per message (AppendSpoolLine). The file is opened for each message and
// closed again.
class SpoolHandle final : public SmsHandle {
 public:
  explicit SpoolHandle(std::string path) : path_(std::move(path)) {}
  std::uint32_t SendMessage(const SmsSubmission& message) override {
    const int fd = OpenSpool(path_);
    if (fd < 0) return 0;
    PosixSpoolFile file(fd);
    return AppendSpoolLine(file, message, UtcTimestamp());
  }

 private:
  std::string path_;
};

class SpoolService final : public SmsService {
 public:
  explicit SpoolService(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<SmsHandle>> Open() override {
    // Opening the service checks that the spool can be written; nothing is written yet.
    const int fd = OpenSpool(path_);
    if (fd < 0) return LastError("cannot open the SMS spool " + path_);
    ::close(fd);
    return std::unique_ptr<SmsHandle>(std::make_unique<SpoolHandle>(path_));
  }

 private:
  std::string path_;
};

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program as posix_spawnp would find it.
bool ProgramExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    // An empty entry means the current folder. Built by appending: GCC 12 at -O3 wrongly reports
    // -Wrestrict on the operator+ chain and on assigning a literal here.
    const std::string_view folder = dirs.substr(0, colon);
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate += '/';
    candidate += program;
    if (IsExecutableFile(candidate)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// Command: the program runs once per message with the number and the text as its last two
// arguments; its exit status says whether the message was taken.
class CommandHandle final : public SmsHandle {
 public:
  CommandHandle(std::vector<std::string> words, int takenStatus)
      : words_(std::move(words)), takenStatus_(takenStatus) {}

  std::uint32_t SendMessage(const SmsSubmission& message) override {
    const std::string number = Utf16ToUtf8(message.number);
    // The number comes from whoever reached the relay's port, and the program reads it as its
    // recipients argument: an option ("-P ..."), a comma list or a file name (a program that sends
    // SMS typically takes a file of numbers there) would change what the program does. Only a
    // phone number is passed on; anything else is a message the service does not take.
    if (!IsPhoneNumber(number)) return 0;
    const std::string text = Utf16ToUtf8(message.text);
    std::vector<char*> argv;
    for (std::string& word : words_) argv.push_back(word.data());
    argv.push_back(const_cast<char*>(number.c_str()));
    argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return 0;
    // The program gets no input; its output goes where the relay server's goes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == takenStatus_) return NextMessageId();
    return 0;
  }

 private:
  std::vector<std::string> words_;
  int takenStatus_;
};

class CommandService final : public SmsService {
 public:
  CommandService(std::vector<std::string> words, int takenStatus)
      : words_(std::move(words)), takenStatus_(takenStatus) {}
  Result<std::unique_ptr<SmsHandle>> Open() override {
    if (!ProgramExists(words_.front())) {
      std::string message = "the SMS command ";
      message += words_.front();
      message += " is not an executable program";
      return SysError{ENOENT, std::move(message)};
    }
    return std::unique_ptr<SmsHandle>(std::make_unique<CommandHandle>(words_, takenStatus_));
  }

 private:
  std::vector<std::string> words_;
  int takenStatus_;
};

class NoSmsService final : public SmsService {
 public:
  Result<std::unique_ptr<SmsHandle>> Open() override {
    return SysError{0, "no SMS service: neither GANTREL_SMS_SPOOL nor GANTREL_SMS_COMMAND is set"};
  }
};

// Splits the command setting into words at blanks; double or single quotes group a word with
// blanks in it and a backslash takes the next character as it is. Nothing is expanded: no shell
// ever sees the setting.
std::optional<std::vector<std::string>> SplitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
        word.push_back(text[++i]);
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word.push_back(text[++i]);
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (quote != 0) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

Result<std::unique_ptr<SmsService>> MakeSystemSmsService() {
  const char* spool = Setting("GANTREL_SMS_SPOOL");
  const char* command = Setting("GANTREL_SMS_COMMAND");
  const char* taken = Setting("GANTREL_SMS_TAKEN");
  if (spool != nullptr && command != nullptr) {
    return SysError{EINVAL, "set only one of GANTREL_SMS_SPOOL and GANTREL_SMS_COMMAND"};
  }
  if (spool != nullptr) return std::unique_ptr<SmsService>(std::make_unique<SpoolService>(spool));
  if (command != nullptr) {
    int takenStatus = 200;
    if (taken != nullptr) {
      const auto value = ParseDecimal(taken, 0, 255);
      if (!value) {
        return SysError{
            EINVAL, std::string("GANTREL_SMS_TAKEN must be an exit status 0..255, not ") + taken};
      }
      takenStatus = static_cast<int>(*value);
    }
    auto words = SplitCommand(command);
    if (!words) return SysError{EINVAL, "GANTREL_SMS_COMMAND has an unclosed quote"};
    if (words->empty()) return SysError{EINVAL, "GANTREL_SMS_COMMAND names no program"};
    return std::unique_ptr<SmsService>(
        std::make_unique<CommandService>(std::move(*words), takenStatus));
  }
  return std::unique_ptr<SmsService>(std::make_unique<NoSmsService>());
}

}  // namespace telmira::platform
