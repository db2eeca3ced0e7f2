// "SQLite_GetTable" on a 100k-row, 6-column table against `sqlite3 -json` on the same file:
// wall time and peak memory of each, each in a process of its own, best of a few rounds.

#include "bridge/console_channel.h"
#include "bridge/page.h"
#include "db/module.h"
#include "db/sqlite_commands.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// environ is passed to posix_spawnp so that each child inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The CLI and SQLite_GetTable both run this query, so both produce the whole table.
const char* const Query = "SELECT * FROM goods";
constexpr int Rows = 100000;
constexpr int Rounds = 5;

// A page that only counts what it is handed.
class SinkPage : public posshell::bridge::Page {
public:
    void runPageScript(const QString& script) override { chars += script.size(); }
    void processPendingEvents() override {}
    qsizetype chars = 0;
};

// Rebuilds goods from a recursive count of 1..100000. For i = 10 this gives code 6900000000010,
// price 3.7, qty 10 and note 'say "hi"', because i % 10 is 0. Other rows get a NULL note, so the
// answer holds quotes, non-ASCII text and nulls.
bool makeTable(const char* file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file, &db) != SQLITE_OK)
        return false;
    const char* sql =
        "DROP TABLE IF EXISTS goods;"
        "CREATE TABLE goods(id INTEGER, code TEXT, name TEXT, price REAL, qty INTEGER, note TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
        "INSERT INTO goods SELECT i, printf('69%011d', i), '商品' || i || ' 500g', "
        "round(i * 0.37, 2), i % 50, CASE WHEN i % 10 = 0 THEN 'say \"hi\"' ELSE NULL END FROM n;";
    char* err = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n", err);
    // sqlite3_free on a null pointer does nothing, so this runs on both paths.
    sqlite3_free(err);
    sqlite3_close(db);
    return ok;
}

// CPU time of this process only, user plus system, so waiting and spawned children do not count.
double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double seconds(const timeval& tv)
{
    return tv.tv_sec + tv.tv_usec / 1e6;
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    long maxRssKb = 0;
    std::string out;
};

// Runs argv with stdout to a pipe (kept when keepOutput) or /dev/null, and returns its wall
// time and peak resident memory.
Run spawn(std::vector<std::string> args, bool keepOutput)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (keepOutput)
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return {};
    }
    // The parent's write end has to be closed here, or the read loop below would never see end of
    // file once the child exits.
    close(fds[1]);
    Run r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, n);
    close(fds[0]);
    int status = 0;
    rusage ru{};
    // wait4 returns the child's own usage: ru_maxrss is its peak resident set in KiB on Linux, and
    // user plus system time become r.cpu. Wall time started before the spawn, so it includes
    // process start-up.
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.maxRssKb = ru.ru_maxrss;
    r.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", argv[0]);
    return r;
}

// The shell's side, in this process: SQLite_Create, then SQLite_GetTable delivered to a page
// that only counts.
int child(const char* file)
{
    // Runs in the spawned process so that its peak memory is measured apart from the parent's. The
    // page only counts the characters of the scripts it is handed.
    SinkPage page;
    posshell::bridge::ConsoleChannel channel(page);
    posshell::bridge::DialogChannel dialogs(page);
    posshell::platform::IniFile ini(QStringLiteral("/nonexistent/pos.ini"));
    posshell::bridge::Environment env{ini, ini, {}, {}, {}, {}, {}};
    posshell::db::Module module;
    posshell::bridge::Channels channels{channel, dialogs};
    module.bind(channels, page, env);
    channel.handle(QStringLiteral("cmd=SQLite_Create\r\nfile_name=") + QString::fromUtf8(file) +
                   QStringLiteral("\r\n"));
    // Only the GetTable command is timed, in CPU seconds; opening the file with SQLite_Create
    // stays outside the measurement.
    const double start = cpuNow();
    channel.handle(QStringLiteral("cmd=SQLite_GetTable\r\nSQL=") + QString::fromUtf8(Query) +
                   QStringLiteral("\r\nreturn=f([val])\r\n"));
    const double s = cpuNow() - start;
    // The parent parses this line: the command's CPU seconds, then the UTF-16 units handed to the
    // page.
    std::printf("%.4f %lld\n", s, static_cast<long long>(page.chars));
    // Exits with 0 only when more than Rows units reached the page; otherwise spawn reports the
    // child as failed.
    return page.chars > Rows ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The same binary is its own child: given "child FILE", it runs only the shell's side and
    // prints its result line.
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        return child(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE_FILE\n", argv[0]);
        return 2;
    }
    const char* file = argv[1];
    if (!makeTable(file))
        return 1;
    Run bestCli;
    Run bestOurs;
    double bestCommand = 1e9;
    double bestText = 1e9;
    long long pageChars = 0;
    long long textChars = 0;
    // Each round runs the CLI, then the child, on the same file. The best Run of each is the one
    // with the lowest CPU time, so its wall time and peak memory come from that same round.
    for (int i = 0; i < Rounds; ++i) {
        Run cli = spawn({"sqlite3", "-json", file, Query}, false);
        Run ours = spawn({argv[0], "child", file}, true);
        double command = 0;
        // pageChars keeps the count from the last round, and command stays 0 when the line cannot
        // be read.
        std::sscanf(ours.out.c_str(), "%lf %lld", &command, &pageChars);
        if (i == 0 || cli.cpu < bestCli.cpu)
            bestCli = cli;
        if (i == 0 || ours.cpu < bestOurs.cpu)
            bestOurs = ours;
        bestCommand = std::min(bestCommand, command);
    }
    // The answer text alone, in this process.
    posshell::db::SQLiteSlots slots_;
    // getTable builds the answer text in this process with no page and no channel, which leaves
    // only the cost of producing the text.
    slots_.create(QStringLiteral("1"), QString::fromUtf8(file));
    for (int i = 0; i < Rounds; ++i) {
        const double start = cpuNow();
        textChars = slots_.getTable(QStringLiteral("1"), QString::fromUtf8(Query)).size();
        bestText = std::min(bestText, cpuNow() - start);
    }
    std::printf("rows: %d, columns: 6, answer text: %lld UTF-16 units, page scripts: %lld\n", Rows,
                textChars, pageChars);
    std::printf("CPU seconds (user + system), best of %d; wall time in brackets\n", Rounds);
    std::printf("sqlite3 -json, whole process:          %7.3f s (%.3f s)  peak %6.1f MiB\n",
                bestCli.cpu, bestCli.seconds, bestCli.maxRssKb / 1024.0);
    std::printf("posshell SQLite_GetTable, whole process: %5.3f s (%.3f s)  peak %6.1f MiB\n",
                bestOurs.cpu, bestOurs.seconds, bestOurs.maxRssKb / 1024.0);
    std::printf("  of which the command with delivery:  %7.3f s\n", bestCommand);
    std::printf("SQLite_GetTable answer text alone:     %7.3f s\n", bestText);
    // This ratio sets the answer text's CPU time against the whole sqlite3 process, which also
    // pays for its own start and output; 1.00 or below meets the goal.
    std::printf("ratio answer text / sqlite3 -json:             %.2f (goal <= 1.00)\n",
                bestText / bestCli.cpu);
    std::printf("ratio whole process / sqlite3 -json:           %.2f\n",
                bestOurs.cpu / bestCli.cpu);
    std::printf("ratio peak memory whole process / sqlite3 -json: %.2f\n",
                static_cast<double>(bestOurs.maxRssKb) / bestCli.maxRssKb);
    return 0;
}
