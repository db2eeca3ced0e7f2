#pragma once
// A thin wrapper of the shell's own over libsqlite3: one open database file and the result of
// one statement, read row by row with every cell as text.

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace posshell::db {

// A failure reported by SQLite; what() is SQLite's own message text (UTF-8).
class SQLiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open SQLite database. Not copyable; closed by close() or the destructor.
class TSQLiteDatabase {
public:
    // Opens fileName (created when missing; a relative name resolves against the current
    // folder). Throws SQLiteError when the file cannot be opened or created.
    explicit TSQLiteDatabase(const QString& fileName);
    ~TSQLiteDatabase();
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    // Closes the database. Throws SQLiteError when SQLite refuses (the handle stays open then).
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The result of the first statement of an SQL text, stepped one row at a time so that a large
// result is never held twice. Not copyable; the statement is finalised by the destructor.
class TSQLiteTable {
public:
    // Prepares utf8Sql and steps to its first row. An empty text (or one holding only comments)
    // is a statement without rows. Throws SQLiteError when preparing or running fails.
    TSQLiteTable(TSQLiteDatabase& db, std::string_view utf8Sql);
    ~TSQLiteTable();
    TSQLiteTable(const TSQLiteTable&) = delete;
    TSQLiteTable& operator=(const TSQLiteTable&) = delete;

    int columnCount() const { return static_cast<int>(names_.size()); }
    // The column's name in upper case (ASCII letters only), as UTF-8 bytes.
    const std::string& columnName(int column) const { return names_.at(column); }

    bool eof() const { return eof_; }
    // Steps to the next row. Throws SQLiteError when SQLite fails while running the statement.
    void next();

    // The cell of the current row as UTF-8 text: integers in decimal, reals in the general
    // decimal form (15 significant digits, "1.5", "1E20"), NULL empty, text and blobs as stored.
    // The view stays valid until the next call of cellText() or next().
    std::string_view cellText(int column);

private:
    void step();

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
    std::vector<std::string> names_;
    char number_[32];
};

// The general decimal form of a real: 15 significant digits, no trailing zeros, an exponent
// written as "E20" / "E-7".
std::string formatReal(double value);
// The same into out (no terminating NUL); returns the length written.
size_t formatReal(double value, char* out, size_t size);

} // namespace posshell::db
