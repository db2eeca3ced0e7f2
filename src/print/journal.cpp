#include "print/journal.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <variant>

namespace posshell::print {
namespace {

// Documents live in a table of their own, so that listings and the limits' scans read only the
// small rows. Time is milliseconds since the epoch (UTC). Deleted pages go back to the file
// system (incremental vacuum), so the file follows the size limit.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS entries(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  terminal TEXT NOT NULL,
  template TEXT NOT NULL,
  folder TEXT NOT NULL,
  digest TEXT NOT NULL,
  operation TEXT NOT NULL,
  copies INTEGER NOT NULL,
  status TEXT NOT NULL,
  printer TEXT NOT NULL,
  jobs TEXT NOT NULL,
  reprint_of INTEGER NOT NULL,
  size INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS documents(id INTEGER PRIMARY KEY, pdf BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS entries_by_time ON entries(time);
CREATE INDEX IF NOT EXISTS entries_by_template ON entries(template);
)";

// Its order must match the column indexes used by entryFrom.
const char* const kColumns = "id, time, terminal, template, folder, digest, operation, copies, "
                             "status, printer, jobs, reprint_of, size";

// One prepared statement, finalised when it goes.
class Statement {
public:
    // A failed prepare leaves st_ null. Callers test ok() before binding or stepping.
    Statement(sqlite3* db, const QString& sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &st_, nullptr);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return st_ != nullptr; }
    void bind(int i, qint64 v) { sqlite3_bind_int64(st_, i, v); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is destroyed when this returns.
    void bind(int i, const QString& v)
    {
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(st_, i, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    // SQLITE_STATIC does not copy, so v must stay alive until step(). insert keeps e.document
    // alive until then.
    void bindBlob(int i, const QByteArray& v)
    {
        // An empty document is still a blob, never NULL.
        sqlite3_bind_blob64(st_, i, v.isEmpty() ? "" : v.constData(),
                            static_cast<sqlite3_uint64>(v.size()), SQLITE_STATIC);
    }
    int step() { return sqlite3_step(st_); }
    qint64 int64(int c) const { return sqlite3_column_int64(st_, c); }
    QString text(int c) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st_, c)),
                                 sqlite3_column_bytes(st_, c));
    }
    QByteArray blob(int c) const
    {
        const void* data = sqlite3_column_blob(st_, c);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(st_, c));
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

// {12, 7} becomes "12,7"; jobList reverses this, and "" gives an empty list because empty parts
// are skipped.
QString jobText(const QList<int>& jobs)
{
    QStringList parts;
    for (int j : jobs)
        parts << QString::number(j);
    return parts.join(QLatin1Char(','));
}

QList<int> jobList(const QString& text)
{
    QList<int> jobs;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        jobs << part.toInt();
    return jobs;
}

// Reads the columns of kColumns, in that order.
JournalEntry entryFrom(const Statement& s)
{
    JournalEntry e;
    e.id = s.int64(0);
    e.time = QDateTime::fromMSecsSinceEpoch(s.int64(1));
    e.terminal = s.text(2);
    e.templateName = s.text(3);
    e.folder = s.text(4);
    e.digest = s.text(5);
    e.operation = s.text(6);
    e.copies = static_cast<int>(s.int64(7));
    e.status = s.text(8);
    e.printer = s.text(9);
    e.jobIds = jobList(s.text(10));
    e.reprintOf = s.int64(11);
    e.documentSize = s.int64(12);
    return e;
}

// The WHERE clause of a filter, and its values in the order of their "?".
struct Where {
    // Either empty or starting with " WHERE ", so it can be appended straight after the table
    // name.
    QString sql;
    std::vector<std::variant<qint64, QString>> values;

    // Binds positionally from first; list then binds LIMIT and OFFSET at the next two positions.
    void bindAll(Statement& s, int first = 1) const
    {
        int i = first;
        for (const auto& v : values) {
            if (std::holds_alternative<qint64>(v))
                s.bind(i++, std::get<qint64>(v));
            else
                s.bind(i++, std::get<QString>(v));
        }
    }
};

Where whereOf(const JournalFilter& f)
{
    Where w;
    QStringList terms;
    if (f.from.isValid()) {
        terms << QStringLiteral("time >= ?");
        w.values.emplace_back(f.from.toMSecsSinceEpoch());
    }
    if (f.to.isValid()) {
        terms << QStringLiteral("time <= ?");
        w.values.emplace_back(f.to.toMSecsSinceEpoch());
    }
    if (!f.templateName.isEmpty()) {
        terms << QStringLiteral("template = ?");
        w.values.emplace_back(f.templateName);
    }
    if (!f.folder.isEmpty()) {
        terms << QStringLiteral("folder = ?");
        w.values.emplace_back(f.folder);
    }
    if (!f.status.isEmpty()) {
        // Matches the status itself or any status that starts with it followed by a colon. For
        // status "E5", code is "E5:" of length 3, which matches "E5" and "E5: paper out" but not
        // "E50".
        terms << QStringLiteral("(status = ? OR substr(status, 1, ?) = ?)");
        const QString code = f.status + QLatin1Char(':');
        w.values.emplace_back(f.status);
        w.values.emplace_back(qint64(code.size()));
        w.values.emplace_back(code);
    }
    if (f.withDocument)
        terms << QStringLiteral("size > 0");
    if (!terms.isEmpty())
        w.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return w;
}

} // namespace

// Opens nothing; the first record, list or find call opens the file.
PrintJournal::PrintJournal(QString path, JournalLimits limits)
    : path_(std::move(path)), limits_(limits)
{}

PrintJournal::~PrintJournal()
{
    sqlite3_close_v2(db_);
}

// Reads sqlite3_errmsg, so it must be called right after the failing call and before any other
// SQLite call.
JournalResult PrintJournal::fail(const char* what)
{
    JournalResult r;
    r.error = QStringLiteral("print journal %1: %2: %3")
                  .arg(path_, QString::fromUtf8(what),
                       db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("not open"));
    return r;
}

bool PrintJournal::exec(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Does nothing once open. On failure db_ goes back to null, so a later call tries again.
JournalResult PrintJournal::open()
{
    if (db_)
        return {};
    // The user folder is the till user's: a link planted there must not redirect the journal.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_, flags, nullptr) != SQLITE_OK) {
        JournalResult r = fail("cannot open");
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must be
        // closed.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return r;
    }
    // Another connection's lock is waited on for up to 2 s before SQLITE_BUSY. auto_vacuum is set
    // before the schema because it only takes effect on a database that has no tables yet.
    sqlite3_busy_timeout(db_, 2000);
    // Write-ahead log: a commit survives the process being killed at any point; NORMAL syncs
    // at checkpoints only, which keeps a journal write out of the print's way.
    // The log file is cut back to 8 MiB after a checkpoint, so a large import does not leave a
    // log of its size beside the journal.
    const bool ready = exec("PRAGMA auto_vacuum = INCREMENTAL") &&
                       exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = NORMAL") &&
                       exec("PRAGMA journal_size_limit = 8388608") && exec(kSchema);
    Statement sum(db_, QStringLiteral("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM entries"));
    if (!ready || !sum.ok() || sum.step() != SQLITE_ROW) {
        JournalResult r = fail("cannot read");
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return r;
    }
    // Entries with sizes 100, 0 and 50 give 150 + 3 * EntryOverhead.
    counted_ = sum.int64(0) + sum.int64(1) * EntryOverhead;
    return {};
}

// Runs inside record's transaction. Fills in e.time when it is invalid, e.documentSize and e.id.
// The documents row takes the entry's id so that pruning and find can match the two tables.
bool PrintJournal::insert(JournalEntry& e)
{
    Statement s(db_, QStringLiteral("INSERT INTO entries(time, terminal, template, folder, digest, "
                                    "operation, copies, status, printer, jobs, reprint_of, size) "
                                    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"));
    if (!s.ok())
        return false;
    if (!e.time.isValid())
        e.time = QDateTime::currentDateTime();
    // Always taken from the document, so any size the caller set is overwritten.
    e.documentSize = e.document.size();
    s.bind(1, e.time.toMSecsSinceEpoch());
    s.bind(2, e.terminal);
    s.bind(3, e.templateName);
    s.bind(4, e.folder);
    s.bind(5, e.digest);
    s.bind(6, e.operation);
    s.bind(7, qint64(e.copies));
    s.bind(8, e.status);
    s.bind(9, e.printer);
    s.bind(10, jobText(e.jobIds));
    s.bind(11, e.reprintOf);
    s.bind(12, e.documentSize);
    if (s.step() != SQLITE_DONE)
        return false;
    e.id = sqlite3_last_insert_rowid(db_);
    Statement d(db_, QStringLiteral("INSERT INTO documents(id, pdf) VALUES(?, ?)"));
    if (!d.ok())
        return false;
    d.bind(1, e.id);
    d.bindBlob(2, e.document);
    if (d.step() != SQLITE_DONE)
        return false;
    // Updated only when both rows are in; record puts back the old value if the transaction rolls
    // back.
    counted_ += e.documentSize + EntryOverhead;
    return true;
}

// Inside the caller's transaction. keepId, the newest entry, always stays.
bool PrintJournal::applyLimits(qint64 keepId)
{
    // condition holds the single "?" that is bound to value, while keepId is written into the SQL
    // as a number. The rows are measured before deleting so that counted_ drops by exactly what is
    // removed.
    auto removeWhere = [this, keepId](const QString& condition, qint64 value) {
        const QString where = QStringLiteral(" WHERE %1 AND id <> %2").arg(condition).arg(keepId);
        Statement sum(db_, QStringLiteral("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM entries") +
                               where);
        if (!sum.ok())
            return false;
        sum.bind(1, value);
        if (sum.step() != SQLITE_ROW)
            return false;
        const qint64 bytes = sum.int64(0) + sum.int64(1) * EntryOverhead;
        // When nothing matches, nothing is deleted and pruned_ stays as it was.
        if (sum.int64(1) == 0)
            return true;
        // documents comes first: its subquery selects ids from entries, which would come back
        // empty once those entries were deleted.
        for (const char* table : {"documents", "entries"}) {
            Statement del(db_,
                          QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT id FROM entries%2)")
                              .arg(QLatin1String(table), where));
            if (!del.ok())
                return false;
            del.bind(1, value);
            if (del.step() != SQLITE_DONE)
                return false;
        }
        counted_ -= bytes;
        pruned_ = true;
        return true;
    };
    // A days value of 0 or less turns the age limit off.
    if (limits_.days > 0) {
        const qint64 cutoff =
            QDateTime::currentMSecsSinceEpoch() - qint64(limits_.days) * 24 * 3600 * 1000;
        if (!removeWhere(QStringLiteral("time < ?"), cutoff))
            return false;
    }
    // Checked after the age pruning, which may already have brought the size within the limit.
    if (counted_ <= limits_.maxBytes)
        return true;
    // The oldest first: find the id up to which removing brings the size within the limit.
    Statement oldest(db_, QStringLiteral("SELECT id, size FROM entries WHERE id <> ? ORDER BY id"));
    if (!oldest.ok())
        return false;
    oldest.bind(1, keepId);
    qint64 excess = counted_ - limits_.maxBytes;
    qint64 upTo = 0;
    // Writing O for EntryOverhead: with an excess of 150 and oldest sizes 100 then 80, the first
    // row leaves 50 - O; if that is still positive, the second row is taken too and upTo becomes
    // its id.
    while (excess > 0 && oldest.step() == SQLITE_ROW) {
        upTo = oldest.int64(0);
        excess -= oldest.int64(1) + EntryOverhead;
    }
    // upTo stays 0 when keepId is the only row, so the newest entry is kept even when it alone
    // exceeds maxBytes.
    return upTo == 0 || removeWhere(QStringLiteral("id <= ?"), upTo);
}

JournalResult PrintJournal::record(JournalEntry& entry)
{
    // The entry is moved back afterwards, so the caller sees the id, time and documentSize that
    // were set.
    std::vector<JournalEntry> one{std::move(entry)};
    JournalResult r = record(one);
    entry = std::move(one.front());
    return r;
}

JournalResult PrintJournal::record(std::vector<JournalEntry>& entries)
{
    if (JournalResult r = open(); !r.ok())
        return r;
    const qint64 before = counted_;
    // Reset so that only this call's deletions trigger the vacuum below.
    pruned_ = false;
    // Takes the write lock at the start, so a busy database fails here, before any row is written.
    if (!exec("BEGIN IMMEDIATE"))
        return fail("cannot write");
    bool ok = true;
    for (JournalEntry& e : entries) {
        ok = insert(e);
        if (!ok)
            break;
    }
    // An empty batch commits nothing and skips the limits.
    ok = ok && (entries.empty() || applyLimits(entries.back().id));
    if (!ok || !exec("COMMIT")) {
        JournalResult r = fail("cannot write");
        exec("ROLLBACK");
        // The rollback undid the rows, so the ids insert had assigned no longer exist.
        counted_ = before;
        for (JournalEntry& e : entries)
            e.id = 0;
        return r;
    }
    if (pruned_)
        exec("PRAGMA incremental_vacuum"); // gives the freed pages back; failing it loses nothing
    return {};
}

JournalResult PrintJournal::list(const JournalFilter& filter, JournalPage& page)
{
    // Cleared first, so a failure returns an empty page.
    page = {};
    if (JournalResult r = open(); !r.ok())
        return r;
    const Where where = whereOf(filter);
    Statement count(db_, QStringLiteral("SELECT COUNT(*) FROM entries") + where.sql);
    if (!count.ok())
        return fail("cannot read");
    where.bindAll(count);
    if (count.step() != SQLITE_ROW)
        return fail("cannot read");
    // Counts every match, whatever limit and offset are, so callers can page.
    page.total = count.int64(0);
    Statement rows(db_, QStringLiteral("SELECT %1 FROM entries%2 ORDER BY id DESC LIMIT ? OFFSET ?")
                            .arg(QLatin1String(kColumns), where.sql));
    if (!rows.ok())
        return fail("cannot read");
    where.bindAll(rows);
    const int n = static_cast<int>(where.values.size());
    // A negative limit or offset is clamped to 0, and LIMIT 0 returns no rows.
    rows.bind(n + 1, qint64(qMax(0, filter.limit)));
    rows.bind(n + 2, qint64(qMax(0, filter.offset)));
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW)
        page.entries.push_back(entryFrom(rows));
    if (rc != SQLITE_DONE)
        return fail("cannot read");
    return {};
}

JournalResult PrintJournal::find(qint64 id, JournalEntry& entry, bool withDocument)
{
    if (JournalResult r = open(); !r.ok())
        return r;
    Statement s(db_,
                QStringLiteral("SELECT %1 FROM entries WHERE id = ?").arg(QLatin1String(kColumns)));
    if (!s.ok())
        return fail("cannot read");
    s.bind(1, id);
    const int rc = s.step();
    // A missing id gives its own "no entry" error rather than an SQLite message.
    if (rc == SQLITE_DONE)
        return {QStringLiteral("no entry %1").arg(id)};
    if (rc != SQLITE_ROW)
        return fail("cannot read");
    entry = entryFrom(s);
    if (withDocument) {
        Statement d(db_, QStringLiteral("SELECT pdf FROM documents WHERE id = ?"));
        if (!d.ok())
            return fail("cannot read");
        d.bind(1, id);
        // Reached when an entry exists but its documents row does not.
        if (d.step() != SQLITE_ROW)
            return fail("cannot read the document of an entry");
        entry.document = d.blob(0);
    }
    return {};
}

} // namespace posshell::print
