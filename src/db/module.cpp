/*
 * Binds the same five commands as bindCommands, with the module object as owner instead of shared
 * pointers. The lambdas capture this, so the Module must outlive their use. bind() creates the
 * AccessCommands. shutdown() destroys them and replaces the SQLite slots with empty ones.
 */
#include "db/module.h"

#include "db/names.h"

#include "bridge/protocol.h"

namespace posshell::db {

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment&)
{
    namespace cmd = bridge::cmd;
    using bridge::ConsoleMessage;
    bridge::ConsoleChannel& console = channels.console;

    console.bind(cmd::SQLiteCreate, [this](const ConsoleMessage& m) {
        m.answer(sqlite_.create(m.field(field::SelectDb), m.field(field::FileName)));
    });
    console.bind(cmd::SQLiteGetTable, [this](const ConsoleMessage& m) {
        m.answer(sqlite_.getTable(m.field(field::SelectDb), m.field(field::Sql)));
    });
    console.bind(cmd::SQLiteFree, [this](const ConsoleMessage& m) {
        m.answer(sqlite_.free(m.field(field::SelectDb)));
    });

    // Created here, not in a constructor, because AccessCommands needs the page, which bind() is
    // the first to receive.
    access_ = std::make_unique<AccessCommands>(page);
    console.bind(cmd::CreateAccess, [this](const ConsoleMessage& m) {
        access_->createAccess(m.field(field::DbName), m.field(field::OleObjectName),
                              m.field(field::ConnectionString), m.returnTemplate());
    });
    console.bindExecuteSql([this](const ConsoleMessage& m) {
        return access_->executeSql(m.field(field::ConnectionString), m.field(field::Sql),
                                   m.field(field::Convert), m.returnTemplate());
    });
}

void Module::shutdown()
{
    // Databases close here, while the window still stands, not in a static destructor.
    access_.reset();
    // Assigning a default SQLiteSlots drops the old slots together with whatever they hold.
    sqlite_ = SQLiteSlots();
}

} // namespace posshell::db
