// The terminal's message dialog is a wait like the program's others: while it waits for the user's
// answer the event loop's messages run (port events, the watchdog), and termination ends it with
// the safe answer. Standard input is a real pseudo-terminal for these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/event_loop.h"
#include "platform/ui.h"
#include "tests/support/pty_pair.h"

namespace telmira::platform {
namespace {

// Puts the slave of a fresh pseudo-terminal on standard input for the test's lifetime.
class TerminalOnStdin : public ::testing::Test {
 protected:
  void SetUp() override {
    slave_ = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    savedStdin_ = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin_, 0);
    ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
  }
  void TearDown() override {
    if (savedStdin_ >= 0) dup2(savedStdin_, STDIN_FILENO), close(savedStdin_);
    if (slave_ >= 0) close(slave_);
  }

  testing::PtyPair pty_;
  int slave_ = -1;
  int savedStdin_ = -1;
  std::unique_ptr<EventLoop> loop_ = MakeSystemEventLoop(false);
  std::unique_ptr<Ui> ui_ = MakeTerminalUi(*loop_);
};

TEST_F(TerminalOnStdin, MessagesRunWhileTheDialogWaitsForTheAnswer) {
  // The answer is typed by a message that only runs if the dialog processes messages.
  loop_->Post([this] { pty_.Write("x\n2\n"); });  // a wrong entry first, then Cancel
  EXPECT_EQ(ui_->ShowDialog("Go on?", 3, 13), 2);
  loop_->Post([this] { pty_.Write("3\n"); });
  EXPECT_EQ(ui_->ShowDialog("Again?", 0, 14), 5);  // Abort, Retry, Ignore: Ignore
}

TEST_F(TerminalOnStdin, TerminationEndsTheWaitWithTheSafeAnswer) {
  loop_->Post([this] { loop_->RequestTermination(2); });
  EXPECT_EQ(ui_->ShowDialog("Go on?", 3, 11), 2);  // Yes, No, Cancel: Cancel
  EXPECT_EQ(ui_->ShowDialog("Retry?", 0, 14), 3);  // Abort, Retry, Ignore: Abort
}

}  // namespace
}  // namespace telmira::platform
