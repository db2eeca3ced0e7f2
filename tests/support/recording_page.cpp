/*
 * Replays the scripts a RecordingPage recorded: variable rebuilds a string from its declaration
 * and appends, and lastTemplate finds the latest script that is neither.
 */
#include "support/recording_page.h"

namespace posshell::test {
namespace {

QString unescape(QStringView s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            QChar n = s[++i];
            if (n == QLatin1Char('u') && i + 4 < s.size()) {
                out += QChar(static_cast<char16_t>(s.mid(i + 1, 4).toUInt(nullptr, 16)));
                i += 4;
            } else if (n == QLatin1Char('r'))
                out += QLatin1Char('\r');
            else if (n == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else
                out += n;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// A declaration empties the value, so only appends after the latest declaration count. The rest of
// the declaring script is then checked as an append.
QString RecordingPage::variable(const QString& name) const
{
    QString value;
    const QString decl = QStringLiteral("var ") + name + QStringLiteral("=\"\";");
    const QString append = name + QStringLiteral("+=\"");
    for (const QString& script : scripts) {
        QStringView s(script);
        if (s.startsWith(decl)) {
            value.clear();
            s = s.mid(decl.size());
        }
        if (s.startsWith(append) && s.endsWith(QLatin1String("\";")))
            value += unescape(s.mid(append.size(), s.size() - append.size() - 2));
    }
    return value;
}

// Walks back past declaration and append scripts; returns empty when every script is one of them.
QString RecordingPage::lastTemplate() const
{
    for (auto it = scripts.crbegin(); it != scripts.crend(); ++it) {
        if (it->startsWith(QLatin1String("var ")) && it->endsWith(QLatin1String("=\"\";")))
            continue;
        if (it->contains(QLatin1String("+=\"")) && it->endsWith(QLatin1String("\";")))
            continue;
        return *it;
    }
    return {};
}

} // namespace posshell::test
