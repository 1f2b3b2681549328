// Sequential relay exchanges over 127.0.0.1 port 27020 with the real sockets and the spool SMS
// service: the relay server runs in a thread of its own, the client is the SMSCntr logic. The
// second benchmark measures what one cycle's fresh listening socket costs (create, bind with
// address reuse, listen, close). Binds port 27020: run it when no relay server is running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "comserver/SMSCntr.h"
#include "handheld/RelayServer.h"
#include "platform/sms_service.h"
#include "platform/tcp.h"
#include "relay/RelayProtocol.h"

namespace {

using namespace telmira;

struct Loopback final : platform::DeviceAddressSource {
  platform::Result<std::string> GetDeviceAddress() override { return std::string("127.0.0.1"); }
};

struct SilentErrors final : RelayServerErrorSink {
  void ShowError(std::string_view, const platform::SysError&) override {}
};

void BM_SequentialExchanges(benchmark::State& state) {
  const auto spool = std::filesystem::temp_directory_path() /
                     ("relay-bench-" + std::to_string(::getpid()) + ".jsonl");
  ::setenv("GANTREL_SMS_SPOOL", spool.c_str(), 1);
  auto sms = platform::MakeSystemSmsService();
  if (!sms) {
    state.SkipWithError(sms.error().message.c_str());
    return;
  }
  SilentErrors errors;
  std::thread server([&] {
    RunRelayServer(platform::SystemSocketService(), *sms.value(), errors, RelayServerOptions{});
  });

  Loopback device;
  SMSCntr client(platform::SystemSocketService(), device, AnsiCodePage::Windows1251);
  std::u16string answer;
  std::int64_t refused = 0;
  std::int64_t reset = 0;
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A connection that falls between two cycles is refused, and one that reaches the listening
    // socket of a cycle that is closing is reset (empty answer); the client tries again at once.
    for (;;) {
      client.SendSMS(u"89261234567", u"Hello from the relay benchmark", answer);
      if (answer == u"Send success") break;
      if (answer.empty()) {
        ++reset;
      } else {
        ++refused;
      }
    }
    slowest = std::max(
        slowest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  const auto perExchange = [&](std::int64_t count) {
    return benchmark::Counter(static_cast<double>(count) / static_cast<double>(state.iterations()));
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["refused_per_exchange"] = perExchange(refused);
  state.counters["reset_per_exchange"] = perExchange(reset);
  state.counters["slowest_us"] = slowest;

  do {
    client.Close(answer);
  } while (answer != u"Exiting!");
  server.join();
  std::filesystem::remove(spool);
}
BENCHMARK(BM_SequentialExchanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The server's sockets, reporting each time a cycle has begun listening.
class ListenSignal {
 public:
  void Listening() {
    std::lock_guard lock(mutex_);
    ++generation_;
    changed_.notify_all();
  }
  // Waits until a cycle newer than `seen` listens; gives its number.
  std::uint64_t WaitNewer(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return generation_ > seen; });
    return generation_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

class SignallingSocket final : public platform::TcpSocket {
 public:
  SignallingSocket(std::unique_ptr<platform::TcpSocket> inner, ListenSignal& signal)
      : inner_(std::move(inner)), signal_(signal) {}
  platform::Status Bind(const platform::Ipv4Address& a, std::uint16_t p) override {
    return inner_->Bind(a, p);
  }
  platform::Status Listen(int backlog) override {
    auto status = inner_->Listen(backlog);
    if (status) signal_.Listening();
    return status;
  }
  platform::Result<std::unique_ptr<platform::TcpSocket>> Accept() override {
    return inner_->Accept();
  }
  platform::Status Connect(const platform::Ipv4Address& a, std::uint16_t p) override {
    return inner_->Connect(a, p);
  }
  platform::Result<std::size_t> Send(std::span<const unsigned char> d) override {
    return inner_->Send(d);
  }
  platform::Result<std::size_t> Receive(std::span<unsigned char> d) override {
    return inner_->Receive(d);
  }
  void LimitReceiveTime(std::chrono::milliseconds total) override {
    inner_->LimitReceiveTime(total);
  }

 private:
  std::unique_ptr<platform::TcpSocket> inner_;
  ListenSignal& signal_;
};

class SignallingSocketService final : public platform::SocketService {
 public:
  explicit SignallingSocketService(ListenSignal& signal) : signal_(signal) {}
  platform::Status Start() override { return platform::SystemSocketService().Start(); }
  void Cleanup() override { platform::SystemSocketService().Cleanup(); }
  platform::Result<std::unique_ptr<platform::TcpSocket>> CreateTcpSocket() override {
    auto socket = platform::SystemSocketService().CreateTcpSocket();
    if (!socket) return socket;
    return std::unique_ptr<platform::TcpSocket>(
        std::make_unique<SignallingSocket>(std::move(socket.value()), signal_));
  }

 private:
  ListenSignal& signal_;
};

// The same exchanges, but each client connects only once the server listens again: the exchange
// itself, without the time lost to the gap between two cycles.
void BM_PacedExchanges(benchmark::State& state) {
  const auto spool = std::filesystem::temp_directory_path() /
                     ("relay-bench-paced-" + std::to_string(::getpid()) + ".jsonl");
  ::setenv("GANTREL_SMS_SPOOL", spool.c_str(), 1);
  auto sms = platform::MakeSystemSmsService();
  if (!sms) {
    state.SkipWithError(sms.error().message.c_str());
    return;
  }
  ListenSignal signal;
  SignallingSocketService serverSockets(signal);
  SilentErrors errors;
  std::thread server(
      [&] { RunRelayServer(serverSockets, *sms.value(), errors, RelayServerOptions{}); });

  Loopback device;
  SMSCntr client(platform::SystemSocketService(), device, AnsiCodePage::Windows1251);
  std::u16string answer;
  std::uint64_t seen = 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    seen = signal.WaitNewer(seen);
    client.SendSMS(u"89261234567", u"Hello from the relay benchmark", answer);
    if (answer != u"Send success") ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  signal.WaitNewer(seen);
  client.Close(answer);
  server.join();
  std::filesystem::remove(spool);
}
BENCHMARK(BM_PacedExchanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ListenerRebind(benchmark::State& state) {
  platform::SocketService& sockets = platform::SystemSocketService();
  for (auto _ : state) {
    auto socket = sockets.CreateTcpSocket();
    if (!socket || !socket.value()->Bind(platform::kAnyIpv4Address, RELAY_PORT) ||
        !socket.value()->Listen(1)) {
      state.SkipWithError("cannot listen on port 27020");
      return;
    }
  }
}
BENCHMARK(BM_ListenerRebind)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
