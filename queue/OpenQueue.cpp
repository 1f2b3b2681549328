// Opening a queue from its URL. The one place that knows both engines.
#include "queue/OpenQueue.h"

#include <cstdlib>
#include <filesystem>

#include "queue/SqlQueue.h"
#include "queue/postgresql/PostgresConnection.h"
#include "queue/sqlite/SqliteConnection.h"

namespace telmira::queue {
namespace {

// substr cuts at the end of a shorter text, so "sql" against "sqlite:" is simply unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Turns an unset variable into an empty string, so callers treat unset and empty alike; building a
// std::string from getenv's null would be undefined.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Takes the first variable that is not empty. With just HOME=/home/ann it gives
// "sqlite:/home/ann/.local/state/telmira/queue.db". No folder is made here; OpenQueue does that.
std::string DefaultUserQueueUrl() {
  std::filesystem::path base;
  if (std::string state = Environment("XDG_STATE_HOME"); !state.empty()) {
    base = state;
  } else if (std::string home = Environment("HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else if (std::string local = Environment("LOCALAPPDATA"); !local.empty()) {
    // LOCALAPPDATA is the per-user folder on Windows. Without it the path is relative to the
    // current directory.
    base = local;
  } else {
    base = ".";
  }
  return "sqlite:" + (base / "telmira" / "queue.db").string();
}

std::unique_ptr<Queue> OpenQueue(std::string_view url, const OpenOptions& options) {
  if (StartsWith(url, "sqlite:")) {
    std::string path(url.substr(7));
    // sqlite:///var/lib/x.db names the same file as sqlite:/var/lib/x.db.
    if (StartsWith(path, "//")) path.erase(0, 2);
    if (path.empty())
      throw QueueError(QueueError::Kind::kInvalid, "the queue URL \"sqlite:\" names no file");
    // Empty for a bare name such as "sqlite:queue.db", which needs no folder.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code error;
      // The error_code form reports failure without throwing filesystem_error, so callers that
      // catch QueueError see this too. A folder that already exists is no error.
      std::filesystem::create_directories(parent, error);
      if (error) {
        throw QueueError(
            QueueError::Kind::kUnavailable,
            "cannot make the queue's folder " + parent.string() + ": " + error.message());
      }
    }
    return MakeSqlQueue(OpenSqliteConnection(path, options), options);
  }
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) {
    return MakeSqlQueue(OpenPostgresConnection(std::string(url), options), options);
  }
  throw QueueError(QueueError::Kind::kInvalid,
                   "the queue URL \"" + std::string(url.substr(0, 40)) +
                       "\" is neither sqlite:PATH nor postgresql://...");
}

}  // namespace telmira::queue
