// The queue over one engine connection: the SQL of every operation, the same on both engines.
#pragma once

#include <atomic>
#include <memory>

#include "queue/Connection.h"
#include "queue/Queue.h"

namespace telmira::queue {

// Takes the connection, upgrades the schema (with options.createSchema) and answers as a Queue.
std::unique_ptr<Queue> MakeSqlQueue(std::unique_ptr<Connection> connection,
                                    const OpenOptions& options);

}  // namespace telmira::queue
