/*
 * Registers the five database handlers on the console channel. The SQLite slots and the
 * AccessCommands are held in shared_ptrs captured by the lambdas, so they live as long as the
 * bindings do, with no other owner. The SQLite handlers answer the message directly. The Access
 * handlers instead send events to the page through the message's return template.
 */
#include "db/bind.h"

#include "db/access_commands.h"
#include "db/names.h"
#include "db/sqlite_commands.h"

#include "bridge/protocol.h"

#include <memory>

namespace posshell::db {

void bindCommands(bridge::ConsoleChannel& channel, bridge::Page& page)
{
    namespace cmd = bridge::cmd;
    using bridge::ConsoleMessage;

    auto sqlite = std::make_shared<SQLiteSlots>();
    channel.bind(cmd::SQLiteCreate, [sqlite](const ConsoleMessage& m) {
        m.answer(sqlite->create(m.field(field::SelectDb), m.field(field::FileName)));
    });
    channel.bind(cmd::SQLiteGetTable, [sqlite](const ConsoleMessage& m) {
        m.answer(sqlite->getTable(m.field(field::SelectDb), m.field(field::Sql)));
    });
    channel.bind(cmd::SQLiteFree, [sqlite](const ConsoleMessage& m) {
        m.answer(sqlite->free(m.field(field::SelectDb)));
    });

    auto access = std::make_shared<AccessCommands>(page);
    channel.bind(cmd::CreateAccess, [access](const ConsoleMessage& m) {
        access->createAccess(m.field(field::DbName), m.field(field::OleObjectName),
                             m.field(field::ConnectionString), m.returnTemplate());
    });
    // bindExecuteSql takes a handler that returns bool: executeSql's result, true only when it ran
    // to its closing event.
    channel.bindExecuteSql([access](const ConsoleMessage& m) {
        return access->executeSql(m.field(field::ConnectionString), m.field(field::Sql),
                                  m.field(field::Convert), m.returnTemplate());
    });
}

} // namespace posshell::db
