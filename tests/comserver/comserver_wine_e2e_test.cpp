// SMS.dll and the DeviceLink stand-in under Wine. Each test copies the run's Wine prefix and works
// in the copy with a wineserver of its own, so registering, unregistering and the stand-in's
// address setting never meet another test. The relay tests talk to the Linux gantrel on
// 127.0.0.1, port 27020 (CTest runs them one at a time with the relay's other tests).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_test_support.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::BuiltProgram;
using testing::BuiltWindowsProgram;
using testing::FindListener;
using testing::Listener;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempDir;
using testing::WindowsPath;
using testing::WriteFile;

constexpr auto kDeadline = 20s;

constexpr char kClsid[] = "{65211C1E-A2FE-472E-A7A4-79819930272C}";
constexpr char kAppId[] = "{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}";
constexpr char kLibId[] = "{5162C904-EFDA-4A39-9E6D-D9544B31595D}";
constexpr char kIid[] = "{9B2F70F3-7664-4A79-A0D5-D66B1EB1DC29}";
constexpr char kRapiServerKey[] = "HKCR\\CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}";
constexpr char kSettingKey[] = "HKCU\\Software\\Orvanta\\DeviceLink";

// The answers of SMS.SMSCntr's own.
constexpr char kNoDevice[] = "Error connecting Windows Mobile device";
constexpr char kNoGantrel[] = "Error connecting Gantrel on Windows Mobile device";

// Приве́т without the accent: the Cyrillic test text, as UTF-8.
const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

// A registry tree as `reg query KEY /s` lists it: key path (below HKEY_CLASSES_ROOT) to value
// name to "TYPE data".
using RegistryDump = std::map<std::string, std::map<std::string, std::string>>;

std::string Sz(const std::string& data) { return "REG_SZ " + data; }

void ParseRegQuery(const std::string& output, RegistryDump& dump) {
  static const std::string kRoot = "HKEY_CLASSES_ROOT\\";
  std::istringstream in(output);
  std::string line;
  std::string key;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.rfind(kRoot, 0) == 0) {
      key = line.substr(kRoot.size());
      dump[key];
      continue;
    }
    // "    NAME    REG_SZ    DATA" (DATA may be missing when it is empty).
    static const std::regex value("^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$");
    std::smatch match;
    if (std::regex_match(line, match, value))
      dump[key][match[1]] = match[2].str() + " " + match[3].str();
  }
}

class ComServerWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix given";
    // Before anything is started: every process of the test inherits the network.
    testing::EnterPrivateNetwork();
    prefix_ = dir_ / "prefix";
    ASSERT_EQ(testing::CopyWinePrefix(prefix_), "");
    // The copy's wineserver is started here, kept until TearDown and given /dev/null for its
    // output (when it ends it lists every object it still holds on standard error). The first
    // Wine program starts the background services, which would hold that program's output open
    // until they end: start them with output to /dev/null too. That first program also takes away
    // the stand-in's setting: only what a test sets counts.
    const ProcessResult first =
        RunProcess("/bin/sh",
                   {"-c", std::string("/usr/bin/wineserver -p </dev/null >/dev/null 2>&1; "
                                      "/usr/bin/wine reg delete '") +
                              kSettingKey + "' /f >/dev/null 2>&1; true"},
                   WineOptions());
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }

  void TearDown() override {
    if (gantrel_) {
      EXPECT_FALSE(gantrel_->Running()) << "gantrel still runs at the end of the test";
      gantrel_.reset();
    }
    if (!prefix_.empty()) testing::EndWineServer(prefix_);
  }

  ProcessOptions WineOptions() const {
    ProcessOptions options;
    options.workingDir = dir_.path();
    options.env = testing::WineEnvironment();
    options.env["WINEPREFIX"] = prefix_.string();
    // Code page 1251 for the PC's ANSI text: Wine takes it from the locale.
    // Messages in English.
    options.env["LOCPATH"] = COMSERVER_WINE_LOCPATH;
    options.env["LANG"] = "ru_RU.UTF-8";
    options.env["LC_MESSAGES"] = "en_US.UTF-8";
    options.unsetEnv = {"LC_ALL", "LANGUAGE"};
    options.timeout = kDeadline;
    return options;
  }

  // Runs a Windows program; its output with CR LF line ends as LF.
  ProcessResult Wine(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result = testing::RunUnderWine(program, args, WineOptions());
    std::erase(result.out, '\r');
    return result;
  }

  std::string Dll(const std::string& name) const { return WindowsPath(BuiltWindowsProgram(name)); }

  int Regsvr32(const std::vector<std::string>& args) {
    ProcessResult result = Wine("regsvr32", args);
    return result.exitCode;
  }

  void RegisterSms() { ASSERT_EQ(Regsvr32({"/s", Dll("SMS.dll")}), 0); }
  void RegisterStandIn() { ASSERT_EQ(Regsvr32({"/s", Dll("DeviceLink.dll")}), 0); }

  // The stand-in's one setting: the device's address, or no device.
  void SetDeviceAddress(const std::optional<std::string>& address) {
    if (address) {
      const ProcessResult result =
          Wine("reg", {"add", kSettingKey, "/v", "DeviceAddress", "/d", *address, "/f"});
      ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    } else {
      Wine("reg", {"delete", kSettingKey, "/f"});
    }
  }

  bool KeyExists(const std::string& key) { return Wine("reg", {"query", key}).exitCode == 0; }

  RegistryDump Dump(const std::vector<std::string>& keys) {
    RegistryDump dump;
    for (const auto& key : keys) {
      const ProcessResult result = Wine("reg", {"query", key, "/s"});
      if (result.exitCode == 0) ParseRegQuery(result.out, dump);
    }
    return dump;
  }

  // The keys the two registrar scripts write.
  RegistryDump ScriptKeys() {
    return Dump({std::string("HKCR\\AppID\\") + kAppId, "HKCR\\AppID\\SMS.DLL",
                 "HKCR\\SMS.SMSCntr.1", "HKCR\\SMS.SMSCntr",
                 std::string("HKCR\\CLSID\\") + kClsid});
  }

  // Runs the JScript or VBScript client with cscript.
  std::string Script(const std::string& file, const std::vector<std::string>& args) {
    std::vector<std::string> all{"//nologo",
                                 WindowsPath(std::string(COMSERVER_WINE_SCRIPTS) + "/" + file)};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = Wine("cscript", all);
    NextCycle();
    return result.out;
  }

  // `exchanges`: whether the call reaches gantrel, which then goes on listening.
  std::string Client(const std::vector<std::string>& args, bool exchanges = true) {
    std::vector<std::string> all{Dll("SMS.dll")};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = Wine(BuiltWindowsProgram("sms_client.exe").string(), all);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    if (exchanges) NextCycle();
    return result.out;
  }

  // gantrel with a spool on 127.0.0.1, listening.
  void StartGantrel() {
    ASSERT_TRUE(PortFree()) << "port 27020 is in use before the test";
    ProcessOptions options;
    options.workingDir = dir_.path();
    options.env = {{"GANTREL_SMS_SPOOL", Spool().string()},
                   {"GANTREL_LISTEN", "127.0.0.1"},
                   {"GANTREL_CODEPAGE", "1251"}};
    options.unsetEnv = {"GANTREL_SMS_COMMAND", "GANTREL_SMS_TAKEN"};
    options.timeout = kDeadline;
    gantrel_ = std::make_unique<BackgroundProcess>(BuiltProgram("gantrel"),
                                                   std::vector<std::string>{}, options);
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!(listener_ = FindListener()) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(listener_) << "gantrel did not begin listening";
  }

  // Waits a little for a relay server of an earlier test to have gone.
  static bool PortFree() {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (FindListener()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // After an exchange gantrel goes on listening on its one socket, unless it ended.
  void NextCycle() {
    if (!gantrel_ || !listener_) return;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (gantrel_->Running() && std::chrono::steady_clock::now() < end) {
      const auto now = FindListener();
      if (now) {
        listener_ = now;
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  // gantrel ends after "Exiting!", with its exit code 1.
  void EndOfGantrel() {
    ASSERT_TRUE(gantrel_);
    const ProcessResult ended = gantrel_->Wait(kDeadline);
    EXPECT_EQ(ended.exitCode, 1);
  }

  std::filesystem::path Spool() const { return dir_ / "spool.jsonl"; }
  std::string SpoolText() const {
    return std::filesystem::exists(Spool()) ? ReadFile(Spool()) : std::string();
  }

  // Sets up the whole way: SMS.dll and the stand-in registered, the device at 127.0.0.1, gantrel.
  void SetUpRelay() {
    RegisterSms();
    RegisterStandIn();
    SetDeviceAddress("127.0.0.1");
    StartGantrel();
  }

  TempDir dir_;
  std::filesystem::path prefix_;
  std::unique_ptr<BackgroundProcess> gantrel_;
  std::optional<Listener> listener_;
};

RegistryDump ExpectedScriptKeys(const std::string& module) {
  const std::string clsidKey = std::string("CLSID\\") + kClsid;
  return {
      {std::string("AppID\\") + kAppId, {{"(Default)", Sz("SMS")}}},
      {"AppID\\SMS.DLL", {{"AppID", Sz(kAppId)}}},
      {"SMS.SMSCntr.1", {{"(Default)", Sz("SMSCntr Class")}}},
      {"SMS.SMSCntr.1\\CLSID", {{"(Default)", Sz(kClsid)}}},
      {"SMS.SMSCntr", {{"(Default)", Sz("SMSCntr Class")}}},
      {"SMS.SMSCntr\\CLSID", {{"(Default)", Sz(kClsid)}}},
      {"SMS.SMSCntr\\CurVer", {{"(Default)", Sz("SMS.SMSCntr.1")}}},
      {clsidKey, {{"(Default)", Sz("SMSCntr Class")}, {"AppID", Sz(kAppId)}}},
      {clsidKey + "\\ProgID", {{"(Default)", Sz("SMS.SMSCntr.1")}}},
      {clsidKey + "\\VersionIndependentProgID", {{"(Default)", Sz("SMS.SMSCntr")}}},
      {clsidKey + "\\Programmable", {}},
      {clsidKey + "\\InprocServer32", {{"(Default)", Sz(module)}, {"ThreadingModel", Sz("Both")}}},
      {clsidKey + "\\TypeLib", {{"(Default)", Sz(kLibId)}}},
  };
}

// --- Registration -------------------------------------------------------------------------------

using ComServerRegistry = ComServerWine;

TEST_F(ComServerRegistry, RegisteringWritesExactlyTheTableAndTheTypeLibrary) {
  RegisterSms();
  EXPECT_EQ(ScriptKeys(), ExpectedScriptKeys(Dll("SMS.dll")));

  const RegistryDump typeLibrary = Dump({std::string("HKCR\\TypeLib\\") + kLibId});
  const std::string version = std::string("TypeLib\\") + kLibId + "\\1.0";
  ASSERT_TRUE(typeLibrary.count(version)) << "type library not registered";
  EXPECT_EQ(typeLibrary.at(version).at("(Default)"), Sz("SMS 1.0 Type Library"));
  EXPECT_EQ(typeLibrary.at(version + "\\0\\win32").at("(Default)"), Sz(Dll("SMS.dll")));
  // The type library registration records the dual interface for automation marshalling.
  const RegistryDump iface = Dump({std::string("HKCR\\Interface\\") + kIid});
  const std::string ifaceKey = std::string("Interface\\") + kIid;
  ASSERT_TRUE(iface.count(ifaceKey));
  EXPECT_EQ(iface.at(ifaceKey).at("(Default)"), Sz("ISMSCntr"));
  EXPECT_EQ(iface.at(ifaceKey + "\\TypeLib").at("(Default)"), Sz(kLibId));
}

TEST_F(ComServerRegistry, RegisteringTwiceLeavesOneSetAndNothingElseUnderTheClass) {
  RegisterSms();
  // Left-overs of an older registration under the class key go when it is written anew.
  ASSERT_EQ(Wine("reg", {"add", std::string("HKCR\\CLSID\\") + kClsid + "\\Stale", "/ve", "/d",
                         "old", "/f"})
                .exitCode,
            0);
  ASSERT_EQ(
      Wine("reg", {"add", std::string("HKCR\\CLSID\\") + kClsid, "/v", "Extra", "/d", "x", "/f"})
          .exitCode,
      0);
  RegisterSms();
  EXPECT_EQ(ScriptKeys(), ExpectedScriptKeys(Dll("SMS.dll")));
}

TEST_F(ComServerRegistry, UnregisteringRemovesTheEntriesButKeepsAppIdAndClsid) {
  RegisterSms();
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("SMS.dll")}), 0);
  EXPECT_EQ(ScriptKeys(), RegistryDump{});
  EXPECT_FALSE(KeyExists(std::string("HKCR\\TypeLib\\") + kLibId));
  EXPECT_TRUE(KeyExists("HKCR\\AppID"));
  EXPECT_TRUE(KeyExists("HKCR\\CLSID"));
  // Through the ProgID the class is gone.
  EXPECT_EQ(Script("sms_client.js", {"close"}),
            "error: 800a01ad Automation server can't create object\n");
}

// Unregistering runs the class script, then the type library, then the application script, and
// stops at the first step that fails: here the type library, whose registration has gone.
TEST_F(ComServerRegistry, UnregisteringStopsAtTheFirstFailingStep) {
  RegisterSms();
  ASSERT_EQ(Wine("reg", {"delete", std::string("HKCR\\TypeLib\\") + kLibId, "/f"}).exitCode, 0);
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("SMS.dll")}), 5);
  const RegistryDump left = ScriptKeys();
  EXPECT_EQ(left.count("SMS.SMSCntr"), 0u);
  EXPECT_EQ(left.count(std::string("CLSID\\") + kClsid), 0u);
  EXPECT_EQ(left.count("AppID\\SMS.DLL"), 1u);
  EXPECT_EQ(left.count(std::string("AppID\\") + kAppId), 1u);
}

// regsvr32 /s reports what went wrong in its exit code: 3 not a DLL, 4 no DllRegisterServer, 5
// DllRegisterServer (or DllUnregisterServer) failed.
TEST_F(ComServerRegistry, Regsvr32ExitCodesOfFailingRegistrations) {
  WriteFile(dir_ / "not-a-dll.dll", "MZ? no");
  EXPECT_EQ(Regsvr32({"/s", WindowsPath(dir_ / "not-a-dll.dll")}), 3);
  EXPECT_EQ(Regsvr32({"/s", "kernel32.dll"}), 4);
  // Unregistering what is not registered fails at the type library, and stops there.
  Regsvr32({"/u", "/s", Dll("SMS.dll")});  // whatever the prefix held
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("SMS.dll")}), 5);
  // The stand-in refuses to take the connection service's class from another DLL.
  ASSERT_EQ(Wine("reg", {"add", std::string(kRapiServerKey) + "\\InprocServer32", "/ve", "/d",
                         "C:\\Program Files\\Sync\\rapi.dll", "/f"})
                .exitCode,
            0);
  EXPECT_EQ(Regsvr32({"/s", Dll("DeviceLink.dll")}), 5);
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("DeviceLink.dll")}), 5);
  EXPECT_EQ(Dump({kRapiServerKey})
                .at("CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\InprocServer32")
                .at("(Default)"),
            Sz("C:\\Program Files\\Sync\\rapi.dll"));
  // So does a class key that names another kind of server.
  ASSERT_EQ(
      Wine("reg", {"delete", std::string(kRapiServerKey) + "\\InprocServer32", "/f"}).exitCode, 0);
  ASSERT_EQ(Wine("reg", {"add", std::string(kRapiServerKey) + "\\LocalServer32", "/ve", "/d",
                         "C:\\Program Files\\Sync\\rapi.exe", "/f"})
                .exitCode,
            0);
  EXPECT_EQ(Regsvr32({"/s", Dll("DeviceLink.dll")}), 5);
  const RegistryDump rapi = Dump({kRapiServerKey});
  EXPECT_EQ(rapi.count("CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\InprocServer32"), 0u);
  EXPECT_EQ(rapi.at("CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\LocalServer32").at("(Default)"),
            Sz("C:\\Program Files\\Sync\\rapi.exe"));
}

TEST_F(ComServerRegistry, StandInRegistersItselfAndUnregistersOnlyItself) {
  RegisterStandIn();
  RegisterStandIn();  // again over its own registration
  const RegistryDump rapi = Dump({kRapiServerKey});
  const std::string server = "CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\InprocServer32";
  ASSERT_TRUE(rapi.count(server));
  EXPECT_EQ(rapi.at(server).at("(Default)"), Sz(Dll("DeviceLink.dll")));
  EXPECT_EQ(rapi.at(server).at("ThreadingModel"), Sz("Both"));
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("DeviceLink.dll")}), 0);
  EXPECT_FALSE(KeyExists(kRapiServerKey));
}

// --- The C++ client, without the relay ----------------------------------------------------------

using ComServerClient = ComServerWine;

TEST_F(ComServerClient, RefusalsAndInterfaces) {
  EXPECT_EQ(Client({"errors"}),
            "DllGetClassObject null: 0x80004003\n"
            "DllGetClassObject other CLSID: 0x80040111\n"  // CLASS_E_CLASSNOTAVAILABLE
            "DllGetClassObject: 0x00000000\n"
            "CreateInstance outer: 0x80040110\n"  // CLASS_E_NOAGGREGATION
            "CreateInstance null: 0x80004003\n"   // E_POINTER
            "CreateInstance IPersist: 0x80004002\n"
            "QueryInterface IUnknown: 0x00000000\n"
            "QueryInterface IDispatch: 0x00000000\n"
            "QueryInterface ISMSCntr: 0x00000000\n"
            "QueryInterface ISupportErrorInfo: 0x80004002\n"
            "QueryInterface IMarshal: 0x80004002\n"
            "QueryInterface IProvideClassInfo: 0x80004002\n"
            "SendSMS null answer: 0x80004003\n"
            "Close null answer: 0x80004003\n"
            "GetTypeInfo 1: 0x8002000B\n"  // DISP_E_BADINDEX
            "ordinal 1 DllCanUnloadNow: yes\n"
            "ordinal 2 DllGetClassObject: yes\n"
            "ordinal 3 DllRegisterServer: yes\n"
            "ordinal 4 DllUnregisterServer: yes\n");
}

TEST_F(ComServerClient, VersionProjectNameTypeLibraryAndScriptsAreResources) {
  EXPECT_EQ(Client({"resources"}),
            "FileVersion: 1.0.0.1\n"
            "ProductVersion: 1.0.0.1\n"
            "InternalName: SMS.dll\n"
            "OriginalFilename: SMS.dll\n"
            "fixed version: 1.0.0.1\n"
            "string 100: SMS\n"
            "TYPELIB 1: yes\n"
            "REGISTRY 101: yes\n"
            "REGISTRY 102: yes\n");
}

// A request that does not fit a block is refused before any connection, as smscntr refuses it.
TEST_F(ComServerClient, ARequestOverTheBlockAndANumberWithTheSeparatorAreRefused) {
  // "+7", "|" and 252 letters are 255 bytes, one more than a block carries.
  EXPECT_EQ(Client({"vtable", "8", std::string(252, 'x')}, false),
            "SendSMS: 0x00000000 [Request too long]\n");
  // A "|" in the number would move part of it into the message.
  EXPECT_EQ(Client({"vtable", "8926|1234567", "Hello"}, false),
            "SendSMS: 0x00000000 [Invalid phone number]\n");
  // A 0 character would cut the text (or the number) in the block: refused, never cut.
  EXPECT_EQ(Client({"nul"}, false),
            "SendSMS: 0x00000000 [Invalid message: it holds a 0 character]\n"
            "SendSMS: 0x00000000 [Invalid phone number]\n");
}

TEST_F(ComServerClient, CanUnloadOnlyWithoutObjectsFactoryReferencesAndLocks) {
  EXPECT_EQ(Client({"unload"}),
            "start: S_OK\n"
            "factory held: S_FALSE\n"
            "object alive: S_FALSE\n"
            "object released: S_OK\n"
            "locked: S_FALSE\n"
            "unlocked: S_OK\n");
}

TEST_F(ComServerClient, NoDeviceListedGivesTheDeviceError) {
  RegisterStandIn();  // and no address set: no device
  EXPECT_EQ(Client({"vtable", "89261234567", "Hello"}),
            "SendSMS: 0x00000000 [" + std::string(kNoDevice) + "]\n");
  // An address that is no dotted decimal IPv4 address lists no device either.
  SetDeviceAddress("192.168.1");
  EXPECT_EQ(Client({"vtable", "89261234567", "Hello"}),
            "SendSMS: 0x00000000 [" + std::string(kNoDevice) + "]\n");
  // Without the stand-in there is no connection service at all: the same answer.
  EXPECT_EQ(Regsvr32({"/u", "/s", Dll("DeviceLink.dll")}), 0);
  EXPECT_EQ(Client({"close"}), "Close: 0x00000000 [" + std::string(kNoDevice) + "]\n");
}

TEST_F(ComServerClient, LateBoundCallsNeedTheRegisteredTypeLibrary) {
  Regsvr32({"/u", "/s", Dll("SMS.dll")});  // whatever the prefix held
  const std::string out = Client({"dispatch", "89261234567", "Hello"});
  // 0x8002801D: TYPE_E_LIBNOTREGISTERED, the error of loading the type library.
  EXPECT_NE(out.find("GetIDsOfNames SendSMS: 0x8002801D"), std::string::npos) << out;
  EXPECT_NE(out.find("Invoke SendSMS: 0x8002801D [] null"), std::string::npos) << out;
}

// --- Through gantrel ----------------------------------------------------------------------------

// The JScript and the VBScript client, each against gantrel through the stand-in.
class ComServerRelayScript : public ComServerWine,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(ComServerRelayScript, SendsThroughGantrelAndClosesIt) {
  ASSERT_NO_FATAL_FAILURE(SetUpRelay());
  EXPECT_EQ(Script(GetParam(), {"send", "89261234567", kPrivet}), "answer: [Send success]\n");
  const std::string spool = SpoolText();
  EXPECT_EQ(spool.rfind("{\"number\":\"+79261234567\",\"text\":\"" + kPrivet + "\"", 0), 0u)
      << spool;
  EXPECT_EQ(Script(GetParam(), {"close"}), "answer: [Exiting!]\n");
  EndOfGantrel();
  // After the close nothing listens any more.
  EXPECT_EQ(Script(GetParam(), {"send", "89261234567", "again"}),
            "answer: [" + std::string(kNoGantrel) + "]\n");
}

TEST_P(ComServerRelayScript, NoDeviceListed) {
  RegisterSms();
  RegisterStandIn();
  EXPECT_EQ(Script(GetParam(), {"send", "89261234567", "Hello"}),
            "answer: [" + std::string(kNoDevice) + "]\n");
}

TEST_P(ComServerRelayScript, DeviceButNoGantrel) {
  ASSERT_TRUE(PortFree()) << "port 27020 is in use before the test";
  RegisterSms();
  RegisterStandIn();
  SetDeviceAddress("127.0.0.1");
  EXPECT_EQ(Script(GetParam(), {"send", "89261234567", "Hello"}),
            "answer: [" + std::string(kNoGantrel) + "]\n");
}

INSTANTIATE_TEST_SUITE_P(Languages, ComServerRelayScript,
                         ::testing::Values("sms_client.js", "sms_client.vbs"),
                         [](const auto& info) {
                           return info.param == "sms_client.js" ? "JScript" : "VBScript";
                         });

using ComServerRelay = ComServerWine;

TEST_F(ComServerRelay, TheExampleScriptOfTheDocsSendsIntoTheSpool) {
  ASSERT_NO_FATAL_FAILURE(SetUpRelay());
  const ProcessResult result = Wine(
      "cscript",
      {"//nologo", WindowsPath(std::string(TELMIRA_SOURCE_DIR) + "/docs/examples/send-sms.vbs")});
  NextCycle();
  EXPECT_EQ(result.out, "Send success\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(SpoolText().rfind("{\"number\":\"+79261234567\",\"text\":\"Hello from the PC\"", 0),
            0u);
  EXPECT_EQ(Client({"close"}), "Close: 0x00000001 [Exiting!]\n");
  EndOfGantrel();
}

TEST_F(ComServerRelay, TheInterfaceTableWorksWithoutTheTypeLibrary) {
  RegisterStandIn();  // SMS.dll itself stays unregistered: the client loads it by path
  SetDeviceAddress("127.0.0.1");
  ASSERT_NO_FATAL_FAILURE(StartGantrel());
  // Code page 1251 holds the Cyrillic letters, not the Chinese one: it arrives as "?".
  EXPECT_EQ(Client({"vtable", "89261234567", kPrivet + " \xE4\xB8\xAD"}),
            "SendSMS: 0x00000001 [Send success]\n");
  EXPECT_EQ(SpoolText().rfind("{\"number\":\"+79261234567\",\"text\":\"" + kPrivet + " ?\"", 0),
            0u);
  EXPECT_EQ(Client({"close"}), "Close: 0x00000001 [Exiting!]\n");
  EndOfGantrel();
}

TEST_F(ComServerRelay, IDispatchFindsTheNamesAndInvokes) {
  ASSERT_NO_FATAL_FAILURE(SetUpRelay());
  EXPECT_EQ(Client({"dispatch", "+79261234567", "Hello"}),
            "GetTypeInfoCount: 0x00000000\n"
            "type infos: 1\n"
            "GetIDsOfNames SendSMS: 0x00000000 1\n"
            "GetIDsOfNames Close: 0x00000000 2\n"
            "GetIDsOfNames sendsms: 0x00000000 1\n"
            "GetIDsOfNames Nothing: 0x80020006 -1\n"  // DISP_E_UNKNOWNNAME
            "Invoke SendSMS: 0x00000000 [Send success]\n");
  EXPECT_EQ(Client({"close"}), "Close: 0x00000001 [Exiting!]\n");
  EndOfGantrel();
}

TEST_F(ComServerRelay, ACallFromTheMultithreadedApartmentGetsAnEmptyAnswer) {
  ASSERT_NO_FATAL_FAILURE(SetUpRelay());
  EXPECT_EQ(Client({"mta", "89261234567", "Hello"}, false),
            "CoInitializeEx: 0x00000000\n"
            "SendSMS: 0x00000000 []\n");
  EXPECT_EQ(SpoolText(), "");
  EXPECT_EQ(Client({"close"}), "Close: 0x00000001 [Exiting!]\n");
  EndOfGantrel();
}

TEST_F(ComServerRelay, ThreadsCallingAtOnceAreEachServed) {
  ASSERT_NO_FATAL_FAILURE(SetUpRelay());
  const std::string out = Client({"threads", "6", "89261234567", "Hello"});
  std::istringstream lines(out);
  int sent = 0;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string result = line.substr(line.find(':') + 2);
    // gantrel reads the six connections side by side and sends their messages one by one.
    EXPECT_EQ(result, "0x00000001 [Send success]") << line;
    if (result == "0x00000001 [Send success]") ++sent;
  }
  EXPECT_EQ(count, 6) << out;
  EXPECT_EQ(sent, 6) << out;
  // Every "Send success" is one message in the spool.
  const std::string spool = SpoolText();
  EXPECT_EQ(static_cast<int>(std::count(spool.begin(), spool.end(), '\n')), sent) << spool;
  EXPECT_EQ(Client({"close"}), "Close: 0x00000001 [Exiting!]\n");
  EndOfGantrel();
}

}  // namespace
}  // namespace telmira
