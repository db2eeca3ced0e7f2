#pragma once
// The print journal: every print job the shell ran, with the document it sent, so that a
// receipt can be found and printed again exactly as the customer got it, whatever the template
// or the clock says today. One SQLite file (write-ahead log) in the user folder; bounded in age
// and size, the oldest entries going first and the newest always kept. Qt Core and libsqlite3;
// no window.
//
// Threads: one owner, the main thread; nothing is shared.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

struct sqlite3;

namespace posshell::print {

// How long and how much the journal keeps (pos.ini, section "打印记录").
struct JournalLimits {
    int days = 90;                     // entries older than this go; 0 or less: no age limit
    qint64 maxBytes = qint64(2) << 30; // documents plus EntryOverhead per entry
};

// One print job.
struct JournalEntry {
    qint64 id = 0;        // given by the journal, counting up: a higher id is a newer entry
    QDateTime time;       // when the command started
    QString terminal;     // the till's terminal number
    QString templateName; // mb_file
    QString folder;       // FileID
    QString digest;       // the template file's digest when it printed
    QString operation;    // 操作
    int copies = 1;
    QString status;       // the final PrintStatus
    QString printer;      // the queue it went to; empty when nothing reached a printer
    QList<int> jobIds;    // the CUPS jobs, one per copy
    qint64 reprintOf = 0; // the entry printed again; 0 for a job of its own
    qint64 documentSize = 0;
    QByteArray document; // the PDF that went to the printer; left out of listings
};

// Which entries a listing returns: every condition that is set must hold. Newest first.
struct JournalFilter {
    QDateTime from;            // time >= from when valid
    QDateTime to;              // time <= to when valid
    QString templateName;      // exact
    QString folder;            // exact
    QString status;            // exact, or the code before ":" ("003" finds "003:<message>")
    bool withDocument = false; // only entries that kept a document
    int offset = 0;
    int limit = 50;
};

struct JournalPage {
    qint64 total = 0; // entries that match, all pages
    std::vector<JournalEntry> entries;
};

// The outcome of an operation that can fail for expected reasons (disk full, no such entry,
// a file that is not a journal): empty error on success.
struct JournalResult {
    QString error;
    bool ok() const { return error.isEmpty(); }
};

class PrintJournal {
public:
    // Bytes counted for an entry besides its document: its row and index entries.
    static constexpr qint64 EntryOverhead = 512;

    PrintJournal(QString path, JournalLimits limits);
    ~PrintJournal();
    PrintJournal(const PrintJournal&) = delete;
    PrintJournal& operator=(const PrintJournal&) = delete;

    const QString& path() const { return path_; }
    const JournalLimits& limits() const { return limits_; }

    // Opens (creating when missing) the file; every other call opens it when needed, and a
    // failed open is tried again by the next call.
    JournalResult open();

    // Adds the entry (its id is set), then removes what the limits no longer allow: entries
    // older than the age limit, then the oldest until the size fits, never the new one. The
    // entry is committed when this returns ok.
    JournalResult record(JournalEntry& entry);
    // Adds many in one transaction (imports, tests), then applies the limits once.
    JournalResult record(std::vector<JournalEntry>& entries);

    JournalResult list(const JournalFilter& filter, JournalPage& page);
    // The entry by id, with its document when withDocument. Error "no entry <id>" when absent.
    JournalResult find(qint64 id, JournalEntry& entry, bool withDocument = true);

    // Bytes the limit counts now (documents plus EntryOverhead per entry); -1 when not open.
    qint64 countedBytes() const { return db_ ? counted_ : -1; }

private:
    JournalResult fail(const char* what);
    bool exec(const char* sql);
    bool insert(JournalEntry& entry);
    bool applyLimits(qint64 keepId);

    QString path_;
    JournalLimits limits_;
    sqlite3* db_ = nullptr;
    qint64 counted_ = 0;
    bool pruned_ = false; // the last write removed entries
};

} // namespace posshell::print
