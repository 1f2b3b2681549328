// The tables of the queue, the same on both engines, and their upgrade in place. The layout is a
// public interface: docs/queue-schema.md describes it for applications that use plain SQL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "queue/Connection.h"

namespace telmira::queue {

// One step of the schema: the statements that take a database from version - 1 to version.
struct SchemaStep {
  int version = 0;
  std::string_view statements;      // @ID@ and @NOW@ are filled in for the engine
  std::string_view postgresqlOnly;  // statements only PostgreSQL runs after them (its triggers)
};

// Every step, oldest first; the last one's version is the current schema.
const std::vector<SchemaStep>& SchemaSteps();
int CurrentSchemaVersion();

// The statements of a step for an engine ("sqlite", "postgresql").
std::string SchemaStatements(const SchemaStep& step, std::string_view engine);

// Brings the database to the last of `steps` in one transaction (creating it from nothing when it
// has no tables); gives the version it has then. Throws QueueError kSchema when the database is
// newer than the steps know.
int UpgradeSchema(Connection& connection, const std::vector<SchemaStep>& steps);

// The version the database has, 0 when it has no schema yet.
int ReadSchemaVersion(Connection& connection);

}  // namespace telmira::queue
