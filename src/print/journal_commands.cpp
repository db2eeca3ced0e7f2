/*
 * Connects the print journal to the print command and to the page. Each print outcome becomes a
 * JournalEntry holding the template's digest, the printer and job ids of its jobs, and the first
 * job's document (or the engine's prepared pages when no job went out), written through
 * PrintJournal::record. reprint reads an entry with its document, sends it again through
 * sendPdfJob and records the result as a new entry that points at the old one. The bound dialog
 * commands check the page's members, call listJson, reprint or exportDocument, and deliver the
 * answer to the event the page named. Every write result passes through recorded, whose failing_
 * flag limits the logging.
 */
#include "print/journal_commands.h"
#include "print/names.h"

#include "bridge/protocol.h"
#include "platform/new_file.h"
#include "platform/paths.h"
#include "print/digest.h"
#include "print/pdf_job.h"

#include <QDebug>

#include <system_error>

namespace posshell::print {

namespace m = journal_member;

namespace {

// Listings show times in this form, and pageTime accepts it once the blank becomes "T", so a time
// from a row can be sent back as a filter bound.
const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The prepared pages as PDF bytes; empty when they cannot be made.
QByteArray preparedPdf(const report::ReportEngine& engine)
{
    // When rendering fails, only the document is lost: recordOutcome still writes the entry, with
    // an empty document.
    try {
        return engine.preparedPdf();
    } catch (const std::exception& e) {
        qWarning().noquote() << "print journal: no document:" << e.what();
        return {};
    }
}

// A whole number member ("记录号", "页", "每页"); fallback when absent, -1 when not a number.
qint64 numberMember(const bridge::JsonCommand& c, const char* name, qint64 fallback)
{
    // "  12 " gives 12, an empty or absent member gives fallback, and "abc" gives -1, which the
    // list handler's range check rejects as a page or page size.
    const QString text = c.str(name).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : -1;
}

QString errorAnswer(const QString& message)
{
    // code -1 is the failure form that listJson promises. dump escapes any quotes in the message.
    nlohmann::ordered_json a = {{"code", -1}, {"msg", message.toStdString()}};
    return QString::fromStdString(a.dump());
}

} // namespace

JournalLimits readJournalLimits(const platform::IniFile& posIni)
{
    JournalLimits limits;
    // An empty or non-numeric value leaves ok false, so the default stays. Any number of days is
    // taken, including 0 or a negative one, which the journal reads as no age limit.
    bool ok = false;
    const int days =
        posIni.readString(JournalSection, ini::KeepDays, QString()).trimmed().toInt(&ok);
    if (ok)
        limits.days = days;
    const qint64 mb =
        posIni.readString(JournalSection, ini::CapacityMb, QString()).trimmed().toLongLong(&ok);
    // ok is set afresh by toLongLong. "100" gives 100*1024*1024 = 104857600 bytes, 0 is accepted,
    // and a negative value keeps the default.
    if (ok && mb >= 0)
        limits.maxBytes = mb * 1024 * 1024;
    return limits;
}

QDateTime pageTime(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // A 10-character text is taken as a bare date and becomes the start of that day. The blank is
    // then replaced so that the ISO parser reads the page's "date time" form. A text that carries
    // an offset keeps it.
    if (t.size() == 10)
        t += QStringLiteral("T00:00:00");
    t.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QDateTime::fromString(t, Qt::ISODateWithMs);
}

nlohmann::ordered_json entryJson(const JournalEntry& e)
{
    // The document itself never goes into the JSON; only its size does, as "bytes".
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    for (int j : e.jobIds)
        jobs.push_back(j);
    // The time is converted to local before formatting, so a stored time carrying another zone is
    // shown as the till's local time.
    return {{"id", e.id},
            {"time", e.time.toLocalTime().toString(TimeFormat).toStdString()},
            {"terminal", e.terminal.toStdString()},
            {"template", e.templateName.toStdString()},
            {"folder", e.folder.toStdString()},
            {"digest", e.digest.toStdString()},
            {"operation", e.operation.toStdString()},
            {"copies", e.copies},
            {"status", e.status.toStdString()},
            {"printer", e.printer.toStdString()},
            {"jobs", jobs},
            {"reprint_of", e.reprintOf},
            {"bytes", e.documentSize}};
}

JournalCommands::JournalCommands(QString path, JournalLimits limits,
                                 std::function<QString()> terminal)
    : journal_(std::move(path), limits), terminal_(std::move(terminal))
{}

void JournalCommands::recorded(const JournalResult& r)
{
    if (r.ok()) {
        failing_ = false;
        return;
    }
    // reprint also reports through here, so its write failures share this flag with those of
    // ordinary prints.
    if (!failing_)
        qWarning().noquote() << r.error
                             << "(the print itself is not affected; further failures "
                                "are not logged until a write succeeds)";
    failing_ = true;
}

void JournalCommands::record(const PrintOutcome& o)
{
    // Any std::exception thrown while building or writing the entry becomes a JournalResult error.
    // It then counts toward the same once-per-run logging as a failed write.
    try {
        recordOutcome(o);
    } catch (const std::exception& e) {
        recorded({QStringLiteral("print journal: %1").arg(QString::fromUtf8(e.what()))});
    }
}

void JournalCommands::recordOutcome(const PrintOutcome& o)
{
    JournalEntry e;
    e.time = o.startedAt;
    try {
        // A throwing terminal callback costs only the terminal number; the entry is still written.
        e.terminal = terminal_ ? terminal_() : QString();
    } catch (const std::exception& ex) {
        qWarning().noquote() << "print journal: no terminal number:" << ex.what();
    }
    e.templateName = o.templateName;
    e.folder = o.folder;
    // The digest is read from the template file as it stands when the outcome is recorded.
    e.digest = file_md5(o.templateFile);
    e.operation = o.operation;
    e.copies = o.copies;
    e.status = o.status;
    // The printer is the first non-empty one among the jobs. Only ids above zero are kept, so jobs
    // with ids 0, 17 and 18 give jobIds [17, 18].
    for (const report::PrintedJob& job : o.jobs) {
        if (e.printer.isEmpty())
            e.printer = job.printer;
        if (job.jobId > 0)
            e.jobIds << job.jobId;
    }
    // Only the first job's document is kept. With no jobs, the prepared pages are rendered so the
    // entry still holds what the engine produced.
    if (!o.jobs.empty())
        e.document = o.jobs.front().document;
    else if (o.engine && o.engine->isPrepared())
        e.document = preparedPdf(*o.engine);
    recorded(journal_.record(e));
}

QString JournalCommands::reprint(qint64 id, const QString& printer, int copies, qint64* newId)
{
    JournalEntry e;
    const JournalResult found = journal_.find(id, e, true);
    // The "001:" prefix turns the journal's error into a print status.
    if (!found.ok())
        return QStringLiteral("001:") + found.error;
    if (e.document.isEmpty())
        return QStringLiteral("001:entry %1 has no document").arg(id);
    // An empty printer argument falls back to the entry's first printer. If that is also empty,
    // the empty name is passed on as it is.
    const QString target = printer.isEmpty() ? e.printer : printer;
    // The found entry is reused as the new one. Template, folder, digest and document stay as they
    // were. id 0 lets record assign a fresh id, and status starts at "005" and stays there unless
    // a copy fails.
    e.reprintOf = id;
    e.id = 0;
    e.time = QDateTime::currentDateTime();
    try {
        e.terminal = terminal_ ? terminal_() : QString();
    } catch (const std::exception&) {
        e.terminal.clear();
    }
    e.operation = QStringLiteral("打印");
    e.copies = copies;
    e.printer.clear();
    e.jobIds.clear();
    e.status = QStringLiteral("005");
    // Each copy is one job, and the loop stops at the first failed copy. With 3 copies and the
    // second failing, jobIds holds one id and status is "003:<error>". With copies 0 or less,
    // nothing is sent and status stays "005".
    for (int i = 0; i < copies; ++i) {
        const PdfJob job = sendPdfJob(target, e.templateName, e.document, ReprintTimeoutMs);
        if (e.printer.isEmpty())
            e.printer = job.printer;
        if (job.jobId <= 0) {
            e.status = QStringLiteral("003:") + job.error;
            break;
        }
        e.jobIds << job.jobId;
    }
    qInfo().noquote() << "print journal: entry" << id << "printed again on" << e.printer << ":"
                      << e.status;
    // The write comes after printing, so a failed journal write does not change the status
    // returned.
    recorded(journal_.record(e));
    if (newId)
        *newId = e.id;
    return e.status;
}

QString JournalCommands::listJson(const JournalFilter& filter)
{
    JournalPage page;
    const JournalResult r = journal_.list(filter, page);
    if (!r.ok())
        return errorAnswer(r.error);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const JournalEntry& e : page.entries)
        rows.push_back(entryJson(e));
    // size is at least 1 so the division cannot fail. An offset of 100 with a limit of 50 gives
    // page 3.
    const int size = qMax(1, filter.limit);
    nlohmann::ordered_json answer = {{"code", 1},
                                     {"total", page.total},
                                     {"page", filter.offset / size + 1},
                                     {"size", size},
                                     {"rows", std::move(rows)}};
    return QString::fromStdString(answer.dump());
}

JournalResult JournalCommands::exportDocument(qint64 id, const QString& localPath)
{
    JournalEntry e;
    if (JournalResult r = journal_.find(id, e, true); !r.ok())
        return r;
    if (e.document.isEmpty())
        return {QStringLiteral("entry %1 has no document").arg(id)};
    try {
        // createNewFile reports Exists instead of writing, and a system error becomes a message
        // naming the path.
        if (platform::createNewFile(localPath, e.document) == platform::NewFile::Exists)
            return {QStringLiteral("%1 already exists").arg(localPath)};
    } catch (const std::system_error& ex) {
        return {QStringLiteral("cannot write %1: %2").arg(localPath, QString::fromUtf8(ex.what()))};
    }
    return {};
}

void JournalCommands::bind(bridge::DialogChannel& dialogs, int maxCopies)
{
    dialogs.bind(bridge::cmd::PrintJournalList, [this](const bridge::JsonCommand& c) {
        const QString done = c.str(m::ListDone);
        const QString variable = c.str(bridge::member::Variable);
        JournalFilter f;
        const QString from = c.str(m::From), to = c.str(m::To);
        f.from = pageTime(from);
        f.to = pageTime(to);
        f.templateName = c.str(m::Template);
        f.folder = c.str(m::Folder);
        f.status = c.str(m::Status);
        const qint64 page = numberMember(c, m::Page, 1);
        const qint64 size = numberMember(c, m::PageSize, 50);
        QString answer;
        // A time that was given but cannot be read is rejected rather than dropped, since dropping
        // it would silently widen the listing.
        if ((!from.trimmed().isEmpty() && !f.from.isValid()) ||
            (!to.trimmed().isEmpty() && !f.to.isValid()))
            answer = errorAnswer(QStringLiteral("开始时间/结束时间: yyyy-MM-dd HH:mm:ss"));
        else if (page < 1 || size < 1 || size > MaxPageSize || page > 1000000000)
            answer = errorAnswer(QStringLiteral("页 >= 1, 1 <= 每页 <= %1").arg(MaxPageSize));
        if (answer.isEmpty()) {
            f.limit = static_cast<int>(size);
            // The offset is clamped to int: page 5000000 with size 500 gives 2499999500, which
            // becomes INT_MAX.
            f.offset = static_cast<int>(std::min<qint64>((page - 1) * size, INT_MAX));
            answer = listJson(f);
        }
        // Without an event name the work is still done and the answer is discarded.
        if (!done.isEmpty())
            c.page().deliver(done, answer, variable);
    });
    dialogs.bind(bridge::cmd::Reprint, [this, maxCopies](const bridge::JsonCommand& c) {
        const QString done = c.str(m::ReprintDone);
        const QString variable = c.str(bridge::member::Variable);
        const qint64 id = numberMember(c, m::Id, -1);
        const QString printer = c.str(m::Printer);
        QString status;
        try {
            // Copies as "打印" reads it; the page kit sends numbers as text, taken here too.
            nlohmann::ordered_json copiesMember = nlohmann::ordered_json::object();
            // Copies are moved into a one-member object so copiesFrom reads them as it does for
            // "打印". A numeric string such as "2" becomes 2.0, and an unreadable string is passed
            // on unchanged.
            if (auto it = c.json().find(member::Copies); it != c.json().end()) {
                copiesMember[member::Copies] = *it;
                if (it->is_string()) {
                    bool ok = false;
                    const double n = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
                    if (ok)
                        copiesMember[member::Copies] = n;
                }
            }
            const int copies = copiesFrom(copiesMember, maxCopies);
            status = reprint(id, printer, copies);
        } catch (const report::ReportError& e) {
            // A ReportError thrown while reading copies or while reprinting becomes a "000:"
            // status.
            status = QStringLiteral("000:") + QString::fromUtf8(e.what());
        }
        if (!done.isEmpty())
            c.page().deliver(done, status, variable);
    });
    dialogs.bind(bridge::cmd::ExportPrintJournal, [this](const bridge::JsonCommand& c) {
        const QString done = c.str(m::ExportDone);
        const QString variable = c.str(bridge::member::Variable);
        const qint64 id = numberMember(c, m::Id, -1);
        const QString file = c.str(m::File);
        JournalResult r;
        // An empty name, or one containing NUL, is rejected before any path is built from it.
        if (file.isEmpty() || platform::hasNulCharacter(file)) {
            r.error = QStringLiteral("no file named");
        } else {
            try {
                r = exportDocument(id, localPath(file));
            } catch (const std::exception& e) { // a path with no meaning here, pos.ini unreadable
                r.error = QString::fromUtf8(e.what());
            }
        }
        // The page only learns Ok or Failed; the reason goes to the log alone.
        if (!r.ok())
            qWarning().noquote() << "导出打印记录:" << r.error;
        if (!done.isEmpty())
            c.page().deliver(done, r.ok() ? bridge::answer::Ok : bridge::answer::Failed, variable);
    });
}

} // namespace posshell::print
