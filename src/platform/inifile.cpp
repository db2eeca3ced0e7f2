#include "platform/inifile.h"

#include "platform/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace posshell::platform {
namespace {

struct Loaded {
    QStringList lines;
    bool utf8 = false; // keep the file's encoding when writing it back
    bool crlf = true;  // Windows files end lines with CR LF
};

bool hasHighByte(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

Loaded load(const QString& path)
{
    Loaded l;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return l;
    QByteArray bytes = f.readAll();
    l.utf8 = hasHighByte(bytes) && isValidUtf8(bytes);
    QString text = decodeUtf8OrGbk(bytes);
    l.crlf = text.contains(QLatin1String("\r\n")) || !text.contains(QLatin1Char('\n'));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    l.lines = text.split(QLatin1Char('\n'));
    if (!l.lines.isEmpty() && l.lines.last().isEmpty())
        l.lines.removeLast();
    return l;
}

// The section name of a "[name]" line, or a null string for any other line.
QString sectionOf(const QString& line)
{
    QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return {};
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return {};
    QString name = t.mid(1, close - 1).trimmed();
    return name.isNull() ? QString(QLatin1String("")) : name;
}

bool keyOf(const QString& line, QString* key, QString* value)
{
    qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    QString t = line.left(eq).trimmed();
    if (t.startsWith(QLatin1Char(';')))
        return false;
    *key = t;
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    Loaded l = load(path_);
    bool inSection = false;
    for (const QString& line : l.lines) {
        QString s = sectionOf(line);
        if (!s.isNull()) {
            inSection = sameName(s, section.trimmed());
            continue;
        }
        if (!inSection)
            continue;
        QString k, v;
        if (!keyOf(line, &k, &v) || !sameName(k, key.trimmed()))
            continue;
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
            v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v.left(MaxValueLength);
    }
    return defaultValue.left(MaxValueLength);
}

int IniFile::readInt(const QString& section, const QString& key, int defaultValue) const
{
    QString v = readString(section, key);
    qsizetype i = 0;
    if (i < v.size() && (v[i] == QLatin1Char('-') || v[i] == QLatin1Char('+')))
        ++i;
    qsizetype digits = i;
    while (digits < v.size() && v[digits].isDigit() && v[digits].unicode() < 0x80)
        ++digits;
    if (digits == i)
        return defaultValue;
    bool ok = false;
    long long n = v.left(digits).toLongLong(&ok);
    return ok ? static_cast<int>(n) : defaultValue;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    auto hasBreak = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    QString sec = section.trimmed();
    QString k = key.trimmed();
    // A key written as "[name]" would read back as a section line and move the keys after it.
    if (hasBreak(section) || hasBreak(key) || hasBreak(value) || sec.contains(QLatin1Char(']')) ||
        k.contains(QLatin1Char('=')) || k.isEmpty() || k.startsWith(QLatin1Char('[')))
        return false;

    Loaded l = load(path_);
    const QString entry = k + QLatin1Char('=') + value;
    qsizetype sectionLine = -1;
    qsizetype lastInSection = -1;
    bool inSection = false;
    bool written = false;
    for (qsizetype i = 0; i < l.lines.size() && !written; ++i) {
        QString s = sectionOf(l.lines[i]);
        if (!s.isNull()) {
            if (inSection)
                break;
            inSection = sameName(s, sec);
            if (inSection) {
                sectionLine = i;
                lastInSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        QString lineKey;
        if (keyOf(l.lines[i], &lineKey, nullptr)) {
            lastInSection = i;
            if (sameName(lineKey, k)) {
                l.lines[i] = entry;
                written = true;
            }
        }
    }
    if (!written) {
        if (sectionLine < 0) {
            l.lines << QLatin1Char('[') + sec + QLatin1Char(']') << entry;
        } else {
            l.lines.insert(lastInSection + 1, entry);
        }
    }

    const QString eol = l.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text = l.lines.join(eol) + eol;
    QByteArray bytes = l.utf8 ? text.toUtf8() : toGbk(text);
    // GBK bytes that are also well-formed UTF-8 would read back as other characters, and a
    // character GBK lacks would become '?': such a file is written as UTF-8, which reads back
    // as written (and keeps that encoding from then on).
    if (!l.utf8 && ((hasHighByte(bytes) && isValidUtf8(bytes)) || fromGbk(toGbk(entry)) != entry ||
                    fromGbk(toGbk(sec)) != sec))
        bytes = text.toUtf8();
    QSaveFile out(path_);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(bytes);
    return out.commit();
}

} // namespace posshell::platform
