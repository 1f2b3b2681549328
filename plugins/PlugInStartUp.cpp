// Attaches the plug-in host to a TELMIRA run.
#include "plugins/PlugInStartUp.h"

#include <stdexcept>

#include "modem/UnDM1.h"
#include "plugins/PlgInitTELMIRA.h"
#include "telmira_version.h"

namespace telmira {
namespace {

// The host's view of the run: RunState, the INI file and the data module being created.
class ContextProgram final : public PlugInProgram {
 public:
  explicit ContextProgram(TelmiraContext& ctx) : ctx_(ctx) {}
  void SetModule(TDM1* module) { module_ = module; }

  bool Quiet() const override { return ctx_.state.Quiet; }
  std::string LogFile() const override { return ctx_.state.LogFile; }
  void SetLogFile(const std::string& path) override { ctx_.state.LogFile = path; }
  std::string ProgramPath() const override { return ctx_.programPath; }
  std::string DefaultLogFile() const override { return ctx_.defaultLogFile; }
  std::string ReadIniString(const std::string& section, const std::string& key) override {
    return ctx_.ini.ReadString(section, key, "");
  }

  void SendCommand(const std::string& command) override {
    if (module_ == nullptr) throw std::runtime_error("the modem is not ready");
    // The port is opened for each message only; a plug-in asks the modem outside of that (in
    // PlgInit or a hook), so its command opens the port when it is closed. Without this a plug-in
    // command would go nowhere and come back empty. The next message reopens the port anyway.
    platform::SerialPort& port = module_->SerialPort();
    if (!ctx_.state.Emulating && !port.Active()) {
      port.SetActive(true);
      ctx_.loop.ProcessMessages();  // a failed open is reported as a port error here
    }
    module_->SendCommand(command);
  }
  bool Failed() const override { return ctx_.state.Failed; }
  std::string LastAnswer() const override { return ctx_.state.LastAnswer; }
  std::string LastError() const override { return ctx_.state.LastError; }
  void SetLastError(const std::string& text) override { ctx_.state.LastError = text; }
  std::set<std::string>& LogFailuresTold() override { return ctx_.logFailuresTold; }

 private:
  TelmiraContext& ctx_;
  TDM1* module_ = nullptr;
};

class Runtime final : public PlugInRuntime {
 public:
  Runtime(TelmiraContext& ctx, platform::DynamicLibraries& libraries,
          platform::PlugInFolders& folders)
      : program_(ctx),
        host_(program_, PlugInPlatform{libraries, folders, ctx.files, ctx.clock, ctx.ui},
              TELMIRA_VERSION_TEXT) {}
  TPlugInHost& Host() override { return host_; }
  ContextProgram& Program() { return program_; }

 private:
  ContextProgram program_;
  TPlugInHost host_;
};

}  // namespace

std::unique_ptr<PlugInRuntime> AttachPlugInHost(TelmiraContext& ctx,
                                                platform::DynamicLibraries& libraries,
                                                platform::PlugInFolders& folders) {
  auto runtime = std::make_unique<Runtime>(ctx, libraries, folders);
  Runtime* raw = runtime.get();
  ctx.plugInStartUp = [raw, &ctx](TDM1& module) {
    raw->Program().SetModule(&module);
    raw->Host().PlugInStartUp(ctx.hooks);
  };
  return runtime;
}

}  // namespace telmira
