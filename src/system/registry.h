#pragma once
// The machine-wide key/value store that stands in for the registry below HKEY_LOCAL_MACHINE,
// and the page's commands on it ("reg_Write", "reg_Read", "reg_Del", "reg_DelKey").
//
// The store is one SQLite file shared by every shell on the machine: key paths and value
// names compare without regard to case (their spelling is kept as first written), values carry
// a type as registry values do. Several shells may write at once: the file runs in WAL mode,
// waits about a second for a busy writer (then the command fails), and every change is one
// transaction.

#include "bridge/console_channel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

struct sqlite3;

namespace posshell::system {

// The store file cannot be opened or a statement on it failed.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Value types, numbered as the Windows registry numbers them.
enum class RegistryType : int {
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    MultiString = 7,
    QWord = 11,
};

struct RegistryValue {
    RegistryType type = RegistryType::String;
    QByteArray data; // UTF-8 text for the string types, raw bytes otherwise
};

// One open connection to the store file. Not copyable.
class RegistryStore {
public:
    // POSSHELL_REGISTRY when set; else /var/lib/posshell/registry.db when that folder exists
    // and is writable (the package makes it; the shell never does); else registry.db in the
    // user's data folder (posshell/).
    static QString defaultPath();
    // The choice defaultPath() makes between the machine's folder and the user's.
    static QString choosePath(const QString& machineFolder, const QString& userFolder);

    // Splits a key path ("Software\\Pos", a leading backslash allowed) into its parts; the empty
    // path is the root. std::nullopt for a path with an empty part ("a\\\\b", a trailing
    // backslash): no key can have that name.
    static std::optional<QStringList> splitKey(const QString& path);

    // Opens (creating when missing) the store file and its tables. Throws RegistryError.
    explicit RegistryStore(const QString& path = defaultPath());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The root (no parts) always exists. All of these throw RegistryError on a store failure.
    bool keyExists(const QStringList& key);
    // Creates the key and every missing key on its path.
    void createKey(const QStringList& key);
    // Creates the key when missing and writes the value, replacing one of the same name.
    void writeValue(const QStringList& key, const QString& name, const RegistryValue& value);
    std::optional<RegistryValue> readValue(const QStringList& key, const QString& name);
    // True when a value was deleted.
    bool deleteValue(const QStringList& key, const QString& name);
    // Deletes the key, every key below it and all their values. The root cannot be deleted
    // (std::invalid_argument). True when the key existed.
    bool deleteKeyTree(const QStringList& key);

private:
    void initialise();
    void exec(const char* sql);

    sqlite3* db_ = nullptr;
};

// The command answers ("1", "-1" or empty, or the value read). They share one store at
// defaultPath(), opened by the first command and kept open (opened again when that path
// changes or the last opening failed), and catch every failure. Main thread.
QString regWrite(const QString& key, const QString& name, const QString& val);
QString regRead(const QString& key, const QString& name);
QString regDel(const QString& key, const QString& name);
QString regDelKey(const QString& key, const QString& subKey);

// Binds "reg_Write", "reg_Read", "reg_Del" and "reg_DelKey". Main thread.
void bindRegistryCommands(bridge::ConsoleChannel& channel);

} // namespace posshell::system
