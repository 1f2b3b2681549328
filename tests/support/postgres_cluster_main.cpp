// postgres_cluster start|stop FOLDER: the test run's shared PostgreSQL cluster (the ctest fixture
// "postgres"), which the tests find through TELMIRA_TEST_PGDIR.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/postgres_cluster.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: postgres_cluster start|stop FOLDER\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::filesystem::path folder = argv[2];
  try {
    if (command == "start") {
      telmira::testing::PostgresCluster::StopIn(folder);  // one left over from a killed run
      std::error_code error;
      std::filesystem::remove_all(folder, error);
      telmira::testing::PostgresCluster::StartIn(folder);
    } else if (command == "stop") {
      telmira::testing::PostgresCluster::StopIn(folder);
      std::error_code error;
      std::filesystem::remove_all(folder, error);
    } else {
      std::fprintf(stderr, "usage: postgres_cluster start|stop FOLDER\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "postgres_cluster: %s\n", e.what());
    return 1;
  }
  return 0;
}
