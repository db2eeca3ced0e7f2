#include "system/registry.h"
#include "system/names.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <sqlite3.h>

#include <memory>

namespace posshell::system {
namespace {

const char* const MachineFolder = "/var/lib/posshell";
const char* const FileName = "registry.db";
// How long a command waits for another shell's write to finish before it fails. A writer holds
// the lock for milliseconds; the wait blocks the main thread, so it stays short.
constexpr int BusyTimeoutMs = 1000;

using bridge::answer::Failed;
using bridge::answer::Ok;

// Waits for another connection's lock in steps of a millisecond, about BusyTimeoutMs in all.
// SQLite's own handler backs off to 100 ms sleeps, so a process that writes in a tight loop
// keeps the lock at every look and the waiting one fails; short steps find the gaps between
// its transactions.
int busyWait(void*, int count)
{
    if (count >= BusyTimeoutMs)
        return 0;
    QThread::usleep(1000);
    return 1;
}

// One character for one character, as the registry compares names: the full mapping of
// QString::toUpper would make "Maße" and "MASSE" (or "ﬁle" and "FILE") the same key.
QString fold(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            ++i;
        }
        out.append(QStringView(QChar::fromUcs4(QChar::toUpper(c))));
    }
    return out;
}

QString foldPath(const QStringList& key)
{
    QStringList parts;
    parts.reserve(key.size());
    for (const QString& p : key)
        parts << fold(p);
    return parts.join(QLatin1Char('\\'));
}

// A prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw RegistryError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(stmt_, i, utf8.constData(), static_cast<int>(utf8.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, int value)
    {
        check(sqlite3_bind_int(stmt_, i, value));
        return *this;
    }
    Statement& bindBlob(int i, const QByteArray& bytes)
    {
        check(sqlite3_bind_blob(stmt_, i, bytes.constData(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw RegistryError(sqlite3_errmsg(db_));
    }
    void run()
    {
        while (step()) {
        }
        sqlite3_reset(stmt_);
    }
    int columnInt(int i) const { return sqlite3_column_int(stmt_, i); }
    QByteArray columnBytes(int i) const
    {
        const void* p = sqlite3_column_blob(stmt_, i);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, i));
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw RegistryError(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception. IMMEDIATE takes the write
// lock at the start, so two shells never both read and then fail to upgrade.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec("COMMIT");
        done_ = true;
    }

private:
    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "registry transaction failed";
            sqlite3_free(err);
            throw RegistryError(msg);
        }
    }
    sqlite3* db_;
    bool done_ = false;
};

void insertKeyPath(sqlite3* db, const QStringList& key)
{
    Statement insert(db, "INSERT OR IGNORE INTO reg_keys(fold, path) VALUES(?1, ?2)");
    for (qsizetype n = 1; n <= key.size(); ++n) {
        const QStringList prefix = key.mid(0, n);
        insert.bind(1, foldPath(prefix)).bind(2, prefix.join(QLatin1Char('\\'))).run();
    }
}

} // namespace

QString RegistryStore::defaultPath()
{
    QString env = qEnvironmentVariable("POSSHELL_REGISTRY");
    if (!env.isEmpty())
        return env;
    return choosePath(QString::fromLatin1(MachineFolder),
                      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/posshell"));
}

QString RegistryStore::choosePath(const QString& machineFolder, const QString& userFolder)
{
    // Only a folder the package made (group posshell, writable by its members) is shared: one
    // made here by whoever ran first (root, as a demo) would keep every other user out.
    const QFileInfo folder(machineFolder);
    if (folder.isDir() && folder.isWritable()) {
        QString path = machineFolder + QLatin1Char('/') + QLatin1String(FileName);
        const QFileInfo file(path);
        if (file.exists() && !file.isWritable())
            qWarning().noquote() << "the registry store" << path
                                 << "is not writable for this user; writes to it will fail "
                                    "(reinstalling the package repairs its group and mode)";
        return path;
    }
    return userFolder + QLatin1Char('/') + QLatin1String(FileName);
}

std::optional<QStringList> RegistryStore::splitKey(const QString& path)
{
    QString p = path;
    if (p.startsWith(QLatin1Char('\\')))
        p.remove(0, 1);
    if (p.isEmpty())
        return QStringList();
    const QStringList parts = p.split(QLatin1Char('\\'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            return std::nullopt;
    }
    return parts;
}

RegistryStore::RegistryStore(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw RegistryError("cannot create the registry folder " + folder.toStdString());
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open the registry";
        sqlite3_close(db_);
        db_ = nullptr;
        throw RegistryError(msg);
    }
    try {
        sqlite3_busy_handler(db_, &busyWait, nullptr);
        // Switching a new file to WAL does not wait on the busy handler: when another shell
        // is setting the store up at the same moment, try again for a while.
        QDeadlineTimer deadline(BusyTimeoutMs);
        for (;;) {
            try {
                initialise();
                break;
            } catch (const RegistryError&) {
                const int rc = sqlite3_errcode(db_);
                if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || deadline.hasExpired())
                    throw;
                QThread::msleep(10);
            }
        }
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

void RegistryStore::initialise()
{
    exec("PRAGMA journal_mode=WAL");
    bool present = false;
    {
        // Finished before the write transaction: a pending read would pin an old snapshot.
        Statement has(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'reg_values'");
        present = has.step() && has.columnInt(0) > 0;
    }
    if (!present) {
        WriteTransaction tx(db_);
        exec("CREATE TABLE IF NOT EXISTS reg_keys("
             " fold TEXT PRIMARY KEY, path TEXT NOT NULL) WITHOUT ROWID");
        exec("CREATE TABLE IF NOT EXISTS reg_values("
             " key_fold TEXT NOT NULL, name_fold TEXT NOT NULL, name TEXT NOT NULL,"
             " type INTEGER NOT NULL, data BLOB NOT NULL,"
             " PRIMARY KEY(key_fold, name_fold)) WITHOUT ROWID");
        tx.commit();
    }
}

RegistryStore::~RegistryStore()
{
    sqlite3_close_v2(db_);
}

void RegistryStore::exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw RegistryError(msg);
    }
}

bool RegistryStore::keyExists(const QStringList& key)
{
    if (key.isEmpty())
        return true;
    Statement q(db_, "SELECT 1 FROM reg_keys WHERE fold = ?1");
    return q.bind(1, foldPath(key)).step();
}

void RegistryStore::createKey(const QStringList& key)
{
    WriteTransaction tx(db_);
    insertKeyPath(db_, key);
    tx.commit();
}

void RegistryStore::writeValue(const QStringList& key, const QString& name,
                               const RegistryValue& value)
{
    WriteTransaction tx(db_);
    insertKeyPath(db_, key);
    Statement put(db_, "INSERT INTO reg_values(key_fold, name_fold, name, type, data)"
                       " VALUES(?1, ?2, ?3, ?4, ?5)"
                       " ON CONFLICT(key_fold, name_fold)"
                       " DO UPDATE SET type = excluded.type, data = excluded.data");
    put.bind(1, foldPath(key))
        .bind(2, fold(name))
        .bind(3, name)
        .bind(4, static_cast<int>(value.type))
        .bindBlob(5, value.data)
        .run();
    tx.commit();
}

std::optional<RegistryValue> RegistryStore::readValue(const QStringList& key, const QString& name)
{
    Statement q(db_, "SELECT type, data FROM reg_values WHERE key_fold = ?1 AND name_fold = ?2");
    if (!q.bind(1, foldPath(key)).bind(2, fold(name)).step())
        return std::nullopt;
    return RegistryValue{static_cast<RegistryType>(q.columnInt(0)), q.columnBytes(1)};
}

bool RegistryStore::deleteValue(const QStringList& key, const QString& name)
{
    WriteTransaction tx(db_);
    Statement del(db_, "DELETE FROM reg_values WHERE key_fold = ?1 AND name_fold = ?2");
    del.bind(1, foldPath(key)).bind(2, fold(name)).run();
    const bool deleted = sqlite3_changes(db_) > 0;
    tx.commit();
    return deleted;
}

bool RegistryStore::deleteKeyTree(const QStringList& key)
{
    if (key.isEmpty())
        throw std::invalid_argument("the registry root cannot be deleted");
    WriteTransaction tx(db_);
    // Keys below K fold to "K\..."; as bytes they sort from "K\" up to, not including, "K]"
    // (']' follows '\'), so one range covers the whole tree.
    const QString k = foldPath(key);
    const QString from = k + QLatin1Char('\\');
    const QString to = k + QLatin1Char(']');
    Statement values(db_, "DELETE FROM reg_values"
                          " WHERE key_fold = ?1 OR (key_fold >= ?2 AND key_fold < ?3)");
    values.bind(1, k).bind(2, from).bind(3, to).run();
    Statement keys(db_, "DELETE FROM reg_keys WHERE fold = ?1 OR (fold >= ?2 AND fold < ?3)");
    keys.bind(1, k).bind(2, from).bind(3, to).run();
    const bool existed = sqlite3_changes(db_) > 0;
    tx.commit();
    return existed;
}

namespace {

// The store the commands use, opened by the first command and kept open: opening costs about a
// millisecond, more than the command itself. Opened again only when its path changes or the
// last opening failed. Main thread.
RegistryStore& commandStore()
{
    static std::unique_ptr<RegistryStore> store;
    static QString openedPath;
    const QString path = RegistryStore::defaultPath();
    if (!store || path != openedPath) {
        store.reset();
        store = std::make_unique<RegistryStore>(path);
        openedPath = path;
    }
    return *store;
}

} // namespace

QString regWrite(const QString& key, const QString& name, const QString& val)
{
    const QString text = bridge::decodeLineBreaks(val);
    const auto parts = RegistryStore::splitKey(key);
    if (!parts)
        return {};
    RegistryStore* store = nullptr;
    try {
        store = &commandStore();
        // Opening a key that exists takes no write lock.
        if (!store->keyExists(*parts))
            store->createKey(*parts);
    } catch (const std::exception& e) {
        qWarning().noquote() << "reg_Write: key not opened:" << QString::fromUtf8(e.what());
        return {};
    }
    try {
        store->writeValue(*parts, name, {RegistryType::String, text.toUtf8()});
        return Ok;
    } catch (const std::exception& e) {
        qWarning().noquote() << "reg_Write failed:" << QString::fromUtf8(e.what());
        return Failed;
    }
}

QString regRead(const QString& key, const QString& name)
{
    const auto parts = RegistryStore::splitKey(key);
    if (!parts)
        return {};
    try {
        const auto value = commandStore().readValue(*parts, name);
        if (!value ||
            (value->type != RegistryType::String && value->type != RegistryType::ExpandString))
            return {};
        return QString::fromUtf8(value->data);
    } catch (const std::exception& e) {
        qWarning().noquote() << "reg_Read failed:" << QString::fromUtf8(e.what());
        return {};
    }
}

// The store opened on an existing key, or null when the key path is not valid, the key does not
// exist or the store cannot be opened: such a command answers empty, as a key not opened does.
static RegistryStore* openExistingKey(const std::optional<QStringList>& parts, const char* command)
{
    if (!parts)
        return nullptr;
    try {
        RegistryStore* store = &commandStore();
        if (store->keyExists(*parts))
            return store;
    } catch (const std::exception& e) {
        qWarning().noquote() << command << "key not opened:" << QString::fromUtf8(e.what());
    }
    return nullptr;
}

QString regDel(const QString& key, const QString& name)
{
    const auto parts = RegistryStore::splitKey(key);
    RegistryStore* store = openExistingKey(parts, "reg_Del:");
    if (!store)
        return {};
    try {
        store->deleteValue(*parts, name);
        return Ok;
    } catch (const std::exception& e) {
        qWarning().noquote() << "reg_Del failed:" << QString::fromUtf8(e.what());
        return Failed;
    }
}

QString regDelKey(const QString& key, const QString& subKey)
{
    const auto parts = RegistryStore::splitKey(key);
    RegistryStore* store = openExistingKey(parts, "reg_DelKey:");
    if (!store)
        return {};
    // An empty sub_key would name the key itself and take everything below it; a page that
    // forgot the field must not wipe the store.
    const auto sub = RegistryStore::splitKey(subKey);
    if (!sub || sub->isEmpty()) {
        qWarning().noquote() << "reg_DelKey: no subkey named";
        return Failed;
    }
    try {
        store->deleteKeyTree(*parts + *sub);
        return Ok;
    } catch (const std::exception& e) {
        qWarning().noquote() << "reg_DelKey failed:" << QString::fromUtf8(e.what());
        return Failed;
    }
}

void bindRegistryCommands(bridge::ConsoleChannel& channel)
{
    namespace cmd = bridge::cmd;
    using bridge::ConsoleMessage;
    channel.bind(cmd::RegWrite, [](const ConsoleMessage& m) {
        m.answer(regWrite(m.field(field::Key), m.field(field::Name), m.field(field::Val)));
    });
    channel.bind(cmd::RegRead, [](const ConsoleMessage& m) {
        m.answer(regRead(m.field(field::Key), m.field(field::Name)));
    });
    channel.bind(cmd::RegDel, [](const ConsoleMessage& m) {
        m.answer(regDel(m.field(field::Key), m.field(field::Name)));
    });
    channel.bind(cmd::RegDelKey, [](const ConsoleMessage& m) {
        m.answer(regDelKey(m.field(field::Key), m.field(field::SubKey)));
    });
}

} // namespace posshell::system
