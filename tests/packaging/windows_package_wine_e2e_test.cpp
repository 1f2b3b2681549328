// The Windows deliverables under Wine: the version resource of every shipped file as
// GetFileVersionInfo reads it, and the MSI of scripts/package-windows.sh installed, used, upgraded
// and removed in a copy of the run's prefix with a wineserver of its own. Skipped without a
// Windows build, a Wine prefix or wixl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "telmira_version.h"
#include "tests/relay/relay_test_support.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;

// Runs the Windows build under Wine, first reading the version resources of the built files and
// then taking the MSI through its whole life. The fixture packages the same build under two
// versions, copies the Wine prefix and starts a wineserver for the copy; the shared process
// options point each later command at that copy. The installer test is one long sequence in which
// each step builds on the one before: registry snapshot, install, upgrade, a message sent through
// the installed programs, uninstall. Sets of registry keys taken before, between and after show
// what the packages added and whether it went away again.
bool HaveWixl() { return std::filesystem::exists("/usr/bin/wixl"); }

// Splits at newlines after dropping carriage returns: "a\r\nb\r\n" gives "a" and "b" with no empty
// line at the end, while empty lines in between are kept. On a last line without a newline, end is
// npos and substr stops at the end of the text; the break is then needed, because npos + 1 wraps
// to 0 and the loop would start over.
std::vector<std::string> LinesOf(std::string text) {
  std::erase(text, '\r');
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(WindowsFiles, EveryShippedFileCarriesItsVersionResource) {
  if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix";
  const std::string version = TELMIRA_VERSION_TEXT;
  // The expected lines are compared as a whole vector, so their order and number matter as well as
  // their text.
  struct Row {
    const char* file;
    std::vector<std::string> told;  // what telmira-versioninfo.exe prints, line by line
  } rows[] = {
      {"telmira.exe",
       {"translation: 0419 04E3", "CompanyName: Orvanta",
        "FileDescription: TELMIRA: SMS from the command line through a GSM modem",
        "FileVersion: " + version, "InternalName: TELMIRA", "OriginalFilename: telmira.exe",
        "ProductName: TELMIRA", "ProductVersion: " + version, "fixed version: " + version,
        "icon: yes"}},
      {"gantrel.exe",
       {"translation: 0409 04B0", "CompanyName: Orvanta",
        "FileDescription: Gantrel: the relay server that sends the SMS of SMS.dll",
        "FileVersion: " + version, "InternalName: gantrel.exe", "OriginalFilename: gantrel.exe",
        "ProductName: Gantrel", "ProductVersion: " + version, "fixed version: " + version,
        "icon: yes"}},
      // The COM server keeps the version it has always carried.
      {"SMS.dll",
       {"translation: 0409 04B0", "CompanyName: Orvanta", "FileDescription: SMS Module",
        "FileVersion: 1.0.0.1", "InternalName: SMS.dll", "OriginalFilename: SMS.dll",
        "ProductName: SMS", "ProductVersion: 1.0.0.1", "fixed version: 1.0.0.1", "icon: no"}},
      {"DeviceLink.dll",
       {"translation: 0409 04B0", "CompanyName: Orvanta",
        "FileDescription: DeviceLink: the device connection service for a relay device on an "
        "IPv4 address",
        "FileVersion: " + version, "InternalName: DeviceLink.dll",
        "OriginalFilename: DeviceLink.dll", "ProductName: TELMIRA", "ProductVersion: " + version,
        "fixed version: " + version, "icon: no"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // The reader is itself a Windows program, so the file to read is handed over as a Windows
    // path.
    const ProcessResult result =
        testing::RunUnderWine(testing::BuiltWindowsProgram("telmira-versioninfo.exe"),
                              {testing::WindowsPath(testing::BuiltWindowsProgram(row.file))});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(LinesOf(result.out), row.told);
  }
}

// The keys of a .reg export (UTF-16, as "wine reg export" writes it), read through iconv.
std::set<std::string> RegistryKeys(const std::filesystem::path& exported) {
  // Key lines of an export start with "[" and value lines do not, so the set holds names of keys
  // alone; a changed value inside an existing key does not show in it.
  const ProcessResult text =
      RunProcess("/usr/bin/iconv", {"-f", "UTF-16", "-t", "UTF-8", exported.string()});
  std::set<std::string> keys;
  for (const std::string& line : LinesOf(text.out)) {
    if (line.starts_with("[")) keys.insert(line);
  }
  return keys;
}

// prefix_ stays empty until SetUp reaches the copy, and gantrel_ stays null until the test starts
// the server. TearDown relies on both, since Google Test calls it after a skipped or failed SetUp
// too.
class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix";
    if (!HaveWixl()) GTEST_SKIP() << "no wixl (msitools)";
    testing::EnterPrivateNetwork();
    ASSERT_TRUE(testing::WaitForFreePort()) << "port 27020 is in use before the test";
    // This version's package and a later one, for the upgrade.
    const std::string script = std::string(TELMIRA_SOURCE_DIR) + "/scripts/package-windows.sh";
    // The script wants the build folder, which is the parent of the folder holding the Windows
    // programs.
    const std::string build = testing::WindowsBinDir().parent_path().string();
    for (const auto& [out, version] : {std::pair{dir_ / "v1", std::string(TELMIRA_VERSION_TEXT)},
                                       std::pair{dir_ / "v2", std::string("99.0.0.1")}}) {
      const ProcessResult packaged =
          RunProcess(script, {"--build-dir", build, "--out", out.string(), "--version", version});
      ASSERT_EQ(packaged.exitCode, 0) << packaged.out << packaged.err;
    }
    v1_ = dir_ / "v1" / ("telmira-" + std::string(TELMIRA_VERSION_TEXT) + ".msi");
    v2_ = dir_ / "v2" / "telmira-99.0.0.1.msi";
    ASSERT_TRUE(std::filesystem::exists(v1_) && std::filesystem::exists(v2_));

    prefix_ = dir_ / "prefix";
    // The installer changes files and registry of the prefix it runs in, so it works on a copy; -a
    // keeps the symbolic links a prefix uses for its drives.
    const ProcessResult copy =
        RunProcess("/bin/cp", {"-a", testing::WinePrefix().string(), prefix_.string()});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    // -p keeps the server alive between commands, and it must start before the first wine command,
    // which would otherwise start an ordinary one. The server outlives this shell, so its output
    // goes to /dev/null; an inherited pipe would stay open and could keep RunProcess waiting for
    // its end. The final true makes the shell's status 0 whatever the query returned.
    ASSERT_EQ(RunProcess("/bin/sh",
                         {"-c",
                          "/usr/bin/wineserver -p </dev/null >/dev/null 2>&1; "
                          "/usr/bin/wine reg query HKCU >/dev/null 2>&1; true"},
                         Options())
                  .exitCode,
              0);
  }

  // The server should have ended through the script's close, so this is checked before the handle
  // is dropped. The wineserver was started to persist and has to be killed; with prefix_ still
  // empty there is no copy whose server could be meant.
  void TearDown() override {
    if (gantrel_) {
      EXPECT_FALSE(gantrel_->Running()) << "gantrel.exe still runs at the end of the test";
      gantrel_.reset();
    }
    if (!prefix_.empty()) RunProcess("/usr/bin/wineserver", {"-k"}, Options());
  }

  // The prefix is set after the common Wine environment is assigned, because that assignment
  // replaces the whole map. The GANTREL variables of the tester's shell are removed so that they
  // cannot steer the server under test.
  ProcessOptions Options() const {
    ProcessOptions options;
    options.workingDir = dir_.path();
    options.env = testing::WineEnvironment();
    options.env["WINEPREFIX"] = prefix_.string();
    options.unsetEnv = {"GANTREL_SMS_SPOOL", "GANTREL_SMS_MODEM", "GANTREL_LISTEN",
                        "GANTREL_REQUEST_TIMEOUT"};
    options.timeout = testing::kDeadline;
    return options;
  }

  // Carriage returns are dropped from the standard output, so expected texts can be written with
  // plain newlines.
  ProcessResult Wine(const std::vector<std::string>& args) {
    ProcessResult result = RunProcess("/usr/bin/wine", args, Options());
    std::erase(result.out, '\r');
    return result;
  }

  // Each call needs a name of its own to keep its export beside the others; /y lets reg overwrite
  // a file without asking.
  std::set<std::string> MachineKeys(const std::string& name) {
    const std::filesystem::path file = dir_ / (name + ".reg");
    EXPECT_EQ(Wine({"reg", "export", "HKLM\\Software", testing::WindowsPath(file), "/y"}).exitCode,
              0);
    return RegistryKeys(file);
  }

  // The install folder as a path on the host, for use with std::filesystem and file streams.
  std::filesystem::path Installed() const {
    return prefix_ / "drive_c" / "Program Files" / "Orvanta" / "TELMIRA";
  }

  // The JScript client of the COM server tests; what it printed.
  static std::string ScriptPath() {
    return testing::WindowsPath(std::string(TELMIRA_SOURCE_DIR) +
                                "/tests/comserver/scripts/sms_client.js");
  }
  // Expects the script to succeed. A run that is meant to fail, like the one before the install,
  // goes through Wine directly.
  std::string Script(const std::vector<std::string>& args) {
    std::vector<std::string> all{"cscript", "//nologo", ScriptPath()};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = Wine(all);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result.out;
  }

  // Declared first and so destroyed last, after the process handle whose working folder it is.
  testing::TempDir dir_;
  std::filesystem::path v1_, v2_, prefix_;
  std::unique_ptr<testing::BackgroundProcess> gantrel_;
};

TEST_F(WindowsInstaller, InstallSendUpgradeAndUninstallLeaveNothingBehind) {
  // The script host registers interfaces of its own at its first start in a prefix: it has started
  // once before the registry is taken, with SMS.SMSCntr not yet there.
  const ProcessResult warm = Wine({"cscript", "//nologo", ScriptPath(), "close"});
  // The class must be missing at this point: keys already in the first snapshot would be left out
  // of the comparison after the install.
  EXPECT_EQ(warm.exitCode, 2) << "SMS.SMSCntr before the install: " << warm.out;
  const std::set<std::string> before = MachineKeys("before");

  // Per machine into Program Files\Orvanta\TELMIRA, DeviceLink.dll only when asked for, no test
  // tool.
  ASSERT_EQ(Wine({"msiexec", "/i", testing::WindowsPath(v1_), "/qn"}).exitCode, 0);
  // The whole set is compared, so an extra file fails the test just as a missing one does.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Installed())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"README.txt", "SMS.dll", "gantrel.exe", "telmira.INI",
                                          "telmira.exe"}));
  // SMS.dll is registered with the keys its own registration writes.
  const std::set<std::string> installed = MachineKeys("installed");
  std::set<std::string> classes;
  for (const std::string& key : installed) {
    if (!before.count(key) && key.starts_with("[HKEY_LOCAL_MACHINE\\Software\\Classes\\") &&
        !key.starts_with("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer")) {
      // Cutting the common start leaves the closing bracket:
      // "[HKEY_LOCAL_MACHINE\Software\Classes\SMS.SMSCntr\CLSID]" becomes "SMS.SMSCntr\CLSID]",
      // which is why the expected names end in "]".
      classes.insert(key.substr(std::string("[HKEY_LOCAL_MACHINE\\Software\\Classes\\").size()));
    }
  }
  const std::string clsid = "CLSID\\{65211C1E-A2FE-472E-A7A4-79819930272C}";
  const std::string iid = "Interface\\{9B2F70F3-7664-4A79-A0D5-D66B1EB1DC29}";
  const std::string libid = "Typelib\\{5162C904-EFDA-4A39-9E6D-D9544B31595D}";
  EXPECT_EQ(classes, (std::set<std::string>{
                         "AppID\\SMS.DLL]",
                         "AppID\\{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}]",
                         clsid + "]",
                         clsid + "\\InprocServer32]",
                         clsid + "\\ProgID]",
                         clsid + "\\Programmable]",
                         clsid + "\\TypeLib]",
                         clsid + "\\VersionIndependentProgID]",
                         iid + "]",
                         iid + "\\ProxyStubClsid]",
                         iid + "\\ProxyStubClsid32]",
                         iid + "\\TypeLib]",
                         "SMS.SMSCntr]",
                         "SMS.SMSCntr\\CLSID]",
                         "SMS.SMSCntr\\CurVer]",
                         "SMS.SMSCntr.1]",
                         "SMS.SMSCntr.1\\CLSID]",
                         libid + "]",
                         libid + "\\1.0]",
                         libid + "\\1.0\\0]",
                         libid + "\\1.0\\0\\win32]",
                         libid + "\\1.0\\FLAGS]",
                         libid + "\\1.0\\HELPDIR]",
                     }));

  // The user's own values and INI lines, which an upgrade keeps.
  {
    // Appending keeps the packaged lines, and the block closes the stream so that the new line is
    // on disk before the upgrade starts.
    std::ofstream ini(Installed() / "telmira.INI", std::ios::app | std::ios::binary);
    ini << "3=AT+CSQ\r\n";
  }
  ASSERT_EQ(
      Wine({"reg", "add", "HKCU\\Software\\Orvanta\\TELMIRA", "/v", "COMPORT", "/d", "COM5", "/f"})
          .exitCode,
      0);
  // The upgrade, with the optional stand-in this time.
  ASSERT_EQ(Wine({"msiexec", "/i", testing::WindowsPath(v2_), "/qn", "ADDLOCAL=ALL"}).exitCode, 0);
  // The added line is still the last one, so the upgrade did not put the packaged INI over the
  // user's.
  EXPECT_TRUE(testing::ReadFile(Installed() / "telmira.INI").ends_with("3=AT+CSQ\r\n"));
  EXPECT_NE(
      Wine({"reg", "query", "HKCU\\Software\\Orvanta\\TELMIRA", "/v", "COMPORT"}).out.find("COM5"),
      std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Installed() / "DeviceLink.dll"));
  // One product is installed: the later version replaced the first.
  const std::string uninstall =
      Wine({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"})
          .out;
  // Counts display names that end exactly in TELMIRA. Two would mean that the upgrade had
  // installed itself beside the first version.
  std::size_t products = 0;
  for (const std::string& line : LinesOf(uninstall)) {
    if (line.find("DisplayName") != std::string::npos && line.ends_with("REG_SZ    TELMIRA")) {
      ++products;
    }
  }
  EXPECT_EQ(products, 1u) << uninstall;
  // Three fields are looked for because Windows Installer leaves the fourth out when it compares
  // product versions.
  EXPECT_NE(uninstall.find("99.0.0"), std::string::npos) << uninstall;

  // A script through the installed SMS.dll and DeviceLink.dll to the installed gantrel.exe.
  ASSERT_EQ(Wine({"reg", "add", "HKCU\\Software\\Orvanta\\DeviceLink", "/v", "DeviceAddress", "/d",
                  "127.0.0.1", "/f"})
                .exitCode,
            0);
  // The spool's relative name resolves against the working folder, so the file appears in dir_,
  // where it is read below.
  ProcessOptions served = Options();
  served.env["GANTREL_SMS_SPOOL"] = "out.jsonl";
  gantrel_ = std::make_unique<testing::BackgroundProcess>(
      "/usr/bin/wine", std::vector<std::string>{(Installed() / "gantrel.exe").string()}, served);
  // The server starts in the background, so the script must wait until it listens; the same wait
  // precedes the second script.
  testing::WaitForListener();
  EXPECT_EQ(Script({"send", "+79261234567", "Hello"}), "answer: [Send success]\n");
  testing::WaitForListener();
  EXPECT_EQ(Script({"close"}), "answer: [Exiting!]\n");
  // Exit code 1 is what the server gives after the close request. Waiting for it also means the
  // spool is read after the server has ended and gantrel.exe is no longer running when the
  // uninstall removes it.
  EXPECT_EQ(gantrel_->Wait(testing::kDeadline).exitCode, 1);
  EXPECT_TRUE(testing::ReadFile(dir_ / "out.jsonl")
                  .starts_with(testing::SpoolLine("+79261234567", "Hello")));

  // Uninstalling removes every file and every key the packages made; the user's own key stays.
  ASSERT_EQ(Wine({"msiexec", "/x", testing::WindowsPath(v2_), "/qn"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(Installed()));
  // (Wine's installer leaves the emptied Orvanta folder, which the RemoveFile row removes on
  // Windows.)
  const std::filesystem::path orvanta = Installed().parent_path();
  if (std::filesystem::exists(orvanta)) {
    EXPECT_TRUE(std::filesystem::is_empty(orvanta));
  }
  const std::set<std::string> after = MachineKeys("after");
  std::vector<std::string> left;
  for (const std::string& key : after) {
    // The installer service's own folders of bookkeeping, empty again, are not the package's.
    const bool bookkeeping =
        key.starts_with("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer") ||
        key.starts_with(
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer");
    // What remains is a key that was not there before the install and does not belong to the
    // installer's bookkeeping.
    if (!before.count(key) && !bookkeeping) left.push_back(key);
  }
  // Google Test evaluates the message only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
  // The other direction: the uninstall must not take away a key that existed before, and each one
  // lost is reported by name.
  for (const std::string& key : before) {
    if (!after.count(key)) ADD_FAILURE() << "lost " << key;
  }
  // This value was added by the test in the user's part of the registry, not by a package, so it
  // has to survive the uninstall.
  EXPECT_NE(
      Wine({"reg", "query", "HKCU\\Software\\Orvanta\\TELMIRA", "/v", "COMPORT"}).out.find("COM5"),
      std::string::npos);
}

}  // namespace
}  // namespace telmira
