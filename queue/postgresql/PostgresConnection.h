// The PostgreSQL engine: libpq, rows claimed with FOR UPDATE SKIP LOCKED, waiters woken by
// LISTEN/NOTIFY, a lost connection made again with growing pauses.
#pragma once

#include <memory>
#include <string>

#include "queue/Connection.h"
#include "queue/Queue.h"

namespace telmira::queue {

// Connects to `uri` (libpq's connection URI or key=value string). Throws QueueError kUnavailable.
std::unique_ptr<Connection> OpenPostgresConnection(const std::string& uri,
                                                   const OpenOptions& options);

}  // namespace telmira::queue
