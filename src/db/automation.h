#pragma once
// Named "automation objects" inside the shell: what a class name (ProgID) such as
// "ADOX.Catalog" created on the Windows tills, for the few objects the page uses.

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace posshell::db {

// A failed call of an automation object (unknown method, wrong arguments, the work failed).
class AutomationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An object created by name; methods are called by name (compared without regard to case, as
// automation did).
class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    // Throws AutomationError when the method is unknown or fails.
    virtual void invoke(const QString& method, const QStringList& args) = 0;
};

// "ADOX.Catalog": Create(connection string) creates the database file that the connection
// string names, by connecting through its ODBC driver; it fails when that file already
// exists. Jet/ACE strings fail: Access files cannot be created on this platform.
class AdoxCatalog : public AutomationObject {
public:
    void invoke(const QString& method, const QStringList& args) override;
};

// The class names the shell knows, each with its factory.
class AutomationRegistry {
public:
    using Factory = std::function<std::unique_ptr<AutomationObject>()>;

    // The registry with the shell's built-in objects ("ADOX.Catalog").
    static AutomationRegistry withBuiltIns();

    // Throws std::invalid_argument for an empty or already registered name.
    void add(const QString& progId, Factory factory);
    // The new object, or nullptr for a name nobody registered (compared without case).
    std::unique_ptr<AutomationObject> create(const QString& progId) const;

private:
    std::map<QString, Factory> factories_; // keyed by the lower-case name
};

} // namespace posshell::db
