// The system event loop: messages posted from another thread run only inside ProcessMessages, on
// the calling thread; timers fire there too; termination ends a sleep.
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace telmira::platform {
namespace {

TEST(SystemEventLoop, PostedMessagesRunOnlyInsideProcessMessagesOnTheMainThread) {
  auto loop = MakeSystemEventLoop(false);
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  std::thread worker([&] {
    loop->Post([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
  });
  worker.join();
  EXPECT_EQ(ran, 0);
  loop->ProcessMessages();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  loop->ProcessMessages();
  EXPECT_EQ(ran, 1);
}

TEST(SystemEventLoop, TimerFiresInsideProcessMessagesAndIntervalZeroNever) {
  auto loop = MakeSystemEventLoop(false);
  int fired = 0, never = 0;
  int id = loop->StartTimer(20, [&] { ++fired; });
  loop->StartTimer(0, [&] { ++never; });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fired == 0 && std::chrono::steady_clock::now() < end) {
    loop->Sleep(5);
    loop->ProcessMessages();
  }
  EXPECT_GE(fired, 1);
  loop->StopTimer(id);
  int before = fired;
  loop->Sleep(40);
  loop->ProcessMessages();
  EXPECT_EQ(fired, before);
  EXPECT_EQ(never, 0);
}

// Whether the thread `tid` of this process is blocked (asleep in the kernel), as /proc tells.
bool Blocked(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

TEST(SystemEventLoop, TerminationCutsASleepShort) {
  auto loop = MakeSystemEventLoop(false);
  const pid_t sleeper = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread stopper([&] {
    // Once the main thread is blocked it waits in the sleep: nothing before it blocks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Blocked(sleeper) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->RequestTermination();
  });
  auto start = std::chrono::steady_clock::now();
  loop->Sleep(60'000);
  stopper.join();
  EXPECT_TRUE(loop->Terminating());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace telmira::platform
