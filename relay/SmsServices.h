// The SMS services of the relay server, the half that is the same on every system: the message
// identifiers, the spool's time stamp, and the one policy for writing a spool line. The spool
// services of platform/posix and platform/win32 only open the file and make their system's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/sms_service.h"
#include "relay/SpoolLine.h"

namespace telmira {

// One message's open spool file, opened for appending; the system half.
class SpoolFile {
 public:
  virtual ~SpoolFile() = default;
  // Appends `bytes` with a single write at the end of the file; how many of them landed there,
  // 0 or less when none did.
  virtual long long Append(std::string_view bytes) = 0;
  // Cuts the last `count` bytes off the file, as long as they are still its end (nobody appended
  // behind them); nothing when that cannot be made sure of.
  virtual void RemoveTail(long long count) = 0;
  // Closes the file; false when the close reports that written data may be lost.
  virtual bool Close() = 0;
};

// Message identifiers are never 0 (0 means not taken) and unique for the life of the process.
inline std::uint32_t NextMessageId() {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t id = ++counter;
  if (id == 0) id = ++counter;
  return id;
}

// "2025-03-01T12:00:00Z": the time in UTC to the second.
inline std::string UtcTimestamp(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  using namespace std::chrono;
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(now - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Appends the message's line with one write, so that lines of concurrent writers never
// interleave, and gives its identifier, or 0 when the spool did not take it. A short write (a
// full disk, a file size limit) is not retried: the rest could only be appended behind lines of
// other writers. The part that did land is cut off again, so the spool never holds half a line
// that the next message would be glued to.
inline std::uint32_t AppendSpoolLine(SpoolFile& file, const platform::SmsSubmission& message,
                                     std::string_view utcTime) {
  const std::string line = SpoolLine(message, utcTime);
  const long long written = file.Append(line);
  bool failed = written != static_cast<long long>(line.size());
  if (failed && written > 0) file.RemoveTail(written);
  if (!file.Close()) failed = true;
  return failed ? 0 : NextMessageId();
}

}  // namespace telmira
