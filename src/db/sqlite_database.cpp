/*
 * Wraps libsqlite3 in two owning types: TSQLiteDatabase holds one connection handle, and
 * TSQLiteTable borrows that handle to prepare one statement and step it row by row. Once
 * constructed, a table already stands on its first row. eof() and next() then drive the loop, and
 * cellText converts the current row's cells to UTF-8 text, using formatReal for reals. Failures
 * from SQLite surface as SQLiteError with its message. The table keeps the raw handle, so the
 * database must stay open while the table lives.
 */
#include "db/sqlite_database.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>

namespace posshell::db {

TSQLiteDatabase::TSQLiteDatabase(const QString& fileName)
{
    // sqlite3_open_v2 reads a NUL-terminated name, so an embedded NUL would open a shorter path.
    if (fileName.contains(QChar(u'\0')))
        throw SQLiteError("the file name holds a NUL character");
    const QByteArray name = fileName.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before the handle is closed, since sqlite3_errmsg points into it;
        // without a handle only the code's generic text is available.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SQLiteError(msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // SQL from the page must never load a library into the shell.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

TSQLiteDatabase::~TSQLiteDatabase()
{
    // sqlite3_close_v2 does not fail on statements still open; it defers the close until they are
    // finalised.
    if (db_)
        sqlite3_close_v2(db_);
}

void TSQLiteDatabase::close()
{
    if (!db_)
        return;
    // sqlite3_close refuses, for example while a statement is unfinalised; db_ is then kept so the
    // destructor can still release the handle.
    if (sqlite3_close(db_) != SQLITE_OK)
        throw SQLiteError(sqlite3_errmsg(db_));
    db_ = nullptr;
}

TSQLiteTable::TSQLiteTable(TSQLiteDatabase& db, std::string_view utf8Sql) : db_(db.handle())
{
    if (!db_)
        throw SQLiteError("database is not open");
    // Only the first statement is compiled; no tail pointer is asked for, so any text after it is
    // ignored.
    const int rc =
        sqlite3_prepare_v2(db_, utf8Sql.data(), static_cast<int>(utf8Sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError(sqlite3_errmsg(db_));
    // Without a statement, eof_ keeps its initial true and names_ stays empty, so columnCount() is
    // 0.
    if (!stmt_)
        return; // nothing but blanks or comments: no rows
    const int n = sqlite3_column_count(stmt_);
    names_.reserve(n);
    for (int i = 0; i < n; ++i) {
        const char* raw = sqlite3_column_name(stmt_, i);
        std::string name = raw ? raw : "";
        // Only ASCII letters change; bytes of multi-byte UTF-8 characters lie outside a–z. For
        // example, "qty2" becomes "QTY2".
        for (char& c : name) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        names_.push_back(std::move(name));
    }
    try {
        // Must run after the names are read; a throw here needs the explicit finalize below.
        step();
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        sqlite3_finalize(stmt_);
        throw;
    }
}

TSQLiteTable::~TSQLiteTable()
{
    sqlite3_finalize(stmt_);
}

void TSQLiteTable::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        eof_ = false;
    } else if (rc == SQLITE_DONE) {
        eof_ = true;
    } else {
        eof_ = true;
        // eof_ is set before throwing, so a later next() does not step the failed statement again.
        throw SQLiteError(sqlite3_errmsg(db_));
    }
}

void TSQLiteTable::next()
{
    if (!eof_)
        step();
}

std::string_view TSQLiteTable::cellText(int column)
{
    // Past the last row, or an out-of-range column, gives an empty view, the same as NULL.
    if (eof_ || column < 0 || column >= columnCount())
        return {};
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: {
        // number_ has 32 bytes, room for the 20 characters of the longest 64-bit integer,
        // -9223372036854775808.
        auto [end, ec] = std::to_chars(number_, number_ + sizeof number_,
                                       static_cast<long long>(sqlite3_column_int64(stmt_, column)));
        return ec == std::errc() ? std::string_view(number_, end - number_) : std::string_view();
    }
    case SQLITE_FLOAT: {
        const size_t n = formatReal(sqlite3_column_double(stmt_, column), number_, sizeof number_);
        return {number_, n};
    }
    case SQLITE_NULL:
        return {};
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(stmt_, column);
        const int n = sqlite3_column_bytes(stmt_, column);
        // Blobs are returned as raw bytes; a zero-length blob yields a null pointer and so an
        // empty view.
        return p ? std::string_view(static_cast<const char*>(p), n) : std::string_view();
    }
    default: {
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        // The byte count is read after sqlite3_column_text, so it is the length of the UTF-8 text
        // just produced.
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
    }
    }
}

size_t formatReal(double value, char* out, size_t size)
{
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    if (ec != std::errc())
        return 0;
    const size_t n = static_cast<size_t>(end - buf);
    // to_chars writes "1.5e+20" / "1e-07" (and "inf", "nan"); the general form is "1.5E20" /
    // "1E-7" ("INF", "NAN").
    size_t w = 0;
    for (size_t i = 0; i < n && w < size; ++i) {
        const char c = buf[i];
        // Letters other than e appear only in "inf" and "nan", which become "INF" and "NAN".
        if (c >= 'a' && c <= 'z' && c != 'e') {
            out[w++] = static_cast<char>(c - 'a' + 'A');
            continue;
        }
        if (c != 'e') {
            out[w++] = c;
            continue;
        }
        // The exponent is rewritten: the '+' is skipped and leading zeros are dropped, keeping the
        // last digit. So "1.5e+20" becomes "1.5E20" and "1e-07" becomes "1E-7".
        out[w++] = 'E';
        size_t j = i + 1;
        if (j < n && buf[j] == '-' && w < size)
            out[w++] = '-';
        if (j < n && (buf[j] == '+' || buf[j] == '-'))
            ++j;
        while (j + 1 < n && buf[j] == '0')
            ++j;
        for (; j < n && w < size; ++j)
            out[w++] = buf[j];
        // The exponent ends the to_chars output, so nothing follows it.
        break;
    }
    return w;
}

std::string formatReal(double value)
{
    char buf[40];
    // formatReal never writes more than to_chars produced, and that fits in 40 bytes, so this form
    // is never cut.
    return std::string(buf, formatReal(value, buf, sizeof buf));
}

} // namespace posshell::db
