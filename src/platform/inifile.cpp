#include "platform/inifile.h"

#include "platform/safe_file.h"
#include "platform/textcodec.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posshell::platform {
namespace {

// One line of the file as byte offsets: the text is [start, end), its line end [end, next).
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

// The file's bytes, kept whole so that a write can change one line and leave the rest alone.
// A UTF-16 file (what Notepad's "Unicode" writes) is held as UTF-8 without its byte order mark,
// so that lines split on bytes as in the other encodings; it is written back as UTF-16.
struct Loaded {
    QByteArray bytes;
    std::vector<Line> lines;
    bool utf8 = false; // keep the file's encoding when writing it back
    std::optional<QStringConverter::Encoding> utf16; // the file is UTF-16 with this byte order
    QByteArray eol = QByteArrayLiteral("\r\n"); // the file's first line end; CR LF for new files

    QString text(size_t i) const
    {
        const Line& l = lines[i];
        QByteArray b = bytes.mid(l.start, l.end - l.start);
        if (i == 0 && b.startsWith("\xEF\xBB\xBF"))
            b.remove(0, 3);
        return utf8 ? QString::fromUtf8(b) : fromGbk(b);
    }
    QByteArray encode(const QString& s) const { return utf8 ? s.toUtf8() : toGbk(s); }
};

bool hasHighByte(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw IniFileError(
        (QStringLiteral("INI file \"") + path + QStringLiteral("\": ") + reason).toStdString());
}

// A missing file (or folder) reads as empty. O_NONBLOCK: opening a pipe must not wait for a
// writer; only a regular file is read at all.
QByteArray readFileBytes(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        fail(path, QStringLiteral("not a regular file"));
    if (st.st_size > IniFile::MaxFileSize)
        fail(path, QStringLiteral("larger than %1 bytes").arg(IniFile::MaxFileSize));
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    // A file that grows while it is read is cut at the cap all the same.
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > IniFile::MaxFileSize)
                fail(path, QStringLiteral("larger than %1 bytes").arg(IniFile::MaxFileSize));
            bytes.resize(bytes.size() + 4096);
        }
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

// UTF-16 files are told by their byte order mark alone: GBK and UTF-8 texts never start with
// FF FE or FE FF.
std::optional<QStringConverter::Encoding> utf16Of(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringConverter::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

// The lines of a file's bytes, and the encoding they are read in.
Loaded parse(QByteArray bytes)
{
    Loaded l;
    l.utf16 = utf16Of(bytes);
    if (l.utf16) {
        QStringDecoder decode(*l.utf16);
        bytes = QString(decode(QByteArrayView(bytes).sliced(2))).toUtf8();
    }
    l.bytes = std::move(bytes);
    const QByteArray& b = l.bytes;
    bool hasHigh = false;
    for (char c : b) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            hasHigh = true;
            break;
        }
    }
    l.utf8 = l.utf16 || (hasHigh && isValidUtf8(b));
    // CR and LF never occur inside a GBK or UTF-8 character, so the bytes split safely.
    bool eolSeen = false;
    qsizetype start = 0;
    while (start < b.size()) {
        qsizetype end = start;
        while (end < b.size() && b[end] != '\r' && b[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < b.size()) {
            next += (b[next] == '\r' && next + 1 < b.size() && b[next + 1] == '\n') ? 2 : 1;
            if (!eolSeen) {
                l.eol = b.mid(end, next - end);
                eolSeen = true;
            }
        }
        l.lines.push_back({start, end, next});
        start = next;
    }
    return l;
}

Loaded load(const QString& path)
{
    return parse(readFileBytes(path));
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
    for (size_t i = 0; i < l.lines.size(); ++i) {
        const QString line = l.text(i);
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

QString IniFile::encodingName() const
{
    const Loaded l = load(path_);
    if (l.utf16)
        return *l.utf16 == QStringConverter::Utf16LE ? QStringLiteral("UTF-16LE")
                                                     : QStringLiteral("UTF-16BE");
    return l.utf8 ? QStringLiteral("UTF-8") : QStringLiteral("GBK");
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

namespace {

// Where a key goes in a file: its line, else the last line of its section, else nowhere yet.
struct Place {
    qsizetype sectionLine = -1;
    qsizetype lastInSection = -1;
    qsizetype keyLine = -1;
};

// The first section named sec, and key k in it.
Place findKey(const Loaded& l, const QString& sec, const QString& k)
{
    Place p;
    bool inSection = false;
    for (size_t i = 0; i < l.lines.size() && p.keyLine < 0; ++i) {
        const QString line = l.text(i);
        QString s = sectionOf(line);
        if (!s.isNull()) {
            if (inSection)
                break;
            inSection = sameName(s, sec);
            if (inSection) {
                p.sectionLine = static_cast<qsizetype>(i);
                p.lastInSection = p.sectionLine;
            }
            continue;
        }
        if (!inSection)
            continue;
        QString lineKey;
        if (keyOf(line, &lineKey, nullptr)) {
            p.lastInSection = static_cast<qsizetype>(i);
            if (sameName(lineKey, k))
                p.keyLine = p.lastInSection;
        }
    }
    return p;
}

// The file's bytes with "k=value" in place: over the key's line, after the section's last key,
// or in a new section at the end.
QByteArray withEntry(const Loaded& l, const Place& p, const QString& sec, const QString& k,
                     const QString& value)
{
    const QByteArray entry = l.encode(k + QLatin1Char('=') + value);
    const QByteArray& b = l.bytes;
    QByteArray out;
    if (p.keyLine >= 0) {
        const Line& line = l.lines[p.keyLine];
        out = b.left(line.start) + entry + b.mid(line.end);
    } else if (p.sectionLine >= 0) {
        const Line& after = l.lines[p.lastInSection];
        const bool ended = after.next > after.end;
        const QByteArray eol = ended ? b.mid(after.end, after.next - after.end) : l.eol;
        out = b.left(after.next) + (ended ? QByteArray() : eol) + entry + eol + b.mid(after.next);
    } else {
        out = b;
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += l.eol;
        out += l.encode(QLatin1Char('[') + sec + QLatin1Char(']')) + l.eol + entry + l.eol;
    }
    return out;
}

// A section, key and value that read back as written: no line breaks, and nothing that reads
// as the end of a section name, a value or a section line.
bool isWritable(const QString& section, const QString& key, const QString& value)
{
    auto hasBreak = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    const QString sec = section.trimmed();
    const QString k = key.trimmed();
    // A key written as "[name]" would read back as a section line and move the keys after it.
    return !(hasBreak(section) || hasBreak(key) || hasBreak(value) ||
             sec.contains(QLatin1Char(']')) || k.contains(QLatin1Char('=')) || k.isEmpty() ||
             k.startsWith(QLatin1Char('[')));
}

} // namespace

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (!isWritable(section, key, value))
        return false;
    const QString sec = section.trimmed();
    const QString k = key.trimmed();

    Loaded l;
    try {
        l = load(path_);
    } catch (const IniFileError&) {
        return false;
    }
    const Place place = findKey(l, sec, k);
    QByteArray out = withEntry(l, place, sec, k, value);
    // A GBK file that comes out as well-formed UTF-8 would read back as other characters, and
    // in a file of plain ASCII (no encoding of its own yet) a character GBK lacks would become
    // '?': such a file is written as UTF-8 (its other lines converted), which reads back as
    // written. The lines keep their order, so the line numbers found above still hold.
    const QString added = sec + k + value;
    if (!l.utf8 && ((hasHighByte(out) && isValidUtf8(out)) ||
                    (!hasHighByte(l.bytes) && fromGbk(toGbk(added)) != added))) {
        // A UTF-8 byte order mark stays as it is: read as GBK its last byte would take the
        // first character of the file with it.
        const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
        const bool hasBom = l.bytes.startsWith(bom);
        l = parse((hasBom ? bom : QByteArray()) +
                  fromGbk(hasBom ? l.bytes.mid(bom.size()) : l.bytes).toUtf8());
        l.utf8 = true;
        out = withEntry(l, place, sec, k, value);
    }

    if (l.utf16) {
        QStringEncoder encode(*l.utf16, QStringConverter::Flag::WriteBom);
        out = encode(QString::fromUtf8(out));
    }
    // Never through a planted link nor over a pipe or device (see safe_file.h).
    return replaceFile(path_, out);
}

} // namespace posshell::platform
