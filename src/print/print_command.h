#pragma once
// The print command "打印": refreshes the named template by digest, binds the page's data to it
// and previews, prints, saves or exports the report, recording how far it got in PrintStatus.
// Main thread only; the preview, the message boxes and the template download wait modally
// inside the command.

#include "bridge/dialog_channel.h"
#include "bridge/host.h"
#include "report/engine.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

namespace posshell::print {

// What the print command needs of the main window. Implemented by the application over TForm1;
// tests implement it with a recorder. Boxes come from the host.
class PrintWindow : public bridge::Host {
public:
    // The main window goes away while the preview or the designer is open, and comes back.
    virtual void hideMainWindow() = 0;
    virtual void showMainWindow() = 0;
    // The main window as a widget, for windows of the cashier's own (the reprint window and
    // its hot key); null where there is none.
    virtual QWidget* mainWidget() { return nullptr; }
};

// What one command that reached "003" did, for the print journal.
struct PrintOutcome {
    QDateTime startedAt;
    QString templateName; // mb_file
    QString folder;       // FileID
    QString templateFile;
    QString operation;
    int copies = 1;
    QString status;                       // the final PrintStatus
    std::vector<report::PrintedJob> jobs; // one per copy that reached a printer
    const report::ReportEngine* engine = nullptr; // its pages, when prepared
};

// Where the command's outputs go and how it reaches templates; the module fills it from the
// environment, tests point it at their own folders and servers.
struct PrintSetup {
    QString programFolder; // templates live in <programFolder>/Report/<FileID>
    // Runs the template update window for one download (address, target, the digest the new
    // template must have). Never throws.
    std::function<void(const QString& address, const QString& target, const QString& md5)>
        downloadTemplate;
    // Opens the modal preview of the loaded report; the default is the engine's preview.
    std::function<void(class TForm_RM& form)> preview;
    // Opens the modal report designer on the loaded template (file: its path) for "设计" and
    // "调试"; empty when this build has no designer, and those operations then fail.
    std::function<void(class TForm_RM& form, const QString& file)> design;
    // Copies above this are refused: a runaway number must not tie the till up for hours.
    int maxCopies = 999;
    // Told about every command that reached "003", as it ends; never throws.
    std::function<void(const PrintOutcome&)> journal;
    // "打印" ends when CUPS reports each job printed, or failed with the printer's reasons
    // (out of paper...), or after this long (pos.ini [打印] job_timeout, seconds).
    int jobTimeoutMs = 20000;
};

// Texts of the system's messages.
namespace text {
inline const QString Caption = QStringLiteral("系统提示");
inline const QString BodyCaption = QStringLiteral("模板内容");
inline const QString FailureCaption = QStringLiteral("打印失败");
inline const QString NoTemplate = QStringLiteral("对不起，您的系统没有可用的模板，请先下载模板！");
} // namespace text

// The command; each job has a PrintStatus of its own (see the file comment).
class PrintCommand {
public:
    PrintCommand(PrintWindow& window, PrintSetup setup);

    // ExecutePrintCommand. Throws bridge::MemberTypeError when a member read in step 3 is not a
    // JSON string (the dispatcher then ends the command silently); every other failure ends in
    // PrintStatus "<code>:<message>" and the "打印失败" box. Returns this job's PrintStatus.
    QString ExecutePrintCommand(const bridge::JsonCommand& command);

    // The dispatcher's "打印" branch: reads "事件_打印结束", runs the command, then runs the
    // completion script with every "[val]" replaced by PrintStatus, escaped as the content of a
    // script literal (bridge::escapeForScript), in the page.
    void run(const bridge::JsonCommand& command);

    // The PrintStatus of the last job that ended: "000".."005", or a code, ":" and a message;
    // empty before the first.
    const QString& PrintStatus() const { return lastStatus_; }

    // <programFolder>/Report/<FileID>, no separator at the end.
    QString templateDir(const QString& fileId) const;

private:
    // One job; status is its PrintStatus, written as it goes.
    void runJob(const bridge::JsonCommand& command, QString& status);
    // Its steps: the members; the box naming the first required one missing (false then); the
    // template refreshed by digest when it is missing or stale (its path); the operation
    // (hidden: the main window went away for it); the saved or exported file.
    struct JobRequest;
    static JobRequest readRequest(const bridge::JsonCommand& command);
    bool requireMembers(const JobRequest& job);
    QString refreshTemplate(const JobRequest& job, const QString& dir);
    void runOperation(const JobRequest& job, class TForm_RM& form,
                      const report::PrintSettings& settings, int copies,
                      const QString& templateFile, bool& hidden);
    void writeOutputs(const JobRequest& job, class TForm_RM& form);

    PrintWindow& window_;
    PrintSetup setup_;
    QString lastStatus_;
};

// A name that may be joined to a folder: not empty, none of "\", "/", ":" or "..".
bool isPlainName(const QString& name);

// The one place where a path given by the page becomes a path of this system.
QString localPath(const QString& pagePath);

// Copies from the JSON member, a number or a text holding one: absent 0, rounded to the nearest
// integer with halves to even, then raised to at least 1. Throws report::ReportError when it is
// anything else (null included) or above max.
int copiesFrom(const nlohmann::ordered_json& command, int max);

} // namespace posshell::print
