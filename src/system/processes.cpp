#include "system/processes.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "platform/child_processes.h"
#include "platform/windows_paths.h"
#include "system/program_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace posshell::system {
namespace {

const QString Caption = QStringLiteral("系统提示");

// An integer field: decimal, 0 when absent or not a number.
int intField(const bridge::ConsoleMessage& msg, const QString& key)
{
    bool ok = false;
    const int v = msg.field(key).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

ProcessCommands::ProcessCommands(bridge::Page& page, ProgramWindow* window, QString programFolder)
    : page_(page), window_(window), programFolder_(std::move(programFolder))
{}

void ProcessCommands::bind(bridge::ConsoleChannel& console)
{
    namespace cmd = bridge::cmd;
    const auto on = [&](const QString& name,
                        void (ProcessCommands::*handler)(const bridge::ConsoleMessage&)) {
        console.bind(name,
                     [this, handler](const bridge::ConsoleMessage& m) { (this->*handler)(m); });
    };
    on(cmd::Cmd, &ProcessCommands::cmd);
    on(cmd::Exec, &ProcessCommands::exec);
    on(cmd::AppInCreate, &ProcessCommands::appInCreate);
    on(cmd::AppInHandGet, &ProcessCommands::appInHandGet);
    on(cmd::AppInWinSizeSet, &ProcessCommands::appInWinSizeSet);
    on(cmd::AppInWinMaxSet, &ProcessCommands::appInWinMaxSet);
    console.bind(cmd::AppInClose, [this](const bridge::ConsoleMessage&) { closeEmbeddedWindow(); });
    on(cmd::AppTerminate, &ProcessCommands::appTerminate);
    on(cmd::AppMutex, &ProcessCommands::appMutex);
    on(cmd::Chdir, &ProcessCommands::chdir);
}

QString ProcessCommands::normaliseOutput(const QByteArray& output)
{
    QByteArray bytes = output;
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromLocal8Bit(bytes);
    QString joined;
    joined.reserve(text.size() + text.size() / 8);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u'\r' && text.at(end) != u'\n')
            ++end;
        joined += QStringView(text).mid(start, end - start);
        joined += QStringLiteral("\r\n");
        if (end < text.size() && text.at(end) == u'\r' && end + 1 < text.size() &&
            text.at(end + 1) == u'\n')
            ++end;
        start = end + 1;
    }
    return bridge::backslashEscaped(joined);
}

void ProcessCommands::cmd(const bridge::ConsoleMessage& msg)
{
    QString value = bridge::answer::Failed;
    const QStringList argv = bridge::splitCommandLine(msg.field(QStringLiteral("command_line")));
    if (!argv.isEmpty()) {
        // The wait keeps the window painting; browser events stay queued until the answer.
        const platform::CaptureResult run =
            platform::runAndCapture(argv, [this] { page_.processPendingEvents(); });
        if (run.started)
            value = normaliseOutput(run.output);
        else
            qWarning().noquote() << "cmd: cannot start" << argv.front() << ":" << run.error;
    }
    page_.deliver(msg.returnTemplate(), value, msg.variable());
}

void ProcessCommands::exec(const bridge::ConsoleMessage& msg)
{
    // X11 hands no show state to a new program: a program with a window shows it as it
    // chooses. "SW_HIDE" (used for programs that should run unseen) starts it without the
    // shell's terminal: its input and output go to /dev/null.
    const QString show = msg.field(QStringLiteral("command_show"));
    std::optional<platform::ChildOutput> output;
    if (show.isEmpty() || show == u"SW_Normal" || show == u"SW_SHOW")
        output = platform::ChildOutput::Inherit;
    else if (show == u"SW_HIDE")
        output = platform::ChildOutput::Discard;
    const QStringList argv = bridge::splitCommandLine(msg.field(QStringLiteral("command_line")));
    if (output && !argv.isEmpty()) {
        QString error;
        if (!platform::startDetached(argv, *output, &error))
            qWarning().noquote() << "exec: cannot start" << argv.front() << ":" << error;
    }
    page_.deliver(msg.returnTemplate(), bridge::answer::Ok, msg.variable());
}

platform::x11::Display* ProcessCommands::display() const
{
    if (!window_ || window_->nativeWindow() == 0)
        return nullptr;
    return platform::x11::Display::instance();
}

void ProcessCommands::appInCreate(const bridge::ConsoleMessage& msg)
{
    if (embeddedWindow_ != 0) {
        page_.deliver(msg.returnTemplate(), bridge::answer::Failed, msg.variable());
        return;
    }
    const QString appPath = msg.field(QStringLiteral("AppPath"));
    if (appPath.isEmpty()) {
        if (!msg.returnTemplate().isEmpty())
            msg.answer(bridge::answer::Nothing);
        return;
    }
    bool embedded = false;
    const QStringList argv = bridge::splitCommandLine(appPath);
    platform::x11::Display* x = display();
    QString error;
    const pid_t pid = x && !argv.isEmpty()
                          ? platform::startDetached(argv, platform::ChildOutput::Inherit, &error)
                          : 0;
    if (pid > 0) {
        // "Ready for input" is the program's first shown window; painting goes on meanwhile.
        QElapsedTimer waited;
        waited.start();
        while (!x->findProcessWindow(pid, true) && waited.elapsed() < FirstWindowWaitMs) {
            page_.processPendingEvents();
            QThread::msleep(20);
        }
        embeddedProcess_ = pid;
        embeddedWindow_ = x->findProcessWindow(pid);
        if (embeddedWindow_ != 0) {
            const QRect area = window_->browserArea();
            const QPoint at = x->geometry(embeddedWindow_).value_or(QRect()).topLeft();
            x->embed(embeddedWindow_, window_->nativeWindow(), area.x() + at.x(),
                     area.y() + at.y());
            embedded = true;
        }
    } else if (x && !argv.isEmpty()) {
        qWarning().noquote() << "AppIn_Create: cannot start" << argv.front() << ":" << error;
    }
    if (!msg.returnTemplate().isEmpty())
        msg.answer(embedded ? QString::number(embeddedWindow_) : bridge::answer::Nothing);
}

void ProcessCommands::appInHandGet(const bridge::ConsoleMessage& msg)
{
    platform::x11::Display* x = display();
    platform::x11::WindowId found = x ? x->findProcessWindow(embeddedProcess_) : 0;
    // The window embedded here is no longer a top-level window; it is still the process's
    // window, and forgetting it would leave it open for good.
    if (found == 0 && x && embeddedWindow_ != 0 && x->exists(embeddedWindow_))
        found = embeddedWindow_;
    embeddedWindow_ = found;
    if (!msg.returnTemplate().isEmpty())
        msg.answer(QString::number(embeddedWindow_));
}

void ProcessCommands::appInWinSizeSet(const bridge::ConsoleMessage& msg)
{
    platform::x11::Display* x = display();
    if (!x || embeddedWindow_ == 0)
        return;
    // cx and cy are read but, as on the Windows tills, the window keeps its size.
    const QRect area = window_->browserArea();
    x->move(embeddedWindow_, area.x() + intField(msg, QStringLiteral("x")),
            area.y() + intField(msg, QStringLiteral("y")));
}

void ProcessCommands::appInWinMaxSet(const bridge::ConsoleMessage&)
{
    platform::x11::Display* x = display();
    if (!x || embeddedWindow_ == 0)
        return;
    x->setGeometry(embeddedWindow_, window_->browserArea());
}

void ProcessCommands::closeEmbeddedWindow()
{
    if (embeddedWindow_ == 0)
        return;
    if (platform::x11::Display* x = display())
        x->requestClose(embeddedWindow_);
    embeddedWindow_ = 0;
}

void ProcessCommands::appTerminate(const bridge::ConsoleMessage&)
{
    if (window_)
        window_->quitApplication();
    else
        QCoreApplication::quit();
}

void ProcessCommands::appMutex(const bridge::ConsoleMessage& msg)
{
    const QString name = msg.field(QStringLiteral("Mutex_Id"));
    if (name.isEmpty())
        return;
    switch (mutexes_.claim(name)) {
    case platform::NamedMutexes::Claim::Created:
        return;
    case platform::NamedMutexes::Claim::Failed:
        qWarning().noquote() << "APP_Mutex: cannot open"
                             << platform::NamedMutexes::lockFilePath(name);
        return;
    case platform::NamedMutexes::Claim::Existed:
        break;
    }
    if (!msg.returnTemplate().isEmpty())
        msg.answer(bridge::answer::Ok);
    const QString tip = msg.field(QStringLiteral("Tip"));
    if (!tip.isEmpty() && window_)
        window_->showError(tip, Caption);
}

QString ProcessCommands::localPath(const QString& pagePath) const
{
    return platform::mapPagePath(pagePath);
}

void ProcessCommands::chdir(const bridge::ConsoleMessage& msg)
{
    const QString dir = msg.field(QStringLiteral("dir"));
    QString failure;
    try {
        const QString target = dir.isEmpty() ? programFolder_ + u'/' : localPath(dir);
        const QByteArray name = QFile::encodeName(target);
        if (::chdir(name.constData()) != 0)
            failure = QString::fromLocal8Bit(std::strerror(errno));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    page_.deliver(msg.returnTemplate(), QDir::currentPath(), msg.variable());
    if (!failure.isEmpty()) {
        throw bridge::CommandError(QStringLiteral("无法进入文件夹 \"") + dir +
                                   QStringLiteral("\": ") + failure);
    }
}

} // namespace posshell::system
