// Sequential relay exchanges over 127.0.0.1 port 27020 with the real sockets and the spool SMS
// service: the relay server runs in a thread of its own, the client is the SMSCntr logic. The
// second benchmark measures what the listening socket costs (create, bind with address reuse,
// listen, close). Binds port 27020: run it when no relay server is running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
    // Until the server listens a connection is refused; the client tries again at once. (The
    // counters stay 0 once it listens: one listening socket serves every connection.)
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

// What creating the listening socket costs (create, bind with address reuse, listen, close): once
// per server start now that one listening socket serves every connection.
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
