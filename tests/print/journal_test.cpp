// The print journal's store without a window: limits, listing with filters and paging, a
// write killed half-way, a journal that cannot be written.
#include "print/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace posshell::print;

namespace {

// Entry n is dated n minutes after this fixed base time.
const QDateTime Base = QDateTime::fromString(QStringLiteral("2026-01-01T08:00:00"), Qt::ISODate);

// Byte i is (seed*131 + i*7) mod 256, so a reader can rebuild a document from its id and size
// alone; seed 1 at i 2 gives 145.
QByteArray documentOf(qint64 seed, int size)
{
    QByteArray d(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        d[i] = static_cast<char>((seed * 131 + i * 7) & 0xff);
    return d;
}

// Entry n uses template t(n mod 3), folder shop1 for odd n and shop2 for even n, status 003:paper
// out when n is a multiple of 7, and job id n.
JournalEntry entry(int n, int documentSize = 0)
{
    JournalEntry e;
    e.time = Base.addSecs(qint64(n) * 60);
    e.templateName = QStringLiteral("t%1").arg(n % 3);
    e.folder = n % 2 ? QStringLiteral("shop1") : QStringLiteral("shop2");
    e.operation = QStringLiteral("打印");
    e.status = n % 7 == 0 ? QStringLiteral("003:paper out") : QStringLiteral("005");
    e.printer = QStringLiteral("till");
    e.jobIds = {n};
    e.document = documentOf(n, documentSize);
    return e;
}

std::vector<qint64> ids(const JournalPage& page)
{
    std::vector<qint64> out;
    for (const auto& e : page.entries)
        out.push_back(e.id);
    return out;
}

// A limit of a million fits the whole journal on one page; ids come newest first.
std::vector<qint64> allIds(PrintJournal& j)
{
    JournalFilter f;
    f.limit = 1000000;
    JournalPage page;
    EXPECT_TRUE(j.list(f, page).ok());
    return ids(page);
}

} // namespace

// Limits: the oldest go first, the newest always stays, whatever its size or age.
TEST(PrintJournal, SizeLimitRemovesOldestFirstAndKeepsTheNewest)
{
    QTemporaryDir dir;
    // Each entry is counted as its document bytes plus EntryOverhead, so this limit holds exactly
    // four 3000-byte entries.
    const qint64 perEntry = 3000 + PrintJournal::EntryOverhead;
    PrintJournal j(dir.filePath(QStringLiteral("j.db")), {0, 4 * perEntry});
    // Ids are assigned from 1 and written back into the entry; from the fifth record on, the
    // oldest entry goes, leaving 10, 9, 8 and 7.
    for (int n = 1; n <= 10; ++n) {
        JournalEntry e = entry(n, 3000);
        ASSERT_TRUE(j.record(e).ok());
        EXPECT_EQ(e.id, n);
        EXPECT_LE(j.countedBytes(), 4 * perEntry);
    }
    EXPECT_EQ(allIds(j), (std::vector<qint64>{10, 9, 8, 7}));

    // One document above the whole limit: it stays, alone.
    JournalEntry big = entry(11, int(5 * perEntry));
    ASSERT_TRUE(j.record(big).ok());
    EXPECT_EQ(allIds(j), (std::vector<qint64>{11}));
    JournalEntry back;
    ASSERT_TRUE(j.find(11, back).ok());
    EXPECT_EQ(back.document, big.document);

    // The limits hold across a reopen: the counted size is read back.
    PrintJournal again(j.path(), {0, 4 * perEntry});
    JournalEntry small = entry(12, 3000);
    ASSERT_TRUE(again.record(small).ok());
    EXPECT_EQ(allIds(again), (std::vector<qint64>{12}));
}

TEST(PrintJournal, AgeLimitRemovesOldEntriesButNeverTheNewest)
{
    QTemporaryDir dir;
    // The byte limit of 2^40 is far out of reach, leaving only the 90-day age limit; the entries
    // aged 400 and 91 days (ids 1 and 2) are removed.
    PrintJournal j(dir.filePath(QStringLiteral("j.db")), {90, qint64(1) << 40});
    const QDateTime now = QDateTime::currentDateTime();
    const int agesInDays[] = {400, 91, 89, 1};
    for (int age : agesInDays) {
        JournalEntry e = entry(age, 10);
        e.time = now.addDays(-age);
        ASSERT_TRUE(j.record(e).ok());
    }
    EXPECT_EQ(allIds(j), (std::vector<qint64>{4, 3}));
    // A clock set back a year: the newest entry looks ancient, and still stays.
    JournalEntry old = entry(5, 10);
    old.time = now.addDays(-365);
    ASSERT_TRUE(j.record(old).ok());
    EXPECT_EQ(allIds(j), (std::vector<qint64>{5, 4, 3}));
}

// Listing against 10,000 entries: every filter, alone and together, every page.
TEST(PrintJournal, ListingFiltersAndPages)
{
    QTemporaryDir dir;
    PrintJournal j(dir.filePath(QStringLiteral("j.db")), {0, qint64(1) << 40});
    std::vector<JournalEntry> all;
    // Every fifth entry has no document, giving withDocument something to exclude; one record call
    // assigns ids 1 to 10000.
    for (int n = 1; n <= 10000; ++n)
        all.push_back(entry(n, n % 5 == 0 ? 0 : 16));
    ASSERT_TRUE(j.record(all).ok());
    EXPECT_EQ(all.back().id, 10000);

    struct Case {
        const char* name;
        JournalFilter filter;
        std::function<bool(const JournalEntry&)> wanted;
    };
    auto filter = [](std::function<void(JournalFilter&)> set) {
        JournalFilter f;
        set(f);
        return f;
    };
    // from and to are entries 2000 and 2600; the predicates below treat both bounds as inclusive,
    // so 601 entries lie in the range.
    const QDateTime from = Base.addSecs(2000 * 60), to = Base.addSecs(2600 * 60);
    const Case cases[] = {
        {"none", {}, [](const JournalEntry&) { return true; }},
        {"from", filter([&](JournalFilter& f) { f.from = from; }),
         [&](const JournalEntry& e) { return e.time >= from; }},
        {"to", filter([&](JournalFilter& f) { f.to = to; }),
         [&](const JournalEntry& e) { return e.time <= to; }},
        {"range", filter([&](JournalFilter& f) { f.from = from, f.to = to; }),
         [&](const JournalEntry& e) { return e.time >= from && e.time <= to; }},
        {"template", filter([](JournalFilter& f) { f.templateName = QStringLiteral("t1"); }),
         [](const JournalEntry& e) { return e.templateName == QLatin1String("t1"); }},
        {"folder", filter([](JournalFilter& f) { f.folder = QStringLiteral("shop2"); }),
         [](const JournalEntry& e) { return e.folder == QLatin1String("shop2"); }},
        {"status exact", filter([](JournalFilter& f) { f.status = QStringLiteral("005"); }),
         [](const JournalEntry& e) { return e.status == QLatin1String("005"); }},
        {"status code", filter([](JournalFilter& f) { f.status = QStringLiteral("003"); }),
         [](const JournalEntry& e) { return e.status.startsWith(QLatin1String("003:")); }},
        {"status prefix is no code",
         filter([](JournalFilter& f) { f.status = QStringLiteral("00"); }),
         [](const JournalEntry&) { return false; }},
        {"with document", filter([](JournalFilter& f) { f.withDocument = true; }),
         [](const JournalEntry& e) { return !e.document.isEmpty(); }},
        {"all together", filter([&](JournalFilter& f) {
             f.from = from, f.to = to, f.templateName = QStringLiteral("t2"),
             f.status = QStringLiteral("003");
         }),
         [&](const JournalEntry& e) {
             return e.time >= from && e.time <= to && e.templateName == QLatin1String("t2") &&
                    e.status.startsWith(QLatin1String("003"));
         }},
    };
    for (const Case& c : cases) {
        std::vector<qint64> expected;
        // The expected ids are collected newest first, the order list returns.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (c.wanted(*it))
                expected.push_back(it->id);
        // 50 divides 10000 and 333 does not, so both an exact final page followed by an empty one
        // and a short final page are covered.
        for (int size : {50, 333}) {
            std::vector<qint64> got;
            for (int offset = 0;; offset += size) {
                JournalFilter f = c.filter;
                f.offset = offset;
                f.limit = size;
                JournalPage page;
                ASSERT_TRUE(j.list(f, page).ok()) << c.name;
                ASSERT_EQ(page.total, qint64(expected.size())) << c.name;
                ASSERT_LE(page.entries.size(), size_t(size)) << c.name;
                for (const auto& e : page.entries)
                    EXPECT_TRUE(e.document.isEmpty()) << "listings carry no documents";
                const auto got1 = ids(page);
                got.insert(got.end(), got1.begin(), got1.end());
                // A page shorter than the limit ends the loop; when the count divides evenly, one
                // more empty page is fetched first.
                if (page.entries.size() < size_t(size))
                    break;
            }
            EXPECT_EQ(got, expected) << c.name << " size " << size;
        }
    }
    // An entry reads back whole.
    JournalEntry back;
    // Ids start at 1, so id 4242 is all[4241].
    ASSERT_TRUE(j.find(4242, back).ok());
    EXPECT_EQ(back.templateName, all[4241].templateName);
    EXPECT_EQ(back.time, all[4241].time);
    EXPECT_EQ(back.jobIds, QList<int>{4242});
    EXPECT_EQ(back.document, all[4241].document);
    EXPECT_EQ(j.find(10001, back).error, QStringLiteral("no entry 10001"));
}

// A journal that cannot be written answers a failure and is tried again later.
TEST(PrintJournal, UnwritableJournalFailsAndRecovers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.db"));
    // A folder where the database file should be makes every write fail.
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    PrintJournal j(path, {});
    JournalEntry e = entry(1, 10);
    const JournalResult r = j.record(e);
    EXPECT_FALSE(r.ok());
    // The failed record leaves the id at 0; once the folder is gone, the same object records
    // successfully and assigns id 1.
    EXPECT_TRUE(r.error.contains(path)) << r.error.toStdString();
    EXPECT_EQ(e.id, 0);
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_TRUE(j.record(e).ok());
    EXPECT_EQ(e.id, 1);
}

TEST(PrintJournal, NeverFollowsALink)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.db"));
    const QString path = dir.filePath(QStringLiteral("j.db"));
    // The link's target does not exist; the record is refused and the target is not created.
    ASSERT_TRUE(QFile::link(target, path));
    PrintJournal j(path, {});
    JournalEntry e = entry(1, 10);
    EXPECT_FALSE(j.record(e).ok());
    EXPECT_FALSE(QFile::exists(target));
}

// kill -9 while a child writes in a loop: the journal opens, passes SQLite's integrity check,
// and holds every entry the child saw committed, each whole.
TEST(PrintJournal, KilledWriterLeavesEveryCommittedEntryWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.db"));
    QProcess child;
    // The child is this same test binary, which main switches into writer mode with
    // --journal-writer.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                {QStringLiteral("--journal-writer"), path});
    ASSERT_TRUE(child.waitForStarted(10000));
    qint64 committed = 0;
    QByteArray pending;
    // Output may arrive in fragments, so text after the last newline waits in pending until its
    // line is complete; the loop stops once the child reports id 40.
    while (committed < 40) {
        ASSERT_TRUE(child.waitForReadyRead(30000)) << "the writer stopped";
        pending += child.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            committed = pending.left(nl).toLongLong();
            pending.remove(0, nl + 1);
        }
    }
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // Ids reported between the last read and the kill are counted as committed too.
    pending += child.readAllStandardOutput();
    for (const QByteArray& line : pending.split('\n'))
        if (!line.isEmpty())
            committed = std::max(committed, line.toLongLong());

    // The file is opened with plain SQLite so that the integrity check does not go through
    // PrintJournal.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);

    PrintJournal j(path, {0, qint64(1) << 40});
    const std::vector<qint64> present = allIds(j);
    // Every id the child printed must be present; one that was committed but not yet printed may
    // also be there.
    ASSERT_GE(qint64(present.size()), committed);
    // With no age limit and 2^40 bytes allowed nothing was removed, so ids run from 1 to the count
    // present; each document must be 200000 + id bytes and match the rebuilt pattern.
    for (qint64 id = 1; id <= qint64(present.size()); ++id) {
        JournalEntry e;
        ASSERT_TRUE(j.find(id, e).ok()) << id;
        EXPECT_EQ(e.templateName, QStringLiteral("t%1").arg(id % 3)) << id;
        EXPECT_EQ(e.document, documentOf(id, int(e.documentSize))) << id;
        EXPECT_EQ(e.documentSize, 200000 + id) << id;
    }
    // And it takes new entries.
    JournalEntry more = entry(1, 10);
    EXPECT_TRUE(j.record(more).ok());
}

// The child of the test above: writes entries until killed, telling each committed id.
int journalWriterMain(const QString& path)
{
    // Each document is 200000 + n bytes, so every record writes a sizeable amount.
    PrintJournal j(path, {0, qint64(1) << 40});
    for (int n = 1;; ++n) {
        JournalEntry e = entry(n, 200000 + n);
        if (!j.record(e).ok())
            return 1;
        // An id is printed only after its record succeeded, and flushed at once so the parent
        // reads it before the kill.
        std::printf("%lld\n", static_cast<long long>(e.id));
        std::fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    // In writer mode the child never reaches GoogleTest; otherwise the tests run normally.
    if (argc == 3 && std::strcmp(argv[1], "--journal-writer") == 0)
        return journalWriterMain(QString::fromLocal8Bit(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
