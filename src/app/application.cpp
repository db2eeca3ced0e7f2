#include "app/application.h"

#include "app/config.h"
#include "app/form1.h"
#include "app/instance.h"
#include "platform/heap_trim.h"
#include "platform/translations.h"
#include "app/last_page.h"
#include "app/modules.h"
#include "app/stall_meter.h"
#include "app/trusted_origins.h"
#include "app/webpage.h"

#include "print/form_rm.h"
#include "print/moban.h"
#include "report/designer/designer.h"

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace posshell::app {
namespace {

// The start-up timeline: each step's time since the process began, at debug level
// (QT_LOGGING_RULES="posshell.startup.debug=true"), to see where a till waits before its page.
Q_LOGGING_CATEGORY(startupLog, "posshell.startup", QtInfoMsg)

class StartupTimeline {
public:
    StartupTimeline()
    {
        clock_.start();
        // The loader's work (Qt and the browser's libraries) comes before main: the origin is
        // the process's start as the kernel counts it, in clock ticks since boot.
        QFile stat(QStringLiteral("/proc/self/stat"));
        timespec now{};
        if (stat.open(QIODevice::ReadOnly) && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 19) // starttime is the 22nd field, the 20th after the name
                beforeMainMs_ = now.tv_sec * 1e3 + now.tv_nsec / 1e6 -
                                fields[19].toDouble() * 1e3 / sysconf(_SC_CLK_TCK);
        }
    }
    void step(const char* what) const
    {
        qCDebug(startupLog, "%8.1f ms  %s", beforeMainMs_ + clock_.nsecsElapsed() / 1e6, what);
    }

private:
    QElapsedTimer clock_;
    double beforeMainMs_ = 0;
};

const char* const Usage =
    "Usage: posshell [page arguments...]\n"
    "       posshell --design FILE.rmf [DATA.json]\n"
    "       posshell --help | --version\n"
    "\n"
    "Hosts the cashier page named by url in section [系统设置] of pos.ini in the program folder\n"
    "(POSSHELL_HOME, else the folder of this program). Any other arguments are kept for the\n"
    "page, which reads them with the pos_run:// query.\n"
    "Installed, /usr/bin/posshell --supervise keeps the shell running: it restarts it when it\n"
    "dies (see man posshell).\n"
    "--design opens the report designer on a template without the cashier page; DATA.json, an\n"
    "object like the data a page prints with, feeds its data tree and preview.\n"
    "\n"
    "Environment:\n"
    "  POSSHELL_HOME        the program folder: pos.ini, cache/, Report/, tmp_code/, drive_x/\n"
    "                       (the installed launcher sets /var/lib/posshell)\n"
    "  POSSHELL_STATE_DIR   the user folder: qv.ini, the page's stored data, last_page\n"
    "  XDG_STATE_HOME       the user folder is $XDG_STATE_HOME/posshell when POSSHELL_STATE_DIR\n"
    "                       is unset (default ~/.local/state/posshell)\n"
    "  POSSHELL_REGISTRY    the registry store (default /var/lib/posshell/registry.db when\n"
    "                       that folder exists and is writable, else\n"
    "                       ~/.local/share/posshell/registry.db)\n"
    "  QTWEBENGINE_DISABLE_SANDBOX=1  run the browser without its sandbox (needed as root)\n"
    "  QTWEBENGINE_CHROMIUM_FLAGS     further browser switches\n"
    "  DISPLAY, QT_QPA_PLATFORM       the X display (the shell runs on X11 or XWayland)\n"
    "  XDG_RUNTIME_DIR      where named mutexes live\n"
    "\n"
    "Files:\n"
    "  <program folder>/pos.ini  settings, section [系统设置]: url, full_screen, 调试模式,\n"
    "                            trusted_origins, web_security, command_server..., [drives]\n"
    "  <user folder>/qv.ini      the terminal number\n"
    "  <user folder>/last_page   the page reopened after the shell died\n"
    "  <user folder>/print_journal.db  every print job with its document, for reprints\n"
    "                            (pos.ini [打印记录]: 保留天数, 容量MB, 热键)\n";

bool sandboxDisabled(int argc, char** argv)
{
    const char* env = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (env && std::strcmp(env, "0") != 0 && *env)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sandbox") == 0)
            return true;
    }
    return false;
}

// The X display the windows need; false (said on stderr) when there is none.
bool chooseDisplay()
{
    // Window embedding, window lookup and window messages are X11 facilities: under Wayland the
    // shell runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fputs("posshell: no X display (DISPLAY is not set). Start it inside an X session, "
                       "or use scripts/run.sh, which starts Xvfb.\n",
                       stderr);
            return false;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    return true;
}

// The report designer alone, over a print form's engine: its functions, and the sample data
// when given.
int design(int argc, char** argv)
{
    if (!chooseDisplay())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("posshell"));
    platform::installTranslations();
    const QString file = QString::fromLocal8Bit(argv[2]);
    print::TForm_RM form;
    if (argc == 4) {
        QFile data(QString::fromLocal8Bit(argv[3]));
        if (!data.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "posshell: cannot read %s: %s\n", argv[3],
                         data.errorString().toLocal8Bit().constData());
            return 1;
        }
        try {
            form.Create_userData(
                1, {QString(), QString::fromUtf8(data.readAll()), QStringLiteral("JSON")});
        } catch (const report::ReportError& e) {
            std::fprintf(stderr, "posshell: %s: %s\n", argv[3], e.what());
            return 1;
        }
    }
    report::designer::runDesigner(form.RMReport1, QFileInfo::exists(file) ? file : QString(), {});
    return 0;
}

// SIGTERM (the session or the system ending, "systemctl stop"), SIGHUP and SIGINT end the shell in
// order, like a close that ends the application: every event loop is left, also a command's
// nested one, the modules shut down, and the exit status is 0. The handler only writes to a
// socket the main thread watches.
class QuitOnSignals {
public:
    explicit QuitOnSignals(bridge::EventQueue& commands)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            return;
        writeFd_ = fds_[0];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &commands] {
            char c = 0;
            [[maybe_unused]] ssize_t n = ::read(fds_[1], &c, 1);
            qInfo() << "ended by signal - a normal end";
            commands.close();
            // exit, not quit: no window is asked to close (the close handling could refuse, or
            // end every copy of the shell).
            QCoreApplication::exit(0);
        });
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            const char c = 1;
            [[maybe_unused]] ssize_t n = ::write(writeFd_, &c, 1);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGHUP, SIGINT})
            ::sigaction(s, &sa, nullptr);
    }
    ~QuitOnSignals()
    {
        for (int s : {SIGTERM, SIGHUP, SIGINT})
            ::signal(s, SIG_DFL);
        notifier_.reset();
        if (writeFd_ >= 0) {
            ::close(fds_[0]);
            ::close(fds_[1]);
            writeFd_ = -1;
        }
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    static inline int writeFd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

QString secondCopyText(long long otherProcess)
{
    return otherProcess > 0
               ? QCoreApplication::translate("TForm1", "posshell runs already for this user "
                                                       "(process %1): this is a second copy.")
                     .arg(otherProcess)
               : QCoreApplication::translate("TForm1", "posshell runs already for this user: "
                                                       "this is a second copy.");
}

// The user folder holds the terminal number and the page's stored data: made for the user
// alone (a folder that exists already keeps its permissions).
void makeUserFolder(const QString& folder)
{
    if (QDir(folder).exists())
        return;
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    else
        qWarning().noquote() << "cannot create the user folder" << folder;
}

// --help, --version and --design, and the checks before any window: the exit status when the
// process ends here, nothing when the shell starts.
std::optional<int> endsBeforeStart(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("posshell %s (page version %s)\n", POSSHELL_BUILD_VERSION,
                    ProgramVersion.toUtf8().constData());
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--design") == 0)
        return design(argc, argv);
    if (geteuid() == 0 && !sandboxDisabled(argc, argv)) {
        std::fputs("posshell: running as root, where Chromium's sandbox cannot work, so the "
                   "browser would refuse to start.\nRun posshell as an ordinary user, or set "
                   "QTWEBENGINE_DISABLE_SANDBOX=1 to run the browser without its sandbox.\n",
                   stderr);
        return 1;
    }
    if (!chooseDisplay())
        return 1;
    return std::nullopt;
}

// The page is trusted code of the shop: it reaches other origins and file URLs, unless pos.ini
// turns the same-origin rule back on. The browser reads the flags when the first profile is made.
void setBrowserFlags(const Config& config)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags.replace("--disable-web-security", "");
    if (!config.webSecurity)
        flags += " --disable-web-security";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.simplified());
    qInfo().noquote() << "same-origin rule" << (config.webSecurity ? "on" : "off");
}

// The cache is set before any page exists; cookies that carry no expiry date are kept in memory
// only.
void setUpProfile(QWebEngineProfile& profile, const Config& config)
{
    profile.setCachePath(config.cachePath);
    profile.setPersistentStoragePath(config.cookiePath);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
}

// A shell that died comes back on the page it was on, if that page may still command it. The
// user folder's last_page belongs to the first shell on it: a second copy neither reopens it nor
// records or removes it.
void resumeLastPage(Config& config, const InstanceLock& instance, const LastPage& lastPage)
{
    const QString last = instance.first() ? lastPage.leftByAbnormalExit() : QString();
    if (last.isEmpty())
        return;
    const platform::IniFile pos(config.posIniPath);
    if (TrustedOrigins::fromIni(config.pageAddress, pos).isTrusted(QUrl(last))) {
        qInfo().noquote() << "the shell did not end normally last time; reopening" << last;
        config.resumeAddress = last;
    } else {
        qInfo().noquote() << "the shell did not end normally last time; its page" << last
                          << "is not of a trusted origin now and is not reopened";
    }
}

// The main window with its modules, from showing it to the end of the event loop.
int runWindow(const Config& config, QWebEngineProfile& profile, const InstanceLock& instance,
              LastPage& lastPage, const StartupTimeline& timeline)
{
    TForm1 form(config, &profile);
    timeline.step("main window made");
    ModuleSet modules(form);
    timeline.step("modules made");
    // Only addresses of documents judged trusted: the address bar is the page's to rewrite.
    if (instance.first()) {
        QObject::connect(&form, &TForm1::trustedTopAddress, &form, [&lastPage](const QString& url) {
            lastPage.record(QUrl(url).toString(QUrl::FullyEncoded));
        });
    } else {
        form.setCoverNote(secondCopyText(instance.otherProcess()));
    }
    QuitOnSignals quitOnSignals(form.commands());
    const StallMeter stallMeter;
    const platform::HeapTrimmer heapTrimmer;
    if (config.fullScreen)
        form.showFullScreen();
    else
        form.show();
    timeline.step("main window shown");
    QObject::connect(
        form.browserPage(), &QWebEnginePage::loadFinished, &form,
        [&timeline] { timeline.step("first page loaded"); }, Qt::SingleShotConnection);
    form.loadPage();
    timeline.step("page load started");
    return QApplication::exec();
}

} // namespace

int run(int argc, char** argv)
{
    const StartupTimeline timeline;
    timeline.step("main entered");
    if (const std::optional<int> code = endsBeforeStart(argc, argv))
        return *code;
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);

    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    print::registerMarketScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("posshell"));
    QApplication::setApplicationDisplayName(ApplicationTitle);
    timeline.step("application made");
    platform::installTranslations();

    Config config = Config::load(commandLine);
    setBrowserFlags(config);
    QDir().mkpath(config.cachePath);
    makeUserFolder(config.userFolder);
    QWebEngineProfile profile(QStringLiteral("posshell"));
    setUpProfile(profile, config);
    timeline.step("browser profile made");

    InstanceLock instance(config.userFolder);
    if (!instance.first())
        qWarning().noquote() << "another posshell runs already on the user folder"
                             << config.userFolder << "(process" << instance.otherProcess()
                             << "); this copy starts beside it and leaves its last_page alone";
    LastPage lastPage(config.userFolder, config.pageAddress);
    resumeLastPage(config, instance, lastPage);

    const int code = runWindow(config, profile, instance, lastPage, timeline);
    if (instance.first())
        lastPage.clear();
    return code;
}

} // namespace posshell::app
