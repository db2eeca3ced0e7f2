#pragma once
// The page's two SQLite database slots and the texts that "SQLite_Create", "SQLite_GetTable"
// and "SQLite_Free" answer with. Main thread only; no window needed.

#include "db/sqlite_database.h"

#include <QString>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace posshell::db {

// Appends text to out as the inside of a JSON string: backslash, double quote, CR and LF
// escaped as a script literal escapes them, every other control character as \u00XX, so that
// the page's JSON.parse accepts any cell. Bytes from 0x80 up are copied unchanged.
void appendJsonEscaped(std::string& out, std::string_view text);

// {"data":[{"COL":"cell",...},...],"code":1,"msg":"success"} for every remaining row of
// table, built in one pass; bytes that are not UTF-8 become replacement characters. Throws
// SQLiteError when stepping fails; std::bad_alloc when the text does not fit in memory.
QString tableJson(TSQLiteTable& table);

// {"code":<code>,"msg":"<message escaped>"}
QString errorJson(int code, std::string_view utf8Message);

// The two slots, "1" and "2"; each empty or holding one open database.
class SQLiteSlots {
public:
    // "SQLite_Create": "1" when the database is open in the slot, "-1" when it cannot be opened
    // (the slot keeps what it held) or the slot is not "1"/"2". An empty slot text means "1".
    QString create(const QString& selectDb, const QString& fileName);

    // "SQLite_GetTable": the result text, or {"code":-2,...} when the statement fails or the
    // slot holds no database, {"code":-1,...} when the answer cannot be built.
    QString getTable(const QString& selectDb, const QString& sql);

    // "SQLite_Free": "1" when the slot is empty afterwards (also when it was empty), "-1" when
    // closing fails.
    QString free(const QString& selectDb);

    bool isOpen(int slot) const { return slot >= 1 && slot <= 2 && slots_[slot - 1] != nullptr; }

private:
    // 1 or 2 for "", "1", "2"; 0 for anything else.
    static int slotNumber(const QString& selectDb);

    std::array<std::unique_ptr<TSQLiteDatabase>, 2> slots_;
};

} // namespace posshell::db
