// POSIX implementation of program information, the text of the system's edges and process exit.
#include "platform/program_info.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/system_text.h"
#include "telmira_version.h"
#include "text/charset.h"

namespace telmira::platform {

void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since the ones below it are open by now.
    int opened;
    do {
      opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

std::string LocaleCharset() {
  static std::once_flag once;
  static std::string charset;
  std::call_once(once, [] {
    // Only the character type follows the user's locale; numbers keep the C form.
    setlocale(LC_CTYPE, "");
    const char* name = nl_langinfo(CODESET);
    charset = name != nullptr ? name : "";
  });
  return charset;
}

bool LocaleIsCp1251() {
  std::string charset = LocaleCharset();
  return charset.find("1251") != std::string::npos;
}

std::string ToSystemText(std::string_view cp1251) {
  if (LocaleIsCp1251()) return std::string(cp1251);
  return Cp1251ToUtf8(cp1251);
}

std::string FromSystemText(std::string_view text) {
  if (LocaleIsCp1251() || !IsValidUtf8(text)) return std::string(text);
  return Utf8ToCp1251(text);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int ReplaceFileAtomically(const std::string& systemPath, std::string_view bytes, bool durable) {
  std::string temp = systemPath + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return errno;
  // Keep the mode of the file being replaced; a new file gets the usual rw-r--r--.
  struct stat old {};
  mode_t mode = stat(systemPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  fchmod(fd, mode);
  int error = 0;
  if (!WriteAll(fd, bytes) || (durable && fsync(fd) != 0)) error = errno != 0 ? errno : EIO;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), systemPath.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

std::string ProgramPath() {
  char* real = realpath("/proc/self/exe", nullptr);
  if (real == nullptr) return "";
  std::string path = real;
  free(real);
  return FromSystemText(path);
}

std::string ProgramVersion() { return TELMIRA_VERSION_TEXT; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.push_back(ProgramPath());
  if (args[0].empty() && argc > 0) args[0] = FromSystemText(argv[0]);
  for (int i = 1; i < argc; ++i) args.push_back(FromSystemText(argv[i]));
  return args;
}

void ExitProcessNow(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

}  // namespace telmira::platform
