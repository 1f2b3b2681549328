// The half of the SMS services that every system shares: message identifiers, the spool's time
// stamp and its one write policy, against a spool file that takes what each case says.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "relay/SmsServices.h"

namespace telmira {
namespace {

struct ScriptedSpoolFile final : SpoolFile {
  static constexpr long long kAll = -2;
  long long takes = kAll;  // how many bytes a write takes: all, a number, -1 for a failed write
  bool closes = true;
  std::string file = "earlier line\n";
  long long Append(std::string_view bytes) override {
    const long long n = takes == kAll ? static_cast<long long>(bytes.size()) : takes;
    if (n > 0) file.append(bytes.substr(0, static_cast<std::size_t>(n)));
    return n;
  }
  void RemoveTail(long long count) override {
    file.erase(file.size() - static_cast<std::size_t>(count));
  }
  bool Close() override { return closes; }
};

TEST(SpoolWrite, ALineIsTakenWholeAndAShortWriteLeavesNoHalfLine) {
  const platform::SmsSubmission message{u"+79261234567", u"hi", false};
  const std::string line = SpoolLine(message, "2025-03-01T12:00:00Z");
  struct Row {
    const char* name;
    long long takes;
    bool closes;
    bool taken;
    std::string file;
  };
  const Row rows[] = {
      {"whole line", ScriptedSpoolFile::kAll, true, true, "earlier line\n" + line},
      {"short write", 10, true, false, "earlier line\n"},
      {"nothing written", 0, true, false, "earlier line\n"},
      {"failed write", -1, true, false, "earlier line\n"},
      // The line is there, but the system says it may not have reached the disk.
      {"failed close", ScriptedSpoolFile::kAll, false, false, "earlier line\n" + line},
  };
  for (const Row& row : rows) {
    ScriptedSpoolFile spool;
    spool.takes = row.takes;
    spool.closes = row.closes;
    const std::uint32_t id = AppendSpoolLine(spool, message, "2025-03-01T12:00:00Z");
    EXPECT_EQ(id != 0, row.taken) << row.name;
    EXPECT_EQ(spool.file, row.file) << row.name;
  }
}

TEST(SpoolWrite, IdentifiersAreNeverZeroNorRepeatedAndTheTimeIsUtcToTheSecond) {
  const std::uint32_t first = NextMessageId();
  const std::uint32_t second = NextMessageId();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  using namespace std::chrono;
  const auto at = sys_days{year{2025} / March / 1} + 12h + 34min + 56s + 789ms;
  EXPECT_EQ(UtcTimestamp(at), "2025-03-01T12:34:56Z");
  EXPECT_EQ(UtcTimestamp(sys_days{year{1999} / December / 31} + 23h + 59min + 59s),
            "1999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace telmira
