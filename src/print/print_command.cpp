/*
 * Carries out one 打印 command: it reads the members, checks the required ones, makes sure the
 * template exists (downloading it when missing or when its MD5 differs), loads it with the JSON
 * body into a report form, runs the operation and writes any PDF or JPEG output. runJob moves a
 * status code through 000, 001, 002, 002-1, 003, 004 and 005 as it passes each stage, so a failure
 * reports the stage it reached with the exception text added. run hands that status to the page's
 * completion script, and jobs that reached 003 go to the journal when one is set.
 */
#include "print/print_command.h"

#include "bridge/protocol.h"
#include "platform/safe_file.h"
#include "bridge/textops.h"
#include "platform/windows_paths.h"
#include "print/digest.h"
#include "print/form_rm.h"
#include "print/functions.h"
#include "print/names.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

#include <cmath>
#include <functional>

namespace posshell::print {

using report::ReportError;

namespace {

// Fails with a clear message when the output's folder is missing, before anything is written.
void requireFolder(const QString& path)
{
    const QFileInfo info(path);
    // A path such as "/tmp/" has an empty file name.
    if (info.fileName().isEmpty())
        throw ReportError(QStringLiteral("cannot write %1: no file name").arg(path));
    if (!info.absoluteDir().exists())
        throw ReportError(QStringLiteral("cannot write %1: the folder does not exist").arg(path));
}

// Output files never go through a planted link nor over a pipe or a device (safe_file.h).
void writeOutput(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    platform::ReplacingFile file(path);
    if (!file.open())
        throw ReportError(file.errorString());
    // Either a short write or a failed commit raises, with the file's own error text.
    if (!write(file.device()) || !file.commit())
        throw ReportError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// The prepared pages as PDF, written beside the target and replacing it when whole.
void savePdf(report::ReportEngine& engine, const QString& path)
{
    requireFolder(path);
    const QByteArray pdf = engine.preparedPdf();
    // Success means every byte of the document was written.
    writeOutput(path, [&](QIODevice& out) { return out.write(pdf) == pdf.size(); });
}

// The JPEG export: page 1 at path, page n beside it as <base>_<n>.<suffix>; each file whole.
void saveJpeg(report::ReportEngine& engine, const QString& path)
{
    requireFolder(path);
    const QFileInfo info(path);
    const auto& pages = engine.pages();
    // Each page is rendered and written separately; a report with no pages writes nothing.
    for (size_t i = 0; i < pages.size(); ++i) {
        QString target = path;
        if (i > 0) {
            // "/o/r.jpeg" with three pages gives r.jpeg, r_2.jpeg and r_3.jpeg; "/o/r" gives r and
            // r_2.jpg, the suffix defaulting to jpg from page 2 on.
            const QString suffix = info.suffix().isEmpty() ? QStringLiteral("jpg") : info.suffix();
            target = info.dir().filePath(
                QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(i + 1).arg(suffix));
        }
        writeOutput(target, [&](QIODevice& out) {
            QImageWriter writer(&out, "jpeg");
            writer.setQuality(90);
            return writer.write(engine.renderImage(static_cast<int>(i), 203));
        });
    }
}

} // namespace

bool isPlainName(const QString& name)
{
    // Rejects anything that could leave its folder once joined into a path: separators, a colon or
    // "..".
    return !name.isEmpty() && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QStringLiteral(".."));
}

QString localPath(const QString& pagePath)
{
    return platform::mapPagePath(pagePath);
}

int copiesFrom(const nlohmann::ordered_json& command, int max)
{
    // A missing member means one copy.
    auto it = command.find(member::Copies);
    if (it == command.end())
        return 1;
    // A page that sends every member as text sends the number as text: that reads as the number.
    // null, true, an object or a text that is no number is a member of the wrong type.
    double value = 0;
    bool ok = it->is_number();
    if (ok) {
        value = it->get<double>();
    } else if (it->is_string()) {
        value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        ok = ok && std::isfinite(value);
    }
    if (!ok)
        throw ReportError(QStringLiteral("Copies is not a number"));
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(value); // halves to even
    // The limit is checked before the lower bound, so "0" or "-3" pass here and become 1.
    if (rounded > max)
        throw ReportError(QStringLiteral("Copies %1 is more than %2")
                              .arg(report::formatGeneral(rounded))
                              .arg(max));
    return rounded < 1 ? 1 : static_cast<int>(rounded);
}

PrintCommand::PrintCommand(PrintWindow& window, PrintSetup setup)
    : window_(window), setup_(std::move(setup))
{
    // Without a preview hook the report's own preview is used.
    if (!setup_.preview)
        setup_.preview = [](TForm_RM& form) { form.RMReport1.showPreview(); };
}

QString PrintCommand::templateDir(const QString& fileId) const
{
    // Program folder "/p" and FileID "42" give "/p/Report/42".
    return QDir(setup_.programFolder).filePath(QStringLiteral("Report/") + fileId);
}

QString PrintCommand::ExecutePrintCommand(const bridge::JsonCommand& command)
{
    // The job's own status: another job (a box or the preview lets the window turn) cannot
    // change it under this one.
    QString status;
    try {
        runJob(command, status);
    } catch (...) {
        // Kept on both paths, so lastStatus_ shows the stage even of a job that threw.
        lastStatus_ = status;
        throw;
    }
    lastStatus_ = status;
    return status;
}

// The members of one "打印" command.
struct PrintCommand::JobRequest {
    QString op;
    QString choosePrinter;
    QString mbFile;
    QString savefile;
    QString updateRmf;
    QString updateMd5;
    QString body;
    QString userKey;
    QString fileId;
};

PrintCommand::JobRequest PrintCommand::readRequest(const bridge::JsonCommand& command)
{
    JobRequest job;
    job.op = command.str(member::Operation);
    job.choosePrinter = command.str(member::ChoosePrinter);
    job.mbFile = command.str(member::TemplateName);
    job.savefile = command.str(member::SaveFile);
    job.updateRmf = command.str(member::UpdateAddress);
    job.updateMd5 = command.str(member::UpdateMd5);
    job.body = command.str(member::Body);
    job.userKey = command.str(member::UserKey);
    job.fileId = command.str(member::FileId);
    return job;
}

bool PrintCommand::requireMembers(const JobRequest& job)
{
    const std::pair<const QString*, const char*> required[] = {{&job.mbFile, member::TemplateName},
                                                               {&job.body, member::Body},
                                                               {&job.userKey, member::UserKey},
                                                               {&job.fileId, member::FileId}};
    for (const auto& [value, name] : required) {
        // Only the template name and FileID become parts of a path, so only they must be plain
        // names; body and user key only need to be present.
        const bool pathPart = value == &job.mbFile || value == &job.fileId;
        if (value->isEmpty() || (pathPart && !isPlainName(*value))) {
            // Reports the first missing member only; the status stays 000.
            window_.showMessage(QString::fromUtf8(name) + QStringLiteral(" 未指定"), text::Caption);
            return false;
        }
    }
    return true;
}

QString PrintCommand::refreshTemplate(const JobRequest& job, const QString& dir)
{
    // The folder is created first, so a download has somewhere to write.
    QDir().mkpath(dir);
    QString templateFile = dir + QStringLiteral("/") + job.mbFile + QStringLiteral(".rmf");
    // The digest is only compared when the file exists.
    const QString digest = file_md5(templateFile);
    const bool exists = QFileInfo::exists(templateFile);
    // Download when the file is missing, or when an MD5 is given and differs; with no MD5 an
    // existing file is kept.
    if (!exists || (!job.updateMd5.isEmpty() && job.updateMd5 != digest)) {
        if (setup_.downloadTemplate) {
            try {
                setup_.downloadTemplate(job.updateRmf, templateFile, job.updateMd5);
            } catch (...) {
                // The window reports its own failures; the command goes on with what is there.
            }
        }
    }
    return templateFile;
}

void PrintCommand::runOperation(const JobRequest& job, TForm_RM& form,
                                const report::PrintSettings& settings, int copies,
                                const QString& templateFile, bool& hidden)
{
    if (job.op == op::Preview) {
        // hidden is set at once, so runJob shows the main window again even if the preview or
        // designer throws.
        window_.hideMainWindow();
        hidden = true;
        setup_.preview(form);
    } else if (job.op == op::Design || job.op == op::Debug) {
        if (!setup_.design)
            throw ReportError(QStringLiteral("the report designer is not available"));
        window_.hideMainWindow();
        hidden = true;
        setup_.design(form, templateFile);
    } else if (job.op == op::Print) {
        // One print call per copy, each a separate run of the report.
        for (int i = 0; i < copies; ++i)
            form.RMReport1.print(settings);
    } else if (job.op == op::Save) {
        // Save only prepares; writeOutputs does the writing.
        form.RMReport1.prepare();
    }
}

void PrintCommand::writeOutputs(const JobRequest& job, TForm_RM& form)
{
    // The JPEG export always prepares again; the PDF prepares only when nothing is prepared yet.
    if (job.op == op::Jpeg) {
        if (!job.savefile.isEmpty()) {
            form.RMReport1.prepare();
            saveJpeg(form.RMReport1, localPath(job.savefile));
        }
    } else if (!job.savefile.isEmpty()) {
        if (!form.RMReport1.isPrepared())
            form.RMReport1.prepare();
        savePdf(form.RMReport1, localPath(job.savefile));
    }
}

void PrintCommand::runJob(const bridge::JsonCommand& command, QString& status)
{
    // 000 stands until the required members are present.
    status = QStringLiteral("000");
    PrintOutcome outcome;
    outcome.startedAt = QDateTime::currentDateTime();
    TForm_RM form;
    form.JobID = Create_ID(QString());

    const JobRequest job = readRequest(command);
    // 调试 shows the body before the members are checked.
    if (job.op == op::Debug)
        window_.showMessage(job.body, text::BodyCaption);
    if (!requireMembers(job))
        return;

    status = QStringLiteral("001");
    bool hidden = false;
    try {
        const Trm_UserData data{QString(), job.body, QStringLiteral("JSON")};
        const QString dir = templateDir(job.fileId);
        const QString templateFile = refreshTemplate(job, dir);
        // Still missing after a refresh: the job ends with 001 and, having no template file in the
        // outcome, is not journaled.
        if (!QFileInfo::exists(templateFile)) {
            window_.showMessage(text::NoTemplate, text::Caption);
            return;
        }

        status = QStringLiteral("002");
        form.Create_userData(1, data);

        status = QStringLiteral("002-1");
        form.templateContext = TemplateContext{job.fileId, job.userKey, dir};
        form.RMReport1.context()[context::FileId] = job.fileId;
        form.RMReport1.context()[context::UserKey] = job.userKey;
        form.RMReport1.context()[context::TemplateDir] = dir;
        form.RMReport1.loadFromFile(templateFile);

        status = QStringLiteral("003");
        outcome.templateName = job.mbFile;
        outcome.folder = job.fileId;
        outcome.templateFile = templateFile;
        outcome.operation = job.op;
        // Copies are read at stage 003, so a bad value fails as "003:" with its message.
        const int copies = outcome.copies = copiesFrom(command.json(), setup_.maxCopies);
        report::PrintSettings settings;
        settings.showPrintDialog = job.choosePrinter == QLatin1String("1");
        settings.documentName = job.mbFile;
        settings.printed = &outcome.jobs;
        settings.jobTimeoutMs = setup_.jobTimeoutMs;
        // Lets the page's pending events run while a print job is awaited.
        settings.whileWaiting = [&command] { command.page().processPendingEvents(); };
        runOperation(job, form, settings, copies, templateFile, hidden);

        status = QStringLiteral("004");
        writeOutputs(job, form);
        status = QStringLiteral("005");
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        // A load failure with text "x" gives status "002-1:x" and the message "002-1:x：x".
        status += QStringLiteral(":") + message;
        window_.showMessage(status + QStringLiteral("：") + message, text::FailureCaption);
    }
    if (hidden)
        window_.showMainWindow();
    if (setup_.journal && !outcome.templateFile.isEmpty()) { // it reached "003"
        outcome.status = status;
        // The form is local, so the engine pointer is valid only during this call.
        outcome.engine = &form.RMReport1;
        setup_.journal(outcome);
    }
}

void PrintCommand::run(const bridge::JsonCommand& command)
{
    // Read before the job runs.
    const QString completion = command.str(member::PrintDone);
    const QString status = ExecutePrintCommand(command);
    // A failure status quotes the template or the data: it enters the script as literal content.
    if (!completion.isEmpty())
        command.page().runPageScript(bridge::replaceAll(completion, bridge::Page::Placeholder,
                                                        bridge::escapeForScript(status)));
}

} // namespace posshell::print
