// Ending every process started from one program file.

#include "platform/paths.h"
#include "platform/processes.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace posshell::platform;
using posshell::test::endOf;
using posshell::test::waitUntil;

namespace {

// Starts program with the given arguments in a child process and returns the child's id, or -1
// when fork fails. argv is built before the fork and points into path and args, which the child
// keeps until exec. A child whose execv fails leaves with _exit(127), so it runs none of the
// parent's exit handlers.
pid_t spawn(const QString& program, const std::vector<std::string>& args)
{
    const QByteArray path = QFile::encodeName(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until n processes run program.
bool running(const QString& program, size_t n)
{
    // Polls processesByPath for up to five seconds; the result is true once at least n matching
    // processes are listed.
    return waitUntil([&] { return processesByPath(program).size() >= n; }, std::chrono::seconds(5));
}

// Upper-cases the letters a to z only.
QString asciiUpper(const QString& s)
{
    // Unlike QString::toUpper, this leaves letters outside a to z as they are, so "é" stays "é".
    QString out = s;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

// The process's own id maps to this program's path; 0 and a negative id map to an empty string.
TEST(Processes, ExePathOfThisProcessAndOfNone)
{
    EXPECT_EQ(processExePath(::getpid()), executablePath());
    EXPECT_EQ(processExePath(0), QString());
    EXPECT_EQ(processExePath(-5), QString());
}

TEST(Processes, MatchIgnoresTheCaseOfAsciiLettersOnly)
{
    QTemporaryDir dir;
    // The name has one non-ASCII letter, so the test can change ASCII case and non-ASCII case
    // separately.
    const QString program = dir.filePath(QStringLiteral("hélper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    // Adds the owner's execute bit so that execv can start the copy.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    std::vector<pid_t> kids;
    for (int i = 0; i < 3; ++i)
        kids.push_back(spawn(program, {"60"}));
    ASSERT_TRUE(running(program, 3));

    EXPECT_EQ(processesByPath(program), kids); // the system's order: ascending ids
    QString otherNonAscii = asciiUpper(program);
    // Once "é" is changed to "É" too, nothing may match: only the case of ASCII letters is
    // ignored.
    otherNonAscii.replace(QStringLiteral("é"), QStringLiteral("É"));
    EXPECT_TRUE(processesByPath(otherNonAscii).empty());
    // An empty path matches no process.
    EXPECT_TRUE(processesByPath(QString()).empty());

    // The all-ASCII-uppercase path still finds all three children, and each one must end by
    // SIGKILL.
    EXPECT_EQ(terminateProcessesByPath(asciiUpper(program)), 3);
    for (pid_t k : kids)
        EXPECT_EQ(endOf(k), SIGKILL);
}

// The default close on a copy of a program ends every other copy, whether the closing one comes
// first or last in the process list; the closing one ends normally, with exit code 0.
TEST(Processes, DefaultCloseEndsEveryCopyOfTheProgram)
{
    // The probe's path comes from the CLOSE_PROBE macro. The loop runs twice, with the closing
    // copy started first and then last.
    const QString probe = QStringLiteral(CLOSE_PROBE);
    for (bool closerFirst : {true, false}) {
        // Every copy from the previous round has been reaped by endOf, so each round starts with
        // none running.
        ASSERT_TRUE(processesByPath(probe).empty());
        std::vector<pid_t> kids;
        if (closerFirst)
            kids.push_back(spawn(probe, {"close", "3"}));
        kids.push_back(spawn(probe, {"wait"}));
        kids.push_back(spawn(probe, {"wait"}));
        if (!closerFirst)
            kids.push_back(spawn(probe, {"close", "3"}));
        const pid_t closer = closerFirst ? kids.front() : kids.back();
        // The closer must end with the value 1000 from endOf, and every "wait" copy must end by
        // SIGKILL.
        for (pid_t k : kids)
            EXPECT_EQ(endOf(k), k == closer ? 1000 : SIGKILL)
                << (closerFirst ? "closer first" : "closer last");
    }
}

// Copies of the program that another user runs are not this user's to end, also for root.
TEST(Processes, OtherUsersCopiesAreLeftRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    QTemporaryDir dir;
    // Others may list and enter the folder, and may read and run the copy, so a child running as
    // another user can exec it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    const QString program = dir.filePath(QStringLiteral("till"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QByteArray path = QFile::encodeName(program);
    const pid_t other = ::fork();
    if (other == 0) {
        // The group is dropped before the user, since setgid fails once the process has given up
        // root. _exit(126) marks a failed drop, and _exit(127) a failed exec.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
        ::execl(path.constData(), path.constData(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t mine = spawn(program, {"60"});
    ASSERT_TRUE(running(program, 2));

    // Only the copy started as this user is counted and killed. waitpid with WNOHANG returns 0
    // while the other user's copy still runs; that copy is then killed and reaped.
    EXPECT_EQ(terminateProcessesByPath(program), 1);
    EXPECT_EQ(endOf(mine), SIGKILL);
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other user's copy has ended";
    ::kill(other, SIGKILL);
    EXPECT_EQ(endOf(other), SIGKILL);
}

} // namespace
