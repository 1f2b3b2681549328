// The SQLite engine: one file, one writer at a time (the write lock is taken when a write
// transaction begins, waiting up to the busy time-out), write-ahead log, every commit on the disk.
#pragma once

#include <memory>
#include <string>

#include "queue/Connection.h"
#include "queue/Queue.h"

namespace telmira::queue {

// Opens (creating) the file; its folder must exist. Throws QueueError.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const OpenOptions& options);

}  // namespace telmira::queue
