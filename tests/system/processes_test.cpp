// Programs, embedding, mutexes, the current folder and window messages through the console
// channel, against real programs (process_probe) on the X display; the X11 cases skip without
// one.

#include "bridge/event_queue.h"
#include "bridge/textops.h"
#include "platform/named_mutex.h"
#include "platform/x11_windows.h"
#include "program_window.h"
#include "support/recording_page.h"
#include "support/test_environment.h"
#include "support/wait.h"
#include "system/module.h"
#include "system/processes.h"
#include "system/window_messages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>

// Lets googletest print a QString in a failed expectation as quoted text. It sits in Qt's
// namespace so argument-dependent lookup finds it for QString arguments.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace posshell::system {
namespace {

// Path of the probe program. Every test that starts a real program runs it in one of its modes,
// either through "cmd" and "exec" or through "AppIn_Create".
const QString Probe = QStringLiteral(PROCESS_PROBE);

using posshell::test::waitUntil;

// Both conditions must hold. Without a DISPLAY, main selects the offscreen platform, and then the
// X11 cases skip instead of failing.
bool haveX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           platform::x11::Display::instance() != nullptr;
}

// Members are built in declaration order. The page comes before the two channels that take it by
// reference, and the window comes before the module that receives its address.
class ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        console.setErrorReporter([this](const QString& text) { errors << text; });
        window.show();
        env.bind(module, console, dialogs, page);
        // Saves the process-wide current folder, because "chdir" changes it for every later test
        // in the same run.
        home = QDir::currentPath();
    }
    void TearDown() override
    {
        // Closes any probe window a test left embedded, so the next test starts with nothing
        // embedded. It then restores the folder saved in SetUp.
        module.closeEmbeddedWindow();
        QDir::setCurrent(home);
    }

    // Sends one console message (fields joined with CR LF); returns qv_temp_var afterwards.
    QString send(const QStringList& fields)
    {
        // Clearing the recorded scripts first means variable() and lastTemplate() see only the
        // answer to this message.
        page.scripts.clear();
        console.handle(fields.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        return page.variable(QStringLiteral("qv_temp_var"));
    }
    QString cmd(const QString& line)
    {
        // The return template names the page function. The page then runs it with the variable
        // substituted for [val], which gives "got(qv_temp_var)".
        return send({QStringLiteral("cmd=cmd"), QStringLiteral("command_line=") + line,
                     QStringLiteral("return=got([val])")});
    }
    QString file(const QString& name) const { return tmp.filePath(name); }

    QTemporaryDir tmp;
    test::ProgramTestWindow window;
    test::RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module{&window};
    QStringList errors;
    QString home;
};

TEST(OutputNormalisation, LineEndsAndEscapes)
{
    struct Case {
        QByteArray output;
        QString expected;
    } cases[] = {
        {"a\n", QStringLiteral("a\\r\\n")},
        {"a", QStringLiteral("a\\r\\n")},
        {"", QString()},
        {"a\r\nb\rc\n\nd", QStringLiteral("a\\r\\nb\\r\\nc\\r\\n\\r\\nd\\r\\n")},
        {QByteArray("x\0y\n", 4), QStringLiteral("x\\u0000y\\r\\n")},
        {"say \"hi\" C:\\pos\n", QStringLiteral("say \\\"hi\\\" C:\\\\pos\\r\\n")},
        {"\xe6\x94\xb6\xe9\x93\xb6\n", QStringLiteral("收银\\r\\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessCommands::normaliseOutput(c.output), c.expected) << c.output.constData();
    // With a limit of 2, the two-byte output still ends in the cut notice naming that limit.
    EXPECT_EQ(ProcessCommands::normaliseOutput("ab", 2),
              QStringLiteral("ab\\r\\n[输出已截断：超过 2 字节]\\r\\n"));
}

// cmd_output_limit in pos.ini bounds what "cmd" keeps; the answer says where it was cut.
TEST(CmdOutputLimit, PosIniLimitCutsAndSaysSo)
{
    // The limit is read from pos.ini in the environment that bind() hands to the module. No window
    // is needed for "cmd", so the module gets nullptr.
    test::TestEnvironment env;
    env.posIni.writeString(QStringLiteral("系统设置"), ProcessCommands::OutputLimitKey,
                           QStringLiteral("1000"));
    test::RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    Module module{nullptr};
    env.bind(module, console, dialogs, page);
    console.handle(QStringLiteral("cmd=cmd\r\ncommand_line=") + Probe +
                   QStringLiteral(" --print 65536\r\n"));
    // Worked numbers: each probe line is 63 x plus LF, which is 64 bytes. 1000 bytes hold 15 whole
    // lines (960 bytes) and 40 bytes of the 16th line. The limit counts raw bytes, before LF is
    // escaped.
    const QString line = QString(63, u'x') + QStringLiteral("\\r\\n");
    EXPECT_EQ(page.variable(QStringLiteral("qv_temp_var")),
              line.repeated(15) + QString(40, u'x') +
                  QStringLiteral("\\r\\n[输出已截断：超过 1000 字节]\\r\\n"));
}

TEST_F(ProcessesTest, CmdPassesWordsLiterallyWithoutAShell)
{
    // Double spaces inside quotes survive, and "$(touch" stays a plain word. Quoted pieces inside
    // a word join, so a"b c"d gives "ab cd", and a backslash is kept as written.
    const QString value =
        cmd(Probe + QStringLiteral(R"( --args "two  words" $(touch )") +
            file(QStringLiteral("pwned")) + QStringLiteral(R"() a"b c"d back\slash)"));
    // The page's variable holds the output escaped once more than the text.
    EXPECT_EQ(value, QStringLiteral("[two  words]\\r\\n[$(touch]\\r\\n[") +
                         file(QStringLiteral("pwned")) +
                         QStringLiteral(")]\\r\\n[ab cd]\\r\\n[back\\\\slash]\\r\\n"));
    // The file would exist only if a shell had run the command substitution.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("pwned"))));
    EXPECT_EQ(page.lastTemplate(), QStringLiteral("got(qv_temp_var)"));
}

TEST_F(ProcessesTest, CmdCapturesAMegabyteOfBothStreams)
{
    // 1048576 / 64 gives 16384 lines, each 67 characters once escaped. The stderr line comes last
    // because the probe flushes stdout before writing it.
    const QString value = cmd(Probe + QStringLiteral(" --print 1048576"));
    const QString line = QString(63, u'x') + QStringLiteral("\\r\\n");
    EXPECT_EQ(value.size(),
              line.size() * (1048576 / 64) + QStringLiteral("stderr-line\\r\\n").size());
    EXPECT_TRUE(value.startsWith(line));
    EXPECT_TRUE(value.endsWith(line + QStringLiteral("stderr-line\\r\\n")));
}

TEST_F(ProcessesTest, CmdFailuresAnswerMinusOneEvenWithoutReturn)
{
    // The cases are an empty command line, an absolute path that does not exist, and a name not
    // found on PATH. Each answers "-1" although the message has no return field.
    for (const QString& line :
         {QString(), QStringLiteral("/nonexistent/program"), QStringLiteral("no-such-program-x")}) {
        page.scripts.clear();
        console.handle(QStringLiteral("cmd=cmd\r\ncommand_line=") + line + QStringLiteral("\r\n"));
        EXPECT_EQ(page.variable(QStringLiteral("qv_temp_var")), QStringLiteral("-1"))
            << line.toStdString();
    }
}

// The page pumps events while "cmd" waits. On the first pump a browser event is queued. On the
// third pump the flag file appears and the probe's --until loop ends.
TEST_F(ProcessesTest, WaitingForAProgramKeepsPaintingAndLaterBrowserEventsWait)
{
    bridge::EventQueue events;
    QStringList order;
    const QString flag = file(QStringLiteral("flag"));
    page.onPump = [&] {
        // A browser event that arrives while the program runs, then the program's end.
        if (page.pumps == 1)
            events.post([&] { order << QStringLiteral("later event"); });
        if (page.pumps == 3) {
            QFile f(flag);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    };
    events.post([&] {
        order << QStringLiteral("answer ") + cmd(Probe + QStringLiteral(" --until ") + flag);
    });
    // At least three pumps shows that the wait kept processing events, rather than blocking until
    // the program ended.
    EXPECT_GE(page.pumps, 3);
    // The queued event runs only after the answer. Events that arrive during the wait are held
    // until the command finishes.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("answer done\\r\\n"), QStringLiteral("later event")}));
}

TEST_F(ProcessesTest, ExecStartsForEveryKnownShowStateAndAlwaysAnswersOne)
{
    // Index 4, "SW_MAXIMIZE", is the one the tests treat as unknown. Only indexes 0 to 3 are
    // expected to start a program.
    const QStringList states = {QString(), QStringLiteral("SW_Normal"), QStringLiteral("SW_SHOW"),
                                QStringLiteral("SW_HIDE"), QStringLiteral("SW_MAXIMIZE")};
    for (int i = 0; i < states.size(); ++i) {
        const QString value =
            send({QStringLiteral("cmd=exec"),
                  QStringLiteral("command_line=") + Probe + QStringLiteral(" --touch ") +
                      file(QStringLiteral("started%1").arg(i)),
                  QStringLiteral("command_show=") + states[i]});
        EXPECT_EQ(value, QStringLiteral("1")) << states[i].toStdString();
    }
    // A program that cannot start still answers "1": "exec" reports nothing about the launch.
    EXPECT_EQ(send({QStringLiteral("cmd=exec"), QStringLiteral("command_line=no-such-program-x")}),
              QStringLiteral("1"));
    // "exec" does not wait, so each touched file is polled for.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(waitUntil([&] {
            return QFile::exists(file(QStringLiteral("started%1").arg(i)));
        })) << states[i].toStdString();
    }
    // Started after the unknown show state and seen: that one would have been seen by now.
    send({QStringLiteral("cmd=cmd"), QStringLiteral("command_line=") + Probe +
                                         QStringLiteral(" --touch ") +
                                         file(QStringLiteral("sentinel"))});
    // The sentinel "cmd" runs synchronously after every exec. If the fifth program had started,
    // its file would exist by now.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("started4"))));
}

TEST_F(ProcessesTest, EmbedsMovesMaximisesAndClosesAProgramWindow)
{
    if (!haveX11())
        GTEST_SKIP() << "needs an X display";
    platform::x11::Display& x = *platform::x11::Display::instance();
    const QRect area = window.browserArea();
    // The window's layout margins (12, 20) keep the browser area away from the corner, so a window
    // placed at (0,0) would fail here.
    ASSERT_NE(area.topLeft(), QPoint(0, 0));
    const QString hand = QStringLiteral("return=h([val])");

    // With nothing embedded the handle is "0". A failed create without a return field leaves the
    // variable empty, and with one it answers "0".
    EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Hand_Get"), hand}), QStringLiteral("0"));
    EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Create"), QStringLiteral("AppPath=")}), QString());
    EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Create"), QStringLiteral("AppPath="), hand}),
              QStringLiteral("0"));

    for (int round = 0; round < 2; ++round) {
        const QString closed = file(QStringLiteral("closed%1").arg(round));
        const QString id = send(
            {QStringLiteral("cmd=AppIn_Create"),
             QStringLiteral("AppPath=") + Probe + QStringLiteral(" --window ") + closed, hand});
        // The answer is the embedded X window id, in decimal.
        const auto wid = static_cast<platform::x11::WindowId>(id.toUInt());
        ASSERT_NE(wid, 0u) << id.toStdString();
        // Embedding reparents the probe's window into the main window. It sits at the browser
        // area's top-left at its own 160x120 size.
        EXPECT_EQ(x.parentOf(wid), window.nativeWindow());
        EXPECT_EQ(x.geometry(wid), QRect(area.topLeft(), QSize(160, 120)));

        // A second program cannot be embedded while one is; "-1" goes also without return.
        EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Create"), QStringLiteral("AppPath=") + Probe +
                                                                QStringLiteral(" --touch ") +
                                                                file(QStringLiteral("second"))}),
                  QStringLiteral("-1"));

        // x and y move the window relative to the browser area. cx and cy are sent but the size
        // stays 160x120.
        send({QStringLiteral("cmd=AppIn_WinSize_Set"), QStringLiteral("x=30"),
              QStringLiteral("y=40"), QStringLiteral("cx=5"), QStringLiteral("cy=7")});
        EXPECT_EQ(x.geometry(wid), QRect(area.topLeft() + QPoint(30, 40), QSize(160, 120)));
        // An unparsable x puts the window back at the area's top-left.
        send({QStringLiteral("cmd=AppIn_WinSize_Set"), QStringLiteral("x=abc")});
        EXPECT_EQ(x.geometry(wid), QRect(area.topLeft(), QSize(160, 120)));
        send({QStringLiteral("cmd=AppIn_WinMax_Set")});
        // Maximising fills exactly the browser area.
        EXPECT_EQ(x.geometry(wid), area);
        EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Hand_Get"), hand}), id);

        // The first round closes through the command, the second as the default close does.
        if (round == 0)
            send({QStringLiteral("cmd=AppIn_Close")});
        else
            module.closeEmbeddedWindow();
        // The probe writes this file only when it gets WM_DELETE_WINDOW, so its existence shows
        // the close went through the window protocol.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(closed); }));
    }
    // The refused second create never launched its program, so its touch file is absent.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("second"))));
    // Nothing embedded now: moving does nothing, and a program that cannot start embeds nothing.
    send({QStringLiteral("cmd=AppIn_WinMax_Set")});
    // A program that cannot start answers the handle "0" rather than "-1".
    EXPECT_EQ(send({QStringLiteral("cmd=AppIn_Create"), QStringLiteral("AppPath=no-such-program-x"),
                    hand}),
              QStringLiteral("0"));
}

TEST_F(ProcessesTest, MutexIsHeldAcrossProcessesAndAgainstASecondClaim)
{
    // The pid keeps the name apart from other runs. The backslash, slash, colon and star check
    // that such characters are accepted in a name.
    const QString name = QStringLiteral("posshell test mutex %1 \\/:*").arg(::getpid());
    const QString mine = QStringLiteral("return=m([val])");
    // A first claim answers with an empty value and runs no script.
    EXPECT_EQ(send({QStringLiteral("cmd=APP_Mutex"), QStringLiteral("Mutex_Id=") + name, mine}),
              QString());
    EXPECT_TRUE(page.scripts.isEmpty());
    EXPECT_TRUE(
        send({QStringLiteral("cmd=APP_Mutex"), QStringLiteral("Mutex_Id="), mine}).isEmpty());

    // The same shell again: another holder exists (itself), the tip is shown.
    EXPECT_EQ(send({QStringLiteral("cmd=APP_Mutex"), QStringLiteral("Mutex_Id=") + name, mine,
                    QStringLiteral("Tip=已经在运行")}),
              QStringLiteral("1"));
    // The tip is shown as an error box, which the window records as caption|text.
    EXPECT_EQ(window.errors, QStringList{QStringLiteral("系统提示|已经在运行")});

    // Another process sees the holder, and a name it claims is free again once it ends.
    if (!haveX11())
        GTEST_SKIP() << "the second shell needs an X display";
    QProcess other;
    // The second shell is a separate process with its own module. It reads console messages on
    // stdin, with "|" standing for CR LF.
    other.start(Probe, {QStringLiteral("--shell")});
    ASSERT_TRUE(other.waitForStarted());
    QByteArray out;
    const auto waitFor = [&](const QByteArray& text) {
        return waitUntil([&] {
            out += other.readAllStandardOutput();
            return out.contains(text);
        });
    };
    // "ready" is printed only after the module is bound, so writes sent earlier could reach a
    // shell not yet set up.
    ASSERT_TRUE(waitFor("ready\n"));
    const QString theirs = name + QStringLiteral(" other");
    other.write(("cmd=APP_Mutex|Mutex_Id=" + name + "|return=m([val])\n").toUtf8());
    other.write(("cmd=APP_Mutex|Mutex_Id=" + theirs + "|return=m([val])\n").toUtf8());
    ASSERT_TRUE(waitFor("handled\nhandled\n"));
    // Only the name this test holds answers "1" in the other process. The new name answers without
    // it.
    EXPECT_EQ(out.count("qv_temp_var+=\"1\";"), 1) << out.constData();
    // Closing stdin makes the probe's read return 0, which quits its event loop and then calls
    // module.shutdown().
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished());
    platform::NamedMutexes fresh;
    // The other process's name is free again after it exits. This fixture's name is still held by
    // its own module.
    EXPECT_EQ(fresh.claim(theirs), platform::NamedMutexes::Claim::Created);
    EXPECT_EQ(fresh.claim(name), platform::NamedMutexes::Claim::Existed);
}

TEST_F(ProcessesTest, ChdirThenRelativeFileRead)
{
    // The nested folder lets the test check both a backslash-separated relative path and a read
    // relative to it.
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("sub/inner")));
    {
        QFile f(file(QStringLiteral("sub/inner/rel.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("relative content");
    }
    const QString cd = QStringLiteral("cmd=chdir");
    // "chdir" answers the resulting current folder.
    EXPECT_EQ(send({cd, QStringLiteral("dir=") + tmp.path()}), tmp.path());
    // A Windows relative folder, then a file read relative to it.
    EXPECT_EQ(send({cd, QStringLiteral("dir=sub\\inner")}), file(QStringLiteral("sub/inner")));
    EXPECT_EQ(send({QStringLiteral("cmd=读取文件"), QStringLiteral("file=rel.txt"),
                    QStringLiteral("return=r([val])")}),
              QStringLiteral("relative content"));

    // A missing folder: unchanged, delivered, then the error box.
    EXPECT_EQ(send({cd, QStringLiteral("dir=") + file(QStringLiteral("missing"))}),
              file(QStringLiteral("sub/inner")));
    EXPECT_EQ(errors.size(), 1);
    // A UNC-style path is refused the same way and adds a second error.
    EXPECT_EQ(send({cd, QStringLiteral("dir=\\\\host\\share")}), file(QStringLiteral("sub/inner")));
    EXPECT_EQ(errors.size(), 2);
    // No folder: the program folder.
    EXPECT_EQ(send({cd}), QDir(env.env.programFolder).canonicalPath());
}

// A program whose window went away by itself is forgotten: the next "AppIn_Create" embeds
// anew instead of answering "-1". A program that shows no window has its hidden one embedded,
// and it stays hidden.
TEST_F(ProcessesTest, EmbeddingForgetsAGoneWindowAndKeepsAHiddenOneHidden)
{
    if (!haveX11())
        GTEST_SKIP() << "needs an X display";
    platform::x11::Display& x = *platform::x11::Display::instance();
    const QString hand = QStringLiteral("return=h([val])");
    const QString first = send({QStringLiteral("cmd=AppIn_Create"),
                                QStringLiteral("AppPath=") + Probe + QStringLiteral(" --window ") +
                                    file(QStringLiteral("closed1")),
                                hand});
    const auto wid = static_cast<platform::x11::WindowId>(first.toUInt());
    ASSERT_NE(wid, 0u) << first.toStdString();
    // requestClose sends the delete message directly. The probe writes closed1 and exits without
    // the module being told.
    x.requestClose(wid); // the program closes by itself, not through "AppIn_Close"
    // Waits until X no longer knows the window, so the next create sees the old one gone.
    ASSERT_TRUE(waitUntil([&] { return !x.exists(wid); }));

    const QString hidden =
        send({QStringLiteral("cmd=AppIn_Create"),
              QStringLiteral("AppPath=") + Probe + QStringLiteral(" --hidden-window ") +
                  file(QStringLiteral("closed2")),
              hand});
    const auto hid = static_cast<platform::x11::WindowId>(hidden.toUInt());
    ASSERT_NE(hid, 0u) << hidden.toStdString();
    EXPECT_EQ(x.parentOf(hid), window.nativeWindow());
    // The unmapped window is reparented but not made viewable.
    EXPECT_FALSE(x.isViewable(hid));
    send({QStringLiteral("cmd=AppIn_Close")});
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(file(QStringLiteral("closed2"))); }));
}

// Names that X11 and window managers use for their own messages are refused with "0": the hook
// would swallow the window manager's messages to the main window.
TEST(WindowMessageNames, ProtocolNamesAreReserved)
{
    // The cases show names are matched exactly and with case. Lowercase "wm_protocols" and the
    // prefixed "MY_WM_PROTOCOLS" are free, and so is non-ASCII text.
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"WM_PROTOCOLS", true},     {"WM_DELETE_WINDOW", true},   {"WM_CHANGE_STATE", true},
        {"_NET_WM_PING", true},     {"_NET_ACTIVE_WINDOW", true}, {"_XEMBED", true},
        {"XdndDrop", true},         {"_MOTIF_WM_HINTS", true},    {"MANAGER", true},
        {"POS_REFRESH", false},     {"wm_protocols", false},      {"收银台消息", false},
        {"MY_WM_PROTOCOLS", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowMessages::isReservedName(QString::fromUtf8(c.name)), c.reserved) << c.name;
}

TEST_F(ProcessesTest, RegisterWindowMessageRefusesReservedNames)
{
    if (!haveX11())
        GTEST_SKIP() << "needs an X display";
    const QString ret = QStringLiteral("return=n([val])");
    // An ordinary name registers and answers a non-zero number.
    EXPECT_NE(send({QStringLiteral("cmd=RegisterWindowMessage"),
                    QStringLiteral("mes_id=POS_REFRESH"), ret}),
              QStringLiteral("0"));
    for (const QString& name : {QStringLiteral("WM_PROTOCOLS"), QStringLiteral("_NET_WM_PING")}) {
        EXPECT_EQ(send({QStringLiteral("cmd=RegisterWindowMessage"),
                        QStringLiteral("mes_id=") + name, ret}),
                  QStringLiteral("0"))
            << name.toStdString();
        // A refused name registers nothing, so the current message id stays "0".
        EXPECT_EQ(send({QStringLiteral("cmd=GetWindowMessageId"), ret}), QStringLiteral("0"));
    }
}

// Any number of names costs one descriptor; the same name again reuses the lock it holds.
TEST(NamedMutexes, OneDescriptorForAnyNumberOfNames)
{
    // Counts the process's open descriptors through Linux's /proc; the dot entries are excluded.
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::NoDotAndDotDot | QDir::System)
            .size();
    };
    platform::NamedMutexes mutexes;
    const qsizetype before = openDescriptors();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(mutexes.claim(QStringLiteral("posshell test %1 %2").arg(::getpid()).arg(i)),
                  platform::NamedMutexes::Claim::Created);
    }
    // 3000 claims add at most one descriptor, shared by all names.
    EXPECT_LE(openDescriptors(), before + 1);
    const QString again = QStringLiteral("posshell test %1 7").arg(::getpid());
    EXPECT_EQ(mutexes.claim(again), platform::NamedMutexes::Claim::Existed);
    // Claiming a held name again answers Existed and does not raise the count.
    EXPECT_EQ(mutexes.heldCount(), 3000);
    // Another holder in the same process (another open of the file) sees each name held.
    platform::NamedMutexes other;
    // A second NamedMutexes in the same process also sees the name as held, while holding none
    // itself.
    EXPECT_EQ(other.claim(again), platform::NamedMutexes::Claim::Existed);
    EXPECT_EQ(other.heldCount(), 0);
}

TEST_F(ProcessesTest, TerminateQuitsTheApplication)
{
    send({QStringLiteral("cmd=APP_Terminate")});
    // The command goes to the program window's quitApplication, which this window only counts.
    EXPECT_EQ(window.quits, 1);
}

TEST_F(ProcessesTest, TwoShellsExchangeARegisteredMessage)
{
    // Before any registration the message id is "0".
    EXPECT_EQ(send({QStringLiteral("cmd=GetWindowMessageId"), QStringLiteral("return=n([val])")}),
              QStringLiteral("0"));
    if (!haveX11())
        GTEST_SKIP() << "needs an X display";
    QProcess other;
    other.start(Probe, {QStringLiteral("--shell")});
    ASSERT_TRUE(other.waitForStarted());
    QByteArray out;
    const auto waitFor = [&](const QByteArray& text, int count = 1) {
        return waitUntil([&] {
            out += other.readAllStandardOutput();
            return out.count(text) >= count;
        });
    };
    ASSERT_TRUE(waitFor("ready\n"));

    const QString name = QStringLiteral("posshell test message %1").arg(::getpid());
    const QString number =
        send({QStringLiteral("cmd=RegisterWindowMessage"), QStringLiteral("mes_id=") + name,
              QStringLiteral("WndProc=got([val])"), QStringLiteral("return=n([val])")});
    // The number answered is the X atom interned for the name.
    EXPECT_EQ(number.toUInt(), platform::x11::Display::instance()->internAtom(name));
    EXPECT_EQ(send({QStringLiteral("cmd=GetWindowMessageId"), QStringLiteral("return=n([val])")}),
              number);
    other.write(
        ("cmd=RegisterWindowMessage|mes_id=" + name + "|WndProc=got([val])|return=n([val])\n")
            .toUtf8());
    ASSERT_TRUE(waitFor("handled\n"));
    // The other shell, registering the same name, gets the same number.
    EXPECT_TRUE(out.contains(("qv_temp_var+=\"" + number + "\";").toUtf8()));

    const QString arrived = QStringLiteral("got(tmp_WndProc_id)");
    const auto arrivals = [&] { return page.scripts.count(arrived); };
    // This shell sends: both pages run their template, the sender's included.
    page.scripts.clear();
    // Sending reaches both shells' hooks. The other prints its script, and this page runs the
    // template once with tmp_WndProc_id set to the number.
    send({QStringLiteral("cmd=SendWindowMessage"), QStringLiteral("mes_id=") + number});
    ASSERT_TRUE(waitFor("script got(tmp_WndProc_id)"));
    ASSERT_TRUE(waitUntil([&] { return arrivals() == 1; }));
    EXPECT_EQ(page.variable(QStringLiteral("tmp_WndProc_id")), number);

    // A name instead of the number fails before anything is sent; the other shell's message
    // that follows is the sentinel.
    page.scripts.clear();
    // A name in place of the number gives one error, and nothing is sent.
    console.handle(QStringLiteral("cmd=SendWindowMessage\r\nmes_id=") + name +
                   QStringLiteral("\r\n"));
    EXPECT_EQ(errors.size(), 1);
    other.write(("cmd=SendWindowMessage|mes_id=" + number + "\n").toUtf8());
    // The other shell's second printed script comes from its own send. This page's single arrival
    // after the clear is that message, so the failed send delivered nothing.
    ASSERT_TRUE(waitFor("script got(tmp_WndProc_id)", 2));
    ASSERT_TRUE(waitUntil([&] { return arrivals() == 1; }));
    ASSERT_TRUE(waitFor("handled\n", 2));
    EXPECT_EQ(out.count("script got(tmp_WndProc_id)"), 2);
    EXPECT_EQ(arrivals(), 1);

    other.closeWriteChannel();
    // Closing stdin ends the other shell; it must then exit.
    EXPECT_TRUE(other.waitForFinished());
}

} // namespace
} // namespace posshell::system

int main(int argc, char** argv)
{
    // Real X11 windows when there is a display; the X11 cases skip otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
