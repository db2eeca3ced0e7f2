#pragma once
// The print journal as the page and the cashier reach it: every "打印" that reached "003" is
// recorded with the document it produced; "打印记录" lists entries, "重打印" sends an entry's
// document to a printer again (and records that as a reprint of it), "导出打印记录" writes it
// to a file. Main thread only.

#include "bridge/module.h"
#include "print/journal.h"
#include "print/print_command.h"

#include <functional>

namespace posshell::print {

// Members and answers of the journal's dialog commands.
namespace journal_member {
inline const char* const From = "开始时间"; // "yyyy-MM-dd HH:mm:ss" (local) or ISO 8601
inline const char* const To = "结束时间";
inline const char* const Template = "mb_file";
inline const char* const Folder = "FileID";
inline const char* const Status = "状态";
inline const char* const Page = "页";       // from 1
inline const char* const PageSize = "每页"; // default 50, at most MaxPageSize
inline const char* const ListDone = "事件_打印记录";
inline const char* const Id = "记录号";
inline const char* const Printer = "打印机";
inline const char* const ReprintDone = "事件_重打印结束";
inline const char* const File = "savefile";
inline const char* const ExportDone = "事件_导出结束";
} // namespace journal_member

// The pos.ini section of the journal's settings: "保留天数" (90), "容量MB" (2048), "热键" (none).
inline const QString JournalSection = QStringLiteral("打印记录");

// Reads the limits from pos.ini; a value that is not a number keeps the default.
JournalLimits readJournalLimits(const platform::IniFile& posIni);

// The journal's file in the user folder.
inline const QString JournalFileName = QStringLiteral("print_journal.db");

class JournalCommands {
public:
    static constexpr int MaxPageSize = 500;

    // terminal: reads the till's terminal number when an entry is written.
    JournalCommands(QString path, JournalLimits limits, std::function<QString()> terminal);

    // The print command's journal hook: records the outcome. A failure to write never reaches
    // the print; it is logged once, and again only after a write has succeeded in between.
    void record(const PrintOutcome& outcome);

    // Sends an entry's document to printer (empty: the queue it went to first, else the
    // default) copies times, and records that as a reprint of it. Answers a print status:
    // "005", "001:<why>" when there is no such entry or it has no document, "003:<why>" when
    // printing failed.
    QString reprint(qint64 id, const QString& printer, int copies, qint64* newId = nullptr);

    // The answer of "打印记录": {"code":1,"total":n,"page":p,"size":s,"rows":[...]} newest
    // first, without documents; {"code":-1,"msg":...} when the journal cannot be read.
    QString listJson(const JournalFilter& filter);

    // Writes an entry's document to a new file (never over anything; no link followed).
    JournalResult exportDocument(qint64 id, const QString& localPath);

    // Binds "打印记录", "重打印" and "导出打印记录".
    void bind(bridge::DialogChannel& dialogs, int maxCopies);

    PrintJournal& journal() { return journal_; }
    bool failing() const { return failing_; }

private:
    // A reprint waits this long at most for the print server, so a wedged one cannot hold the
    // till up.
    static constexpr int ReprintTimeoutMs = 10000;

    void recordOutcome(const PrintOutcome& o);
    void recorded(const JournalResult& r);

    PrintJournal journal_;
    std::function<QString()> terminal_;
    bool failing_ = false; // the last write failed and was logged
};

// An entry without its document as JSON: id, time ("yyyy-MM-dd HH:mm:ss", local), terminal,
// template, folder, digest, operation, copies, status, printer, jobs, reprint_of, bytes.
nlohmann::ordered_json entryJson(const JournalEntry& e);

// A time from the page: "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd" or ISO 8601 (with or without an
// offset; without one it is local time). Invalid when empty or unreadable.
QDateTime pageTime(const QString& text);

} // namespace posshell::print
