#pragma once
// Start-up binding of the database commands: "SQLite_Create", "SQLite_GetTable",
// "SQLite_Free", "创建ACCESS" and "执行SQL".

#include "bridge/console_channel.h"
#include "bridge/page.h"

namespace posshell::db {

// Binds the handlers into channel. The handlers own the two SQLite slots and the one ODBC
// connection, which live as long as the channel; page must outlive the channel. Main thread.
void bindCommands(bridge::ConsoleChannel& channel, bridge::Page& page);

} // namespace posshell::db
