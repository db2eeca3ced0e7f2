#pragma once
// Shared pieces of the fuzz targets: a page that only checks what it is handed, and input
// splitting.

#include "bridge/page.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace posshell::fuzz {

// A page without a browser. Each value chunk ("name+=\"...\";", the first one after the
// declaration "var name=\"\";") is checked: its literal must hold no unescaped quote and no raw
// line break, or the page would run part of a value as code. The harness names the variable
// of the delivery it starts (expect()).
class CheckingPage : public bridge::Page {
public:
    void expect(const QString& variable)
    {
        variable_ = variable.isEmpty() ? DefaultVariable : variable;
    }
    void runPageScript(const QString& script) override
    {
        if (variable_.isEmpty())
            return;
        const QString decl = QStringLiteral("var ") + variable_ + QStringLiteral("=\"\";");
        QStringView rest(script);
        if (rest.startsWith(decl))
            rest = rest.mid(decl.size());
        const QString head = variable_ + QLatin1String("+=\"");
        if (!rest.startsWith(head) || !rest.endsWith(QLatin1String("\";")))
            return;
        const qsizetype end = rest.size() - 2;
        for (qsizetype i = head.size(); i < end; ++i) {
            const QChar c = rest.at(i);
            if (c == QLatin1Char('\\')) {
                if (++i == end)
                    std::abort(); // the closing quote escaped
                continue;
            }
            if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                std::abort();
        }
    }
    void processPendingEvents() override {}

private:
    QString variable_;
};

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Pieces of the input separated by NUL bytes (the texts of several events in one input).
inline QList<QByteArray> pieces(const uint8_t* data, size_t size)
{
    return bytes(data, size).split('\0');
}

// Fails the run: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail()
{
    std::abort();
}

} // namespace posshell::fuzz
