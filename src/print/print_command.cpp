#include "print/print_command.h"

#include "bridge/protocol.h"
#include "platform/safe_file.h"
#include "bridge/textops.h"
#include "platform/windows_paths.h"
#include "print/digest.h"
#include "print/form_rm.h"
#include "print/functions.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryFile>

#include <cmath>
#include <functional>

namespace posshell::print {

using report::ReportError;

namespace {

const QString OpPreview = QStringLiteral("预览");
const QString OpDesign = QStringLiteral("设计");
const QString OpDebug = QStringLiteral("调试");
const QString OpPrint = QStringLiteral("打印");
const QString OpSave = QStringLiteral("保存");
const QString OpJpeg = QStringLiteral("导出JPG");

// Fails with a clear message when the output's folder is missing, before anything is written.
void requireFolder(const QString& path)
{
    const QFileInfo info(path);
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
    if (!write(file.device()) || !file.commit())
        throw ReportError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// The prepared pages as PDF: made in a private temporary file, then copied into a file beside
// the target that replaces it when whole.
void savePdf(report::ReportEngine& engine, const QString& path)
{
    requireFolder(path);
    QTemporaryFile tmp;
    if (!tmp.open())
        throw ReportError(QStringLiteral("cannot write %1: %2").arg(path, tmp.errorString()));
    tmp.close();
    engine.savePreparedPdf(tmp.fileName());
    if (!tmp.open())
        throw ReportError(QStringLiteral("cannot write %1: %2").arg(path, tmp.errorString()));
    writeOutput(path, [&](QIODevice& out) {
        while (!tmp.atEnd()) {
            const QByteArray block = tmp.read(1 << 20);
            if (block.isEmpty() || out.write(block) != block.size())
                return false;
        }
        return true;
    });
}

// The JPEG export: page 1 at path, page n beside it as <base>_<n>.<suffix>; each file whole.
void saveJpeg(report::ReportEngine& engine, const QString& path)
{
    requireFolder(path);
    const QFileInfo info(path);
    const auto& pages = engine.pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        QString target = path;
        if (i > 0) {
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
    auto it = command.find("Copies");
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
    const double rounded = std::nearbyint(value); // halves to even
    if (rounded > max)
        throw ReportError(QStringLiteral("Copies %1 is more than %2")
                              .arg(report::formatGeneral(rounded))
                              .arg(max));
    return rounded < 1 ? 1 : static_cast<int>(rounded);
}

PrintCommand::PrintCommand(PrintWindow& window, PrintSetup setup)
    : window_(window), setup_(std::move(setup))
{
    if (!setup_.preview)
        setup_.preview = [](TForm_RM& form) { form.RMReport1.showPreview(); };
}

QString PrintCommand::templateDir(const QString& fileId) const
{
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
        lastStatus_ = status;
        throw;
    }
    lastStatus_ = status;
    return status;
}

void PrintCommand::runJob(const bridge::JsonCommand& command, QString& status)
{
    status = QStringLiteral("000");
    PrintOutcome outcome;
    outcome.startedAt = QDateTime::currentDateTime();
    TForm_RM form;
    form.JobID = Create_ID(QString());

    const QString op = command.str("操作");
    const QString choosePrinter = command.str("选择打印机");
    QString mbFile = command.str("mb_file");
    const QString savefile = command.str("savefile");
    const QString updateRmf = command.str("update_rmf");
    const QString updateMd5 = command.str("update_rmf_md5");
    const QString body = command.str("body");
    const QString userKey = command.str("UserKEY");
    QString fileId = command.str("FileID");

    if (op == OpDebug)
        window_.showMessage(body, text::BodyCaption);

    const std::pair<const QString*, const char*> required[] = {
        {&mbFile, "mb_file"}, {&body, "body"}, {&userKey, "UserKEY"}, {&fileId, "FileID"}};
    for (const auto& [value, name] : required) {
        const bool pathPart = value == &mbFile || value == &fileId;
        if (value->isEmpty() || (pathPart && !isPlainName(*value))) {
            window_.showMessage(QString::fromLatin1(name) + QStringLiteral(" 未指定"),
                                text::Caption);
            return;
        }
    }

    status = QStringLiteral("001");
    bool hidden = false;
    try {
        const Trm_UserData data{QString(), body, QStringLiteral("JSON")};
        const QString dir = templateDir(fileId);
        QDir().mkpath(dir);
        const QString templateFile = dir + QStringLiteral("/") + mbFile + QStringLiteral(".rmf");
        const QString digest = file_md5(templateFile);
        const bool exists = QFileInfo::exists(templateFile);
        if (!exists || (!updateMd5.isEmpty() && updateMd5 != digest)) {
            if (setup_.downloadTemplate) {
                try {
                    setup_.downloadTemplate(updateRmf, templateFile, updateMd5);
                } catch (...) {
                    // The window reports its own failures; the command goes on with what is there.
                }
            }
        }
        if (!QFileInfo::exists(templateFile)) {
            window_.showMessage(text::NoTemplate, text::Caption);
            return;
        }

        status = QStringLiteral("002");
        form.Create_userData(1, data);

        status = QStringLiteral("002-1");
        form.templateContext = TemplateContext{fileId, userKey, dir};
        form.RMReport1.context()[QStringLiteral("FileID")] = fileId;
        form.RMReport1.context()[QStringLiteral("UserKEY")] = userKey;
        form.RMReport1.context()[QStringLiteral("TemplateDir")] = dir;
        form.RMReport1.loadFromFile(templateFile);

        status = QStringLiteral("003");
        outcome.templateName = mbFile;
        outcome.folder = fileId;
        outcome.templateFile = templateFile;
        outcome.operation = op;
        const int copies = outcome.copies = copiesFrom(command.json(), setup_.maxCopies);
        report::PrintSettings settings;
        settings.showPrintDialog = choosePrinter == QLatin1String("1");
        settings.documentName = mbFile;
        settings.printed = &outcome.jobs;
        settings.jobTimeoutMs = setup_.jobTimeoutMs;
        settings.whileWaiting = [&command] { command.page().processPendingEvents(); };
        if (op == OpPreview) {
            window_.hideMainWindow();
            hidden = true;
            setup_.preview(form);
        } else if (op == OpDesign || op == OpDebug) {
            if (!setup_.design)
                throw ReportError(QStringLiteral("the report designer is not available"));
            window_.hideMainWindow();
            hidden = true;
            setup_.design(form, templateFile);
        } else if (op == OpPrint) {
            for (int i = 0; i < copies; ++i)
                form.RMReport1.print(settings);
        } else if (op == OpSave) {
            form.RMReport1.prepare();
        }

        status = QStringLiteral("004");
        if (op == OpJpeg) {
            if (!savefile.isEmpty()) {
                form.RMReport1.prepare();
                saveJpeg(form.RMReport1, localPath(savefile));
            }
        } else if (!savefile.isEmpty()) {
            if (!form.RMReport1.isPrepared())
                form.RMReport1.prepare();
            savePdf(form.RMReport1, localPath(savefile));
        }
        status = QStringLiteral("005");
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        status += QStringLiteral(":") + message;
        window_.showMessage(status + QStringLiteral("：") + message, text::FailureCaption);
    }
    if (hidden)
        window_.showMainWindow();
    if (setup_.journal && !outcome.templateFile.isEmpty()) { // it reached "003"
        outcome.status = status;
        outcome.engine = &form.RMReport1;
        setup_.journal(outcome);
    }
}

void PrintCommand::run(const bridge::JsonCommand& command)
{
    const QString completion = command.str("事件_打印结束");
    const QString status = ExecutePrintCommand(command);
    // A failure status quotes the template or the data: it enters the script as literal content.
    if (!completion.isEmpty())
        command.page().runPageScript(bridge::replaceAll(completion, bridge::Page::Placeholder,
                                                        bridge::escapeForScript(status)));
}

} // namespace posshell::print
