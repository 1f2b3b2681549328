// Opening a queue from its URL: "sqlite:PATH" (the embedded engine, one file) or
// "postgresql://..." / "postgres://..." (libpq's connection URI, for several hosts).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "queue/Queue.h"

namespace telmira::queue {

// The service's queue when its configuration names none.
inline constexpr std::string_view kServiceQueueUrl = "sqlite:/var/lib/telmira/queue.db";

// A user's own queue when --queue is not given: sqlite:$XDG_STATE_HOME/telmira/queue.db, or
// sqlite:$HOME/.local/state/telmira/queue.db.
std::string DefaultUserQueueUrl();

// Opens (and with options.createSchema creates or upgrades) the queue. Throws QueueError:
// kInvalid for a URL of no known form, kUnavailable when the database cannot be reached, kSchema
// when its schema is newer than this program. For SQLite the file's folder is created.
std::unique_ptr<Queue> OpenQueue(std::string_view url, const OpenOptions& options = {});

}  // namespace telmira::queue
