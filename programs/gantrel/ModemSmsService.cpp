#include "programs/gantrel/ModemSmsService.h"

#include <optional>
#include <utility>
#include <vector>

#include "modem/TelmiraContext.h"
#include "modem/UnDM1.h"
#include "pdu/gsm_alphabet.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "relay/RelayProtocol.h"
#include "text/unicode.h"

namespace telmira {
namespace {

constexpr char kGsmEscape = 0x1B;

// The septets of each UTF-16 unit the GSM alphabet holds, read off the decoder's tables so that
// both directions share one source: the default alphabet first, then the extension table's
// characters that the default alphabet lacks (TS 23.038 6.2.1.1).
class GsmSeptetTable {
 public:
  GsmSeptetTable() {
    for (int septet = 0; septet < 128; ++septet) {
      if (septet == kGsmEscape) continue;
      Add(std::string(1, static_cast<char>(septet)));
    }
    for (int septet = 0; septet < 128; ++septet) {
      if (septet == kGsmEscape) continue;
      Add(std::string{kGsmEscape, static_cast<char>(septet)});
    }
  }
  const std::string* Find(char16_t unit) const {
    for (const auto& [u, septets] : entries_) {
      if (u == unit) return &septets;
    }
    return nullptr;
  }

 private:
  void Add(const std::string& septets) {
    const std::u16string shown = Utf8ToUtf16(GsmSeptetsToUtf8(septets));
    // An escape the extension table lacks shows the default character: that one has its septet.
    if (shown.size() != 1 || Find(shown[0]) != nullptr) return;
    entries_.emplace_back(shown[0], septets);
  }
  std::vector<std::pair<char16_t, std::string>> entries_;
};

std::optional<std::string> ToGsmSeptets(std::u16string_view text) {
  static const GsmSeptetTable table;
  std::string septets;
  for (char16_t unit : text) {
    const std::string* found = table.Find(unit);
    if (found == nullptr) return std::nullopt;
    septets += *found;
  }
  return septets;
}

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

std::uint32_t NextMessageId() {
  static std::uint32_t counter = 0;
  if (++counter == 0) ++counter;
  return counter;
}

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

OptimalUserData EncodeOptimal(std::u16string_view text) {
  OptimalUserData out;
  if (auto septets = ToGsmSeptets(text)) {
    out.length = static_cast<int>(septets->size());
    out.data = std::move(*septets);
    return out;
  }
  out.ucs2 = true;
  for (char16_t unit : text) {
    out.data.push_back(static_cast<char>(unit >> 8));
    out.data.push_back(static_cast<char>(unit & 0xFF));
  }
  out.length = static_cast<int>(out.data.size());
  return out;
}

platform::Result<std::unique_ptr<platform::SmsService>> MakeModemSmsService(
    ModemLink link, const ModemSettings& settings) {
  auto service = std::make_unique<ModemSmsService>(std::move(link));
  std::string error;
  if (!service->Create(settings, error)) return platform::SysError{0, error};
  return std::unique_ptr<platform::SmsService>(std::move(service));
}

}  // namespace telmira
