// A private PostgreSQL cluster for the tests: initdb into a folder of its own, the server on a Unix
// socket in that folder and on no TCP port, run by an unprivileged user when the tests run as root,
// stopped (and its folder removed) at the end. Nothing outside the folder is touched.
#pragma once

#include <filesystem>
#include <string>

namespace telmira::testing {

class PostgresCluster {
 public:
  // A new cluster in a temporary folder, started. Throws std::runtime_error with the server's own
  // words when it cannot be made.
  PostgresCluster();
  // The cluster another process made in `folder` (see postgres_cluster_main), used as it is: not
  // stopped or removed at the end.
  explicit PostgresCluster(const std::filesystem::path& folder);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Makes a new empty database and gives its URI, "postgresql:///NAME?host=SOCKETDIR".
  std::string CreateDatabase();
  // The server stops (fast: sessions are ended) and starts again on the same socket.
  void Stop();
  void Start();
  const std::filesystem::path& folder() const { return folder_; }

  // Where initdb, pg_ctl and createdb live, empty when PostgreSQL is not installed.
  static std::filesystem::path BinDir();
  // The commands of postgres_cluster_main: make and start a cluster in `folder`, or stop it.
  static void StartIn(const std::filesystem::path& folder);
  static void StopIn(const std::filesystem::path& folder);

 private:
  std::filesystem::path folder_;
  bool owned_ = false;
  int databases_ = 0;
};

// The cluster of this test process: the one scripts/test.sh or the ctest fixture "postgres" made
// (its folder in TELMIRA_TEST_PGDIR), else one started on first use and stopped at exit.
PostgresCluster& SharedPostgres();

}  // namespace telmira::testing
