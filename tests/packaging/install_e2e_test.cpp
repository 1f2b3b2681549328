// The installed layout: `cmake --install` of this build into a temporary prefix, the installed
// telmira run by users who cannot write the prefix, and the Debian package's contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFile;

// Installs the finished build into a temporary prefix and runs the program from there as an
// unprivileged user, then builds a Debian package and reads it back with dpkg-deb. The fixture
// repeats the install for each of its tests, and the homes of the simulated users lie beside the
// prefix, so a snapshot of the prefix taken before and after the runs shows whether a user's run
// changed it. The package test stands apart from the fixture: it takes the package's path from the
// script's output and checks the listing, the maintainer data and the units extracted from it.
constexpr int kNobody = 65534;

// Every file and folder under `root` with its size and modification time: what a run must leave
// as it is.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // Keys are paths relative to the root, so two snapshots compare with == and differ when an entry
  // is added, removed, resized or given a new time.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat describes a symbolic link itself, so a link that is replaced shows up even when its
    // target stays the same.
    lstat(entry.path().c_str(), &info);
    // Nanoseconds are not padded: 5 s and 7 ns give "5.7". That is enough here, since the text is
    // compared for equality and never read as a number.
    entries[fs::relative(entry.path(), root).string()] = std::to_string(info.st_size) + "@" +
                                                         std::to_string(info.st_mtim.tv_sec) + "." +
                                                         std::to_string(info.st_mtim.tv_nsec);
  }
  return entries;
}

// Gives the paths below the root relative to it, without directories. They are sorted because the
// iterator's order is unspecified.
std::vector<std::string> Files(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Google Test makes a new fixture object for each test, so each starts from its own install and
// may change the prefix freely.
class InstalledTelmira : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult installed = RunProcess(
        TELMIRA_CMAKE_COMMAND, {"--install", TELMIRA_BUILD_DIR, "--prefix", prefix().string()});
    // A fatal failure in SetUp keeps the test body from running, so no test looks into a
    // half-installed prefix.
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    // The other user must be able to pass through this folder to reach both the prefix and the
    // homes; 0755 allows that without letting them write here.
    fs::permissions(dir_.path(), fs::perms(0755));
  }
  fs::path prefix() const { return dir_.path() / "prefix"; }

  // A user of their own: a home and a work folder that belong to them.
  fs::path MakeHome(const std::string& name, int uid) {
    fs::path home = dir_.path() / name;
    fs::create_directories(home / "work");
    // Both folders were just created by the test's own user and chown does not descend, so each is
    // handed over by itself. Giving them to another user needs root, which the caller checks
    // first.
    for (const fs::path& folder : {home, home / "work"}) {
      EXPECT_EQ(chown(folder.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0);
    }
    return home;
  }

  // The installed telmira run by user `uid` with `home`, without XDG variables.
  ProcessResult RunAs(int uid, const fs::path& home, std::vector<std::string> args) {
    ProcessOptions options;
    // A relative name among the arguments, such as out.txt, therefore ends up in the user's work
    // folder.
    options.workingDir = home / "work";
    options.env = {{"HOME", home.string()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    // With these set in the tester's environment the program could look outside the given home;
    // without them the tests find its files under .config and .local/state.
    options.unsetEnv = {"XDG_CONFIG_HOME", "XDG_STATE_HOME"};
    // setpriv reads its own options up to the program's path, and what follows goes to telmira.
    // Clearing the groups drops root's supplementary ones, which could otherwise still grant
    // access to the prefix. setpriv then becomes the program, so the exit code is telmira's own.
    std::vector<std::string> command = {"--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups",
                                        (prefix() / "bin" / "telmira").string()};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess("/usr/bin/setpriv", command, options);
  }

  TempDir dir_;
};

// Checks that the listed files are present; further files in the prefix do not fail it.
TEST_F(InstalledTelmira, TheLayoutIsTheOneAdminsKnow) {
  std::vector<std::string> files = Files(prefix());
  for (const char* expected :
       {"bin/gantrel", "bin/modemsim", "bin/pdutool", "bin/smscntr", "bin/telmira",
        "etc/telmira/telmira.INI", "include/telmira/telmira_plugin.h",
        "lib/telmira/plugins/json_log.plg", "lib/telmira/plugins/passport_translit.plg",
        "lib/telmira/plugins/signal_quality.plg", "share/doc/telmira/README.md",
        "share/doc/telmira/telmira.md", "share/doc/telmira/examples/json_log/json_log.c",
        "share/man/man1/telmira.1", "share/man/man1/modemsim.1", "share/man/man1/pdutool.1",
        "share/man/man1/smscntr.1", "share/man/man8/gantrel.8", "share/telmira/README"}) {
    EXPECT_TRUE(std::find(files.begin(), files.end(), expected) != files.end()) << expected;
  }
}

TEST_F(InstalledTelmira, UsersWhoCannotWriteThePrefixKeepTheirOwnFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run telmira as other users";
  // The administrator's initialisation for everybody.
  WriteFile(prefix() / "etc/telmira/telmira.INI", "[INIT-MODEM]\n1=AT+CFUN=1\n");
  // Taken after the INI is written, because that write itself changes the file's size and time.
  const auto before = Snapshot(prefix());
  // Both homes belong to the same uid, so file permissions would not keep the two runs apart; what
  // separates them is HOME.
  fs::path first = MakeHome("first", kNobody);
  fs::path second = MakeHome("second", kNobody);

  ProcessResult r = RunAs(kNobody, first,
                          {"-L", "-M", "Сервер", "-LF", (first / "sms.log").string(), "-E",
                           "out.txt", "+79261234567", "диск"});
  EXPECT_EQ(r.exitCode, 200) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The command comes from the INI in the prefix, which shows that the shared file is read even
  // though the user cannot write it.
  EXPECT_NE(ReadFile(first / "work/out.txt").find("AT+CFUN=1\r"), std::string::npos);
  EXPECT_NE(
      ReadFile(first / "sms.log").find("\tСервер\tSent Message is successfully! (+79261234567)\n"),
      std::string::npos);
  // The remembered -LF and its INI mirror are the first user's own.
  EXPECT_NE(ReadFile(first / ".config/telmira/settings").find("sms.log"), std::string::npos);
  EXPECT_NE(ReadFile(first / ".config/telmira/telmira.INI").find("sms.log"), std::string::npos);

  // The second user's run is steered by nothing of the first's: the default log in their state
  // folder.
  r = RunAs(kNobody, second, {"-L", "-E", "out.txt", "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, 200) << r.out << r.err;
  EXPECT_NE(ReadFile(second / ".local/state/telmira/telmira.log")
                .find("\tSent Message is successfully! (+79261234567)\n"),
            std::string::npos);
  // "hi" is the text of the second run, so finding it here would mean that the first user's
  // remembered -LF had been applied to it.
  EXPECT_EQ(ReadFile(first / "sms.log").find("hi"), std::string::npos);
  EXPECT_FALSE(fs::exists(second / ".config/telmira/telmira.INI"));

  // Nothing was written into the prefix.
  EXPECT_EQ(Snapshot(prefix()), before);
}

TEST(DebianPackage, HoldsTheProgramsTheUnitAndTheLogrotateSnippet) {
  if (!fs::exists("/usr/bin/dpkg-deb")) GTEST_SKIP() << "no dpkg-deb";
  TempDir out;
  ProcessResult built = RunProcess(
      TELMIRA_SOURCE_DIR "/scripts/package.sh",
      {"--build-dir", TELMIRA_BUILD_DIR, "--out", out.path().string(), "--no-lintian", "--quick"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  // The script's first output line is the path of the package. Without a newline find gives npos
  // and substr keeps the whole output.
  std::string deb = built.out.substr(0, built.out.find('\n'));
  ProcessResult listed = RunProcess("/usr/bin/dpkg-deb", {"--contents", deb});
  ASSERT_EQ(listed.exitCode, 0);
  for (const char* expected : {"./usr/bin/telmira",
                               "./usr/bin/gantrel",
                               "./usr/bin/modemsim",
                               "./usr/bin/pdutool",
                               "./usr/bin/smscntr",
                               "./usr/lib/telmira/plugins/json_log.plg",
                               "./usr/include/telmira/telmira_plugin.h",
                               "./usr/share/man/man1/telmira.1.gz",
                               "./usr/share/man/man8/gantrel.8.gz",
                               "./usr/share/doc/telmira/copyright",
                               "./usr/share/doc/telmira/changelog.gz",
                               "./lib/systemd/system/gantrel.service",
                               "./etc/default/gantrel",
                               "./etc/logrotate.d/telmira",
                               "./etc/telmira/telmira.INI",
                               "./usr/share/telmira/README",
                               "./usr/bin/telmirad",
                               "./usr/share/man/man8/telmirad.8.gz",
                               "./lib/systemd/system/telmirad.service",
                               "./usr/lib/sysusers.d/telmira.conf",
                               "./etc/telmira/telmirad.conf"}) {
    // The newline ties the match to the end of an entry: "./usr/bin/telmira" is not satisfied by
    // the line of "./usr/bin/telmirad".
    EXPECT_NE(listed.out.find(std::string(expected) + "\n"), std::string::npos) << expected;
  }
  // The install puts etc below its prefix, but in a package with the prefix /usr the configuration
  // belongs in /etc.
  EXPECT_EQ(listed.out.find("./usr/etc"), std::string::npos);
  ProcessResult conffiles = RunProcess("/usr/bin/dpkg-deb", {"--info", deb, "conffiles"});
  // Compared whole, order included, so a new configuration file must be added here too. dpkg
  // preserves an administrator's edits to the files on this list.
  EXPECT_EQ(conffiles.out,
            "/etc/default/gantrel\n/etc/logrotate.d/telmira\n"
            "/etc/telmira/telmira.INI\n/etc/telmira/telmirad.conf\n");
  // sh -c takes the first argument after the script as $0, so the package's path needs no escaping
  // inside the command.
  ProcessResult unit = RunProcess(
      "/bin/sh",
      {"-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO ./lib/systemd/system/gantrel.service", deb});
  for (const char* line : {"EnvironmentFile=-/etc/default/gantrel", "DynamicUser=yes",
                           "SupplementaryGroups=dialout", "Restart=always"}) {
    EXPECT_NE(unit.out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  // The sending service: its own user in dialout, its state folder, reload and a patient stop.
  ProcessResult service = RunProcess(
      "/bin/sh",
      {"-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO ./lib/systemd/system/telmirad.service",
       deb});
  for (const char* line :
       {"ExecStart=/usr/bin/telmirad --config /etc/telmira/telmirad.conf",
        "ExecReload=/bin/kill -HUP $MAINPID", "User=telmira", "SupplementaryGroups=dialout",
        "StateDirectory=telmira", "TimeoutStopSec=150"}) {
    EXPECT_NE(service.out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  ProcessResult postinst = RunProcess("/usr/bin/dpkg-deb", {"--info", deb, "postinst"});
  EXPECT_NE(postinst.out.find("systemd-sysusers telmira.conf"), std::string::npos);

  // Every systemd unit of the package is sandboxed: an exposure of at most 3.0 ("OK").
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
  // This part comes last because its tool may be missing: a skip here still leaves the earlier
  // checks done and their failures counted.
  std::istringstream entries(listed.out);
  int units = 0;
  for (std::string entry; std::getline(entries, entry);) {
    const std::string folder = "./lib/systemd/system/";
    std::size_t at = entry.find(folder);
    // A listing line holds mode, owner, size and date before the path, so the path starts where
    // the folder is found. The folder's own entry ends in "/" and is passed over.
    if (at == std::string::npos || !entry.ends_with(".service")) continue;
    std::string path = entry.substr(at);
    fs::path copy = out.path() / fs::path(path).filename();
    ProcessResult extracted =
        RunProcess("/bin/sh", {"-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO \"$1\" > \"$2\"",
                               deb, path, copy.string()});
    // A pipeline's status is that of its last command, here tar, which fails when the unit is not
    // in the archive.
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // The threshold is written in tenths, so 30 means an exposure of 3.0; above it the command
    // exits with an error.
    ProcessResult score = RunProcess("/usr/bin/systemd-analyze", {"security", "--offline=true",
                                                                  "--threshold=30", copy.string()});
    // Shortens the failure message to the summary, or gives the whole output when there is none.
    const std::size_t overall = score.out.find("Overall exposure level");
    EXPECT_EQ(score.exitCode, 0) << path << ": "
                                 << (overall == std::string::npos ? score.out + score.err
                                                                  : score.out.substr(overall));
    ++units;
  }
  // Without this the loop would pass when it matched no unit at all.
  EXPECT_GE(units, 1);
}

}  // namespace
}  // namespace telmira
