// Sequential relay exchanges over 127.0.0.1 port 27020 with the real sockets and the spool SMS
// service: the relay server runs in a thread of its own, the client is the SMSCntr logic. The
// second benchmark measures what one cycle's fresh listening socket costs (create, bind with
// address reuse, listen, close). Binds port 27020: run it when no relay server is running.
#include <benchmark/benchmark.h>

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
  std::int64_t failed = 0;
  for (auto _ : state) {
    // A connection that falls between two cycles is refused; the client tries again at once.
    for (;;) {
      client.SendSMS(u"89261234567", u"Hello from the relay benchmark", answer);
      if (answer != u"Error connecting Gantrel on Windows Mobile device") break;
      ++refused;
    }
    if (answer != u"Send success") ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["refused_per_exchange"] =
      benchmark::Counter(static_cast<double>(refused) / static_cast<double>(state.iterations()));
  state.counters["failed"] = static_cast<double>(failed);

  do {
    client.Close(answer);
  } while (answer != u"Exiting!");
  server.join();
  std::filesystem::remove(spool);
}
BENCHMARK(BM_SequentialExchanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
