#include "programs/gantrel/ModemSmsService.h"

#include <optional>
#include <utility>
#include <vector>

#include "modem/TelmiraContext.h"
#include "modem/UnDM1.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "relay/RelayProtocol.h"
#include "relay/SmsServices.h"
#include "text/unicode.h"

namespace telmira {
namespace {

// The text in Windows-1251 when every character has a byte there that the GSM 7-bit alphabet
// carries, else nothing. The codec maps those bytes to septets itself, so the extension table's
// escape pairs are counted as two septets and never split between the parts of a long text.

// The modem link shows nothing (the relay server has no user interface) and remembers nothing.
class SilentUi final : public platform::Ui {
 public:
  void SetTitle(std::string_view) override {}
  void ShowMessage(std::string_view) override {}
  int ShowDialog(std::string_view, int, int) override { return 1; }
};

class NoSettingsStore final : public platform::SettingsStore {
 public:
  bool KeyExists() override { return false; }
  std::optional<std::string> QueryText(std::string_view) override { return std::nullopt; }
  std::optional<std::uint32_t> QueryNumber(std::string_view) override { return std::nullopt; }
  bool SetText(std::string_view, std::string_view) override { return false; }
  bool SetNumber(std::string_view, std::uint32_t) override { return false; }
};

class ModemSmsService;

class ModemSmsHandle final : public platform::SmsHandle {
 public:
  explicit ModemSmsHandle(ModemSmsService& service) : service_(service) {}
  std::uint32_t SendMessage(const platform::SmsSubmission& message) override;

 private:
  ModemSmsService& service_;
};

class ModemSmsService final : public platform::SmsService {
 public:
  explicit ModemSmsService(ModemLink link)
      : link_(std::move(link)),
        context_(ui_, link_.files, link_.clock, link_.loop, settings_, link_.ini, link_.programPath,
                 "") {
    // No watchdog is armed, so nothing ever ends the process from inside the link.
    context_.exitProcess = [](int) {};
    context_.makeSerialPort = link_.makeSerialPort;
  }

  // Creates the data module once; its port is reopened for every message.
  bool Create(const ModemSettings& settings, std::string& error) {
    context_.state.ComPort = settings.port;
    context_.state.BaudRate = settings.speed;
    context_.state.Quiet = true;
    dm1_ = std::make_unique<TDM1>(context_, context_.makeSerialPort());
    dm1_->DataModuleCreate();
    error = context_.state.LastError;
    return error.empty();
  }

  platform::Result<std::unique_ptr<platform::SmsHandle>> Open() override {
    return std::unique_ptr<platform::SmsHandle>(std::make_unique<ModemSmsHandle>(*this));
  }

  std::uint32_t Send(const platform::SmsSubmission& message) {
    std::string number = Utf16ToUtf8(message.number);
    if (!IsPhoneNumber(number)) return 0;
    if (!number.starts_with('+')) number.insert(0, 1, '+');
    const OptimalUserData userData = EncodeOptimal(message.text);
    RunState& state = context_.state;
    state.Ucs2 = userData.ucs2;
    state.UserDataLength = userData.length;
    state.LastError.clear();
    state.Failed = false;
    return dm1_->SendSms("", number, "", userData.data) == 200 ? NextMessageId() : 0;
  }

 private:
  ModemLink link_;
  SilentUi ui_;
  NoSettingsStore settings_;
  TelmiraContext context_;
  std::unique_ptr<TDM1> dm1_;
};

std::uint32_t ModemSmsHandle::SendMessage(const platform::SmsSubmission& message) {
  return service_.Send(message);
}

}  // namespace

platform::Result<std::unique_ptr<platform::SmsService>> MakeModemSmsService(
    ModemLink link, const ModemSettings& settings) {
  auto service = std::make_unique<ModemSmsService>(std::move(link));
  std::string error;
  if (!service->Create(settings, error)) return platform::SysError{0, error};
  return std::unique_ptr<platform::SmsService>(std::move(service));
}

}  // namespace telmira
