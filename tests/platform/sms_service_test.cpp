// The system's SMS spool service: a line that a file size limit cuts short is taken out again, so
// the spool never holds half a line that the next message would be glued to.
#include "platform/sms_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "tests/support/process.h"

namespace telmira::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The file size limit of this process, given back at the end of the case.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    // Past the limit a write is short or fails with EFBIG instead of ending the process.
    previous_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(SystemSmsService, ASpoolLineCutShortIsTakenOutAgain) {
  TempDir dir;
  const std::string spool = (dir / "out.jsonl").string();
  WriteFile(spool, "earlier line\n");
  unsetenv("GANTREL_SMS_COMMAND");
  setenv("GANTREL_SMS_SPOOL", spool.c_str(), 1);
  auto service = MakeSystemSmsService();
  unsetenv("GANTREL_SMS_SPOOL");
  ASSERT_TRUE(service) << service.error().message;
  auto handle = service.value()->Open();
  ASSERT_TRUE(handle) << handle.error().message;
  {
    FileSizeLimit limit(20);  // room for 7 bytes of the line
    EXPECT_EQ(handle.value()->SendMessage({u"+79261234567", u"hello", false}), 0u);
  }
  EXPECT_EQ(ReadFile(spool), "earlier line\n");
  EXPECT_NE(handle.value()->SendMessage({u"+79261234567", u"hello", false}), 0u);
  EXPECT_TRUE(ReadFile(spool).starts_with("earlier line\n{\"number\":\"+79261234567\""));
}

}  // namespace
}  // namespace telmira::platform
