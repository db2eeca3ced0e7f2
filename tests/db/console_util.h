#pragma once
// Builds console command messages the way the page writes them: "key=value\r\n" per field.

#include <QString>

#include <initializer_list>
#include <ostream>
#include <utility>

namespace posshell::test {

inline QString consoleMessage(std::initializer_list<std::pair<QString, QString>> fields)
{
    QString text;
    for (const auto& [key, value] : fields)
        text += key + QLatin1Char('=') + value + QStringLiteral("\r\n");
    return text;
}

} // namespace posshell::test

// Readable QString values in test failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
