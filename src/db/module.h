#pragma once
// The database commands as one module: "SQLite_Create", "SQLite_GetTable", "SQLite_Free",
// "创建ACCESS" and "执行SQL".

#include "bridge/module.h"
#include "db/access_commands.h"
#include "db/sqlite_commands.h"

#include <memory>

namespace posshell::db {

// Owns the two SQLite slots and the one ODBC connection.
class Module final : public bridge::Module {
public:
    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    void shutdown() override;

private:
    SQLiteSlots sqlite_;
    std::unique_ptr<AccessCommands> access_;
};

} // namespace posshell::db
