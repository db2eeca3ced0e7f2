#pragma once
// The page's two SQLite database slots and the texts that "SQLite_Create", "SQLite_GetTable"
// and "SQLite_Free" answer with. Main thread only; no window needed.

#include "db/sqlite_database.h"

#include <QString>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace posshell::db {

// Appends text to out as the inside of a JSON string: backslash, double quote, CR and LF
// escaped as a script literal escapes them, every other control character as \u00XX, so that
// the page's JSON.parse accepts any cell. Bytes from 0x80 up are copied unchanged.
void appendJsonEscaped(std::string& out, std::string_view text);

// The longest answer of "SQLite_GetTable", in UTF-16 code units: far below the longest string
// the browser holds (about 536 million), with room for the page to copy it.
inline constexpr qsizetype MaxAnswerLength = 64 * 1024 * 1024;

// A result that would be longer than the answer may be.
class AnswerTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// {"data":[{"COL":"cell",...},...],"code":1,"msg":"success"} for every remaining row of
// table, built in one pass; bytes that are not UTF-8 become replacement characters. Throws
// SQLiteError when stepping fails; AnswerTooLarge as soon as the text would be longer than
// maxLength UTF-16 units; std::bad_alloc when the text does not fit in memory.
QString tableJson(TSQLiteTable& table, qsizetype maxLength = MaxAnswerLength);

// {"code":<code>,"msg":"<message escaped>"}
QString errorJson(int code, std::string_view utf8Message);

// The two slots, "1" and "2"; each empty or holding one open database.
class SQLiteSlots {
public:
    // "SQLite_Create": "1" when the database is open in the slot, "-1" when it cannot be opened
    // (the slot keeps what it held), the slot is not "1"/"2", or the file name is a page path
    // with no meaning here (platform::mapPagePath maps it). An empty slot text means "1".
    QString create(const QString& selectDb, const QString& fileName);

    // "SQLite_GetTable": the result text, or {"code":-2,...} when the statement fails or the
    // slot holds no database, {"code":-1,...} when the answer cannot be built or would be
    // longer than MaxAnswerLength.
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
