#include "print/functions.h"

#include "platform/textcodec.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace posshell::print {

namespace {

const char16_t* const kDigits[] = {u"零", u"壹", u"贰", u"叁", u"肆",
                                   u"伍", u"陆", u"柒", u"捌", u"玖"};
const char16_t* const kUnits[] = {u"分", u"角", u"元", u"拾", u"佰", u"仟", u"万", u"拾",
                                  u"佰", u"仟", u"亿", u"拾", u"佰", u"仟", u"万"};

// A character with its length in GBK bytes.
struct Piece {
    QString text;
    int bytes;
};

std::vector<Piece> gbkPieces(const QString& text)
{
    std::vector<Piece> out;
    out.reserve(text.size());
    for (int i = 0; i < text.size();) {
        const int n =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        const QString ch = text.mid(i, n);
        int bytes = 1;
        if (ch[0].unicode() >= 0x80) {
            // A character that GBK lacks is sent as one "?" byte.
            bytes = static_cast<int>(platform::toGbk(ch).size());
        }
        out.push_back({ch, bytes});
        i += n;
    }
    return out;
}

} // namespace

QString MoneyCn(double amount)
{
    QString s;
    if (!(amount >= 0)) {
        s = QStringLiteral("负");
        amount = -amount;
    }
    if (!std::isfinite(amount) || amount > 9e16)
        return QString(); // no digit string can be written for it
    // Halves away from zero on the amount in fen.
    const double fen = std::round(amount * 100);
    const QString d = QString::number(fen, 'f', 0);
    const int length = static_cast<int>(d.size());
    for (int i = 0; i < length; ++i) {
        s += QString::fromUtf16(kDigits[d[i].digitValue()]);
        const int place = length - 1 - i;
        if (place < 15)
            s += QString::fromUtf16(kUnits[place]);
    }
    const std::pair<const char16_t*, const char16_t*> steps[] = {
        {u"零仟", u"零"}, {u"零佰", u"零"}, {u"零拾", u"零"}, {u"零角", u"零"}, {u"零分", u"整"},
        {u"零零", u"零"}, {u"零零", u"零"}, {u"零亿", u"亿"}, {u"零万", u"万"}, {u"零元", u"元"},
    };
    for (const auto& [from, to] : steps)
        s.replace(QString::fromUtf16(from), QString::fromUtf16(to));
    if (s == QStringLiteral("整"))
        return QStringLiteral("零元整");
    s.replace(QStringLiteral("亿万"), QStringLiteral("亿零"));
    s.replace(QStringLiteral("零整"), QStringLiteral("整"));
    return s;
}

QString copy_left(const QString& text, int count)
{
    QString out;
    int used = 0;
    for (const Piece& p : gbkPieces(text)) {
        if (used + p.bytes > count)
            break;
        used += p.bytes;
        out += p.text;
    }
    return out;
}

QString copy_right(const QString& text, int count)
{
    const auto pieces = gbkPieces(text);
    QString out;
    int used = 0;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (used + it->bytes > count)
            break;
        used += it->bytes;
        out.prepend(it->text);
    }
    return out;
}

QString intTOcn(const QString& text, int position)
{
    int start = 1; // byte position of the current character
    for (const Piece& p : gbkPieces(text)) {
        if (position < start)
            break;
        if (position < start + p.bytes) {
            const QChar c = p.text[0];
            if (p.bytes == 1 && c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                return QString::fromUtf16(kDigits[c.unicode() - '0']);
            return QString();
        }
        start += p.bytes;
    }
    return QString();
}

QString Create_ID(const QString& prefix)
{
    const quint32 n = QRandomGenerator::global()->bounded(99999999u);
    return prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
}

QString DelIntOrZiMu(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            continue;
        out += c;
    }
    return out;
}

QString replacing(const QString& text, const QString& searched, const QString& replacement)
{
    if (searched.isEmpty())
        return text;
    if (replacement.contains(searched)) {
        QString out = text;
        return out.replace(searched, replacement);
    }
    // Rewriting by a replacement that lacks the searched text ends for every text a till
    // prints, but not provably for all: the rounds and the growth are bounded so that a
    // pathological pair leaves the text as far as it got instead of hanging the print job.
    //
    // The text is moved character by character onto a finished part that never holds the
    // searched text; the first time the finished part ends with it, that is the text's first
    // occurrence. It is taken off and the replacement is put back in front of the rest, so
    // that occurrences it forms with the text on either side are found next: the rescan from
    // the start, without rescanning (or moving) the whole text every round.
    const qsizetype limit = 16 * (text.size() + replacement.size()) + 4096;
    const qsizetype maxSize = text.size() + (1 << 20);
    QString done;
    done.reserve(text.size());
    std::vector<QChar> rest(text.crbegin(), text.crend()); // the next character at the back
    qsizetype rounds = 0;
    while (!rest.empty()) {
        done += rest.back();
        rest.pop_back();
        if (!done.endsWith(searched))
            continue;
        done.chop(searched.size());
        rest.insert(rest.end(), replacement.crbegin(), replacement.crend());
        if (++rounds > limit || done.size() + static_cast<qsizetype>(rest.size()) > maxSize)
            break;
    }
    for (auto it = rest.crbegin(); it != rest.crend(); ++it)
        done += *it;
    return done;
}

QString INI(const QString& text, const QString& startMarker, const QString& endMarker)
{
    const qsizetype start = text.indexOf(startMarker);
    if (start < 0)
        return QString();
    const QString rest = text.mid(start);
    const qsizetype end = rest.indexOf(endMarker);
    if (end < 0)
        return QString();
    const qsizetype count = end - startMarker.size();
    if (count <= 0)
        return QString();
    return rest.mid(startMarker.size(), count);
}

QString CreateQRCode(const QString& text, const QString& folder)
{
    if (text.isEmpty())
        return QString();
    QDir().mkpath(folder);
    // The code carries the text's GBK bytes, as the tills' scanners expect; a text that GBK
    // cannot hold goes as UTF-8 rather than with question marks.
    QByteArray bytes = platform::toGbk(text);
    if (platform::fromGbk(bytes) != text)
        bytes = text.toUtf8();
    QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return QString();
    constexpr int kModule = 4; // pixels per module
    constexpr int kQuiet = 4;  // modules of white border
    const int side = (code->width + 2 * kQuiet) * kModule;
    QImage image(side, side, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < kModule; ++dy)
                for (int dx = 0; dx < kModule; ++dx)
                    image.setPixel((x + kQuiet) * kModule + dx, (y + kQuiet) * kModule + dy, 1);
        }
    }
    QRcode_free(code);
    QString path = QDir(folder).filePath(Create_ID(QString()) + QStringLiteral(".bmp"));
    if (!image.save(path, "BMP"))
        return QString();
    return path;
}

} // namespace posshell::print
