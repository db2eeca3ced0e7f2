#include "system/processes.h"
#include "system/names.h"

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
#include <algorithm>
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

ProcessCommands::ProcessCommands(bridge::Page& page, ProgramWindow* window, QString programFolder,
                                 qint64 outputLimit)
    : page_(page), window_(window), programFolder_(std::move(programFolder)),
      outputLimit_(outputLimit)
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

QString ProcessCommands::normaliseOutput(const QByteArray& output, qint64 cutAt)
{
    const QString text = QString::fromLocal8Bit(output);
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
    if (cutAt >= 0)
        joined += QStringLiteral("[输出已截断：超过 %1 字节]\r\n").arg(cutAt);
    // The page reads the text with JSON.parse, where a raw NUL is not allowed.
    return bridge::backslashEscaped(joined).replace(QChar(u'\0'), QStringLiteral("\\u0000"));
}

void ProcessCommands::cmd(const bridge::ConsoleMessage& msg)
{
    QString value = bridge::answer::Failed;
    const QStringList argv = bridge::splitCommandLine(msg.field(field::CommandLine));
    if (!argv.isEmpty()) {
        // The wait keeps the window painting; browser events stay queued until the answer.
        const platform::CaptureResult run = platform::runAndCapture(
            argv, [this] { page_.processPendingEvents(); }, outputLimit_);
        if (run.cut)
            qWarning().noquote() << "cmd:" << argv.front() << "printed more than" << outputLimit_
                                 << "bytes; the rest was dropped";
        if (run.started)
            value = normaliseOutput(run.output, run.cut ? outputLimit_ : -1);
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
    const QString show = msg.field(field::CommandShow);
    std::optional<platform::ChildOutput> output;
    if (show.isEmpty() || show == u"SW_Normal" || show == u"SW_SHOW")
        output = platform::ChildOutput::Inherit;
    else if (show == u"SW_HIDE")
        output = platform::ChildOutput::Discard;
    const QStringList argv = bridge::splitCommandLine(msg.field(field::CommandLine));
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
    platform::x11::Display* x = display();
    // A program that closed its window by itself leaves nothing to answer "-1" for.
    if (embeddedWindow_ != 0 && x && !x->exists(embeddedWindow_))
        embeddedWindow_ = 0;
    if (embeddedWindow_ != 0) {
        page_.deliver(msg.returnTemplate(), bridge::answer::Failed, msg.variable());
        return;
    }
    const QString appPath = msg.field(field::AppPath);
    if (appPath.isEmpty()) {
        if (!msg.returnTemplate().isEmpty())
            msg.answer(bridge::answer::Nothing);
        return;
    }
    bool embedded = false;
    const QStringList argv = bridge::splitCommandLine(appPath);
    QString error;
    const pid_t pid = x && !argv.isEmpty()
                          ? platform::startDetached(argv, platform::ChildOutput::Inherit, &error)
                          : 0;
    if (pid > 0) {
        // "Ready for input" is the program's first shown window; painting goes on meanwhile.
        QElapsedTimer waited;
        waited.start();
        waitFor([&] { return x->findProcessWindow(pid, true) != 0; }, FirstWindowWaitMs);
        embeddedProcess_ = pid;
        platform::x11::WindowId window = x->findProcessWindow(pid, true);
        // A program that shows no window: its hidden one is embedded, and stays hidden.
        const bool hidden = window == 0;
        if (hidden)
            window = x->findProcessWindow(pid);
        embedded = window != 0 && embedWindow(*x, window, hidden, waited, FirstWindowWaitMs);
        embeddedWindow_ = embedded ? window : 0;
        if (window != 0 && !embedded)
            qWarning().noquote() << "AppIn_Create: the window of" << argv.front()
                                 << "could not be taken from the window manager";
    } else if (x && !argv.isEmpty()) {
        qWarning().noquote() << "AppIn_Create: cannot start" << argv.front() << ":" << error;
    }
    if (!msg.returnTemplate().isEmpty())
        msg.answer(embedded ? QString::number(embeddedWindow_) : bridge::answer::Nothing);
}

bool ProcessCommands::waitFor(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= timeoutMs)
            return done();
        page_.processPendingEvents();
        QThread::msleep(10);
    }
    return true;
}

bool ProcessCommands::embedWindow(platform::x11::Display& x, platform::x11::WindowId window,
                                  bool hidden, const QElapsedTimer& waited, qint64 deadlineMs)
{
    const platform::x11::WindowId parent = window_->nativeWindow();
    const auto left = [&] { return std::max<qint64>(0, deadlineMs - waited.elapsed()); };
    // A window manager that has not let go yet reparents the window back to the root after it
    // was taken (it handles the unmap late): each try waits for the release, then for the X
    // server to show the window where it was put, and for it to stay there.
    do {
        if (!x.exists(window))
            return false;
        if (!x.isReleased(window)) {
            x.withdraw(window);
            waitFor([&] { return x.isReleased(window) || !x.exists(window); },
                    std::min<qint64>(left(), 2000));
        }
        const QRect area = window_->browserArea();
        const QPoint at = x.geometry(window).value_or(QRect()).topLeft();
        x.embed(window, parent, area.x() + at.x(), area.y() + at.y(), hidden);
        const auto inPlace = [&] { return x.isEmbedded(window, parent, hidden); };
        if (waitFor(inPlace, std::min<qint64>(left(), 1000)) &&
            !waitFor([&] { return !inPlace(); }, std::min<qint64>(left(), 200)))
            return true;
    } while (left() > 0);
    return false;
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
    x->move(embeddedWindow_, area.x() + intField(msg, field::X),
            area.y() + intField(msg, field::Y));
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
    // Not quit(): that closes every window first, which would run the close handling.
    if (window_)
        window_->quitApplication();
    else
        QCoreApplication::exit(0);
}

void ProcessCommands::appMutex(const bridge::ConsoleMessage& msg)
{
    const QString name = msg.field(field::MutexId);
    if (name.isEmpty())
        return;
    switch (mutexes_.claim(name)) {
    case platform::NamedMutexes::Claim::Created:
        return;
    case platform::NamedMutexes::Claim::Failed:
        qWarning().noquote() << "APP_Mutex: cannot open" << platform::NamedMutexes::lockFilePath();
        return;
    case platform::NamedMutexes::Claim::Existed:
        break;
    }
    if (!msg.returnTemplate().isEmpty())
        msg.answer(bridge::answer::Ok);
    const QString tip = msg.field(field::Tip);
    if (!tip.isEmpty() && window_)
        window_->showError(tip, Caption);
}

QString ProcessCommands::localPath(const QString& pagePath) const
{
    return platform::mapPagePath(pagePath);
}

void ProcessCommands::chdir(const bridge::ConsoleMessage& msg)
{
    const QString dir = msg.field(field::Dir);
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
