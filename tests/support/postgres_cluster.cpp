// The private PostgreSQL cluster of the tests, driven through the server's own programs.
#include "tests/support/postgres_cluster.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

#include "tests/support/process.h"

namespace telmira::testing {
namespace {

namespace fs = std::filesystem;

// The server refuses to run as root; a root test run hands it to this user.
constexpr const char* kServerUser = "postgres";

fs::path DataDir(const fs::path& folder) { return folder / "data"; }

// Runs a PostgreSQL program, as the server's user when this process is root.
ProcessResult RunServerProgram(const std::string& name, const std::vector<std::string>& args) {
  const fs::path program = PostgresCluster::BinDir() / name;
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.unsetEnv = {"PGHOST", "PGPORT", "PGDATABASE", "PGUSER", "PGDATA"};
  if (::geteuid() == 0) {
    std::vector<std::string> all{"-u", kServerUser, "--", program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/usr/sbin/runuser", all, options);
  }
  return RunProcess(program, args, options);
}

void Expect(const ProcessResult& result, const std::string& what) {
  if (result.exitCode != 0) {
    throw std::runtime_error(what + " failed: " + result.out + result.err);
  }
}

std::string UniqueName() {
  std::random_device device;
  std::string name(1, 't');
  name += std::to_string(::getpid());
  name += '_';
  name += std::to_string(device() % 1000000);
  return name;
}

}  // namespace

fs::path PostgresCluster::BinDir() {
  if (const char* dir = std::getenv("TELMIRA_PG_BINDIR"); dir && *dir) return dir;
  std::error_code error;
  fs::path best;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    if (fs::exists(entry.path() / "bin" / "initdb") && entry.path() > best) best = entry.path();
  }
  return best.empty() ? fs::path() : best / "bin";
}

void PostgresCluster::StartIn(const fs::path& folder) {
  if (BinDir().empty()) throw std::runtime_error("PostgreSQL is not installed");
  fs::create_directories(folder);
  const fs::path data = DataDir(folder);
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam(kServerUser);
    if (!user) throw std::runtime_error("no user \"postgres\" to run the test server as");
    // The folder lies where everyone may pass (/tmp); it and its data become the server's user's.
    fs::create_directories(data);
    if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        ::chown(data.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot give " + folder.string() + " to the server's user");
    }
  }
  if (!fs::exists(data / "PG_VERSION")) {
    Expect(RunServerProgram("initdb", {"-D", data.string(), "-A", "trust", "-U", "telmira", "-E",
                                       "UTF8", "--locale=C", "--no-sync"}),
           "initdb");
  }
  // Fsync off: a test cluster need not outlive a power cut, and it is much faster.
  Expect(
      RunServerProgram(
          "pg_ctl",
          {"-D", data.string(), "-w", "-t", "60", "-l", (folder / "server.log").string(), "-o",
           "-k " + folder.string() + " -c listen_addresses= -F -c max_connections=300", "start"}),
      "pg_ctl start");
}

void PostgresCluster::StopIn(const fs::path& folder) {
  if (!fs::exists(DataDir(folder) / "postmaster.pid")) return;
  RunServerProgram("pg_ctl", {"-D", DataDir(folder).string(), "-m", "immediate", "-w", "stop"});
}

PostgresCluster::PostgresCluster() : owned_(true) {
  char pattern[] = "/tmp/telmira-pg-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the test server");
  folder_ = pattern;
  try {
    StartIn(folder_);
  } catch (...) {
    std::error_code error;
    fs::remove_all(folder_, error);
    throw;
  }
}

PostgresCluster::PostgresCluster(const fs::path& folder) : folder_(folder) {}

PostgresCluster::~PostgresCluster() {
  if (!owned_) return;
  StopIn(folder_);
  std::error_code error;
  fs::remove_all(folder_, error);
}

std::string PostgresCluster::CreateDatabase() {
  std::string name = UniqueName();
  name += '_';
  name += std::to_string(++databases_);
  Expect(RunServerProgram("createdb", {"-h", folder_.string(), "-U", "telmira", name}), "createdb");
  return "postgresql:///" + name + "?host=" + folder_.string() + "&user=telmira";
}

void PostgresCluster::Stop() {
  Expect(RunServerProgram("pg_ctl", {"-D", DataDir(folder_).string(), "-m", "fast", "-w", "stop"}),
         "pg_ctl stop");
}

void PostgresCluster::Start() { StartIn(folder_); }

PostgresCluster& SharedPostgres() {
  static std::unique_ptr<PostgresCluster> cluster = [] {
    if (const char* dir = std::getenv("TELMIRA_TEST_PGDIR"); dir && *dir) {
      return std::make_unique<PostgresCluster>(fs::path(dir));
    }
    return std::make_unique<PostgresCluster>();
  }();
  return *cluster;
}

}  // namespace telmira::testing
