/*
 * Turns the fonts Qt lays text out with into font data the PDF writer can embed. Face::of maps a
 * QRawFont to one shared Face per family, own style and font header, dropping any slant or
 * thickening Qt added. A Face caches character-to-glyph lookups, and glyphs converted from Qt's
 * outline paths into TrueType quadratic "glyf" records in font units. trueTypeSubset then builds a
 * small sfnt file from the glyphs the caller lists, each list position becoming that glyph's index
 * in the subset. textMap writes the ToUnicode CMap that maps those two-byte codes back to
 * characters. One mutex guards the registry and every cache, and faces are never freed.
 */
#include "report/pdf_font.h"

#include <QMutex>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <map>

namespace posshell::report::pdf {

namespace {

// Lock: facesLock guards the face registry and every face's glyph and character caches.
QMutex& facesLock()
{
    // A function-local static is built on first use, so it exists before any caller locks it,
    // whatever the order of static initialisation.
    static QMutex lock;
    return lock;
}

// Never destroyed: see Face.
std::map<QByteArray, Face*>& faces()
{
    // The registry is allocated and never deleted, so the Face references Face::of returns stay
    // valid until the process ends.
    static auto* registry = new std::map<QByteArray, Face*>;
    return *registry;
}

quint16 u16(const QByteArray& t, int at)
{
    // A read past the end of the table returns 0. A missing or short table therefore reads as
    // zeros instead of reading out of bounds.
    return at + 2 <= t.size() ? qFromBigEndian<quint16>(t.constData() + at) : 0;
}

qint16 s16(const QByteArray& t, int at)
{
    // Reinterprets the same bits as signed, e.g. 0xFFFF becomes -1.
    return static_cast<qint16>(u16(t, at));
}

void put16(QByteArray& b, int v)
{
    // Keeps only the low 16 bits, so negatives come out in two's complement, e.g. -3 is written FF
    // FD.
    const auto u = static_cast<quint16>(v);
    b.append(static_cast<char>(u >> 8)).append(static_cast<char>(u & 0xff));
}

void put32(QByteArray& b, quint32 v)
{
    // Big-endian, with the high half first: 0x00010000 is written 00 01 00 00.
    put16(b, static_cast<int>(v >> 16));
    put16(b, static_cast<int>(v & 0xffff));
}

// PostScript names allow letters, digits and a few marks only.
QByteArray psName(const QString& family, const QString& style)
{
    QByteArray out;
    // "DejaVu Sans" with style "Bold" gives "DejaVuSans-Bold": the space is dropped and the hyphen
    // kept.
    const QString full = style.isEmpty() ? family : family + QLatin1Char('-') + style;
    for (QChar c : full) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')
            out.append(static_cast<char>(u));
    }
    // A name with no usable characters falls back to "Font", and a long one is cut to 60 bytes.
    return out.isEmpty() ? QByteArray("Font") : out.left(60);
}

// A TrueType contour under construction: on- and off-curve points in font units, y up.
struct Contour {
    // points and onCurve are parallel, with one flag per point.
    std::vector<QPoint> points;
    std::vector<bool> onCurve;
    void add(QPointF p, bool on)
    {
        // Qt paths point y down and TrueType y up, so y is negated; both coordinates are rounded
        // to whole font units.
        points.emplace_back(static_cast<int>(std::lround(p.x())),
                            static_cast<int>(std::lround(-p.y())));
        onCurve.push_back(on);
    }
};

// A cubic segment as quadratic ones (TrueType has no cubic curves), split in halves until a
// quadratic stays within a tenth of a font unit of it; a quadratic Qt raised to a cubic comes
// back exactly in one piece.
void addCubic(Contour& c, QPointF p0, QPointF p1, QPointF p2, QPointF p3, int depth)
{
    // d is the third difference of the control points, and √3/36·|d| bounds the distance between
    // the cubic and its single best quadratic. A quadratic raised to a cubic has d = 0, so its
    // error is 0. The depth cap of 6 limits a segment to 64 pieces.
    const QPointF d = p3 - 3 * p2 + 3 * p1 - p0;
    const double error = std::sqrt(3.0) / 36 * std::hypot(d.x(), d.y());
    if (error <= 0.1 || depth >= 6) {
        // The quadratic's control point. For a raised quadratic with control q, p1 = (p0+2q)/3 and
        // p2 = (2q+p3)/3, so 3(p1+p2) - p0 - p3 = 4q, and the expression returns q exactly.
        c.add((3 * (p1 + p2) - p0 - p3) / 4, false);
        c.add(p3, true);
        return;
    }
    // This splits the cubic at t = 0.5 by repeated midpoints (de Casteljau); mid is the point on
    // the curve where both halves meet.
    const QPointF a = (p0 + p1) / 2, b = (p1 + p2) / 2, e = (p2 + p3) / 2;
    const QPointF ab = (a + b) / 2, be = (b + e) / 2, mid = (ab + be) / 2;
    addCubic(c, p0, a, ab, mid, depth + 1);
    addCubic(c, mid, be, e, p3, depth + 1);
}

std::vector<Contour> contoursOf(const QPainterPath& path)
{
    std::vector<Contour> contours;
    // The end of the previous element, which is where the next curve starts.
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // Each MoveTo opens a new contour with an on-curve start.
            contours.emplace_back();
            contours.back().add(e, true);
            break;
        case QPainterPath::LineToElement:
            // A line with no MoveTo before it still needs a contour to hold it.
            if (contours.empty())
                contours.emplace_back();
            contours.back().add(e, true);
            break;
        case QPainterPath::CurveToElement:
            // A CurveTo is followed by two CurveToData elements (the second control point and the
            // end point). All three are consumed here. A curve that is cut short, or that has no
            // contour yet, is skipped.
            if (i + 2 < path.elementCount() && !contours.empty()) {
                addCubic(contours.back(), current, e, path.elementAt(i + 1), path.elementAt(i + 2),
                         0);
                current = path.elementAt(i + 2);
                i += 2;
                continue;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
        current = e;
    }
    // A closed contour repeats its first point at its end; TrueType closes contours itself.
    std::vector<Contour> out;
    for (Contour& c : contours) {
        // The repeated first point is removed only when it is on-curve, so an off-curve closing
        // point is kept.
        if (c.points.size() > 1 && c.points.back() == c.points.front() && c.onCurve.back()) {
            c.points.pop_back();
            c.onCurve.pop_back();
        }
        // A contour of fewer than two points, such as a lone MoveTo, draws nothing and is dropped.
        if (c.points.size() >= 2)
            out.push_back(std::move(c));
    }
    return out;
}

// Flags and coordinates as "glyf" stores them: one-byte deltas where they fit.
QByteArray encodeGlyph(const std::vector<Contour>& contours, Glyph& g)
{
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    QByteArray flags, xs, ys;
    QByteArray ends;
    int count = 0;
    // Deltas run from the previous point across contour boundaries, starting from (0,0), as "glyf"
    // expects.
    QPoint last(0, 0);
    for (const Contour& c : contours) {
        for (size_t i = 0; i < c.points.size(); ++i) {
            const QPoint p = c.points[i];
            minX = std::min(minX, p.x());
            minY = std::min(minY, p.y());
            maxX = std::max(maxX, p.x());
            maxY = std::max(maxY, p.y());
            // Bit 0x01 marks an on-curve point.
            quint8 f = c.onCurve[i] ? 0x01 : 0x00;
            const int dx = p.x() - last.x(), dy = p.y() - last.y();
            // For x, 0x10 without 0x02 means "same as before" and stores no bytes. With 0x02 it
            // means one unsigned byte, and 0x10 then marks it positive. Otherwise two signed bytes
            // are stored: dx = -5 gives flag 0x02 and byte 05, and dx = 300 gives 01 2C.
            if (dx == 0) {
                f |= 0x10;
            } else if (std::abs(dx) < 256) {
                f |= 0x02 | (dx > 0 ? 0x10 : 0);
                xs.append(static_cast<char>(std::abs(dx)));
            } else {
                put16(xs, dx);
            }
            // y follows the same scheme as x, with 0x20 and 0x04 in place of 0x10 and 0x02.
            if (dy == 0) {
                f |= 0x20;
            } else if (std::abs(dy) < 256) {
                f |= 0x04 | (dy > 0 ? 0x20 : 0);
                ys.append(static_cast<char>(std::abs(dy)));
            } else {
                put16(ys, dy);
            }
            flags.append(static_cast<char>(f));
            last = p;
        }
        count += static_cast<int>(c.points.size());
        // ends holds the index of each contour's last point: contours of 4 and 3 points give 3 and
        // 6.
        put16(ends, count - 1);
    }
    QByteArray out;
    // The glyph header: the contour count, then the bounding box over all points.
    put16(out, static_cast<int>(contours.size()));
    put16(out, minX);
    put16(out, minY);
    put16(out, maxX);
    put16(out, maxY);
    out += ends;
    put16(out, 0); // no instructions: outlines are drawn unhinted, as Qt laid them out
    out += flags + xs + ys;
    // Pads to four bytes, so every "loca" offset in the subset stays a multiple of four.
    while (out.size() % 4)
        out.append('\0');
    // Keeps the box, point count and contour count for the subset's "head", "hmtx" and "maxp".
    g.xMin = static_cast<qint16>(minX);
    g.yMin = static_cast<qint16>(minY);
    g.xMax = static_cast<qint16>(maxX);
    g.yMax = static_cast<qint16>(maxY);
    g.points = count;
    g.contours = static_cast<int>(contours.size());
    return out;
}

} // namespace

namespace {

// A face's own style, as FreeType reads it: it decides whether Qt slants or emboldens it.
void styleOf(const QRawFont& font, const QByteArray& head, const QByteArray& os2, bool& bold,
             bool& italic)
{
    if (os2.size() >= 64) {
        // In OS/2 fsSelection, bit 0 marks italic, bit 9 oblique and bit 5 bold.
        const quint16 selection = u16(os2, 62);
        italic = selection & (1 | 512);
        bold = selection & 32;
    } else if (head.size() >= 54) {
        // head's macStyle bits: 1 for bold, 2 for italic.
        const quint16 macStyle = u16(head, 44);
        bold = macStyle & 1;
        italic = macStyle & 2;
    } else { // not an sfnt face (a Type 1 font): what Qt knows of it
        bold = font.weight() >= QFont::DemiBold;
        italic = font.style() != QFont::StyleNormal;
    }
}

// The face without the slant or the thicker outlines Qt gives a face that has no italic or no
// bold: a PDF draws those as Qt's PDF output does, with the face's own outlines.
QRawFont plainFace(const QRawFont& font, bool bold, bool italic, const QByteArray& head,
                   const QByteArray& os2)
{
    // Qt asked for italic or bold, but the face itself is neither, so Qt drew the slant or weight
    // itself.
    const bool slanted = font.style() != QFont::StyleNormal && !italic;
    const bool thickened = font.weight() >= QFont::Bold && !bold;
    if (!slanted && !thickened)
        return font;
    // Asks again for the same family, unhinted and without fallback fonts, at a pixel size of at
    // least 1. Slanted requests are made upright, and thickened ones use the face's own OS/2
    // weight class, read from offset 4.
    QFont request(font.familyName());
    request.setStyleStrategy(QFont::NoFontMerging);
    request.setHintingPreference(QFont::PreferNoHinting);
    request.setPixelSize(std::max(1, static_cast<int>(font.pixelSize())));
    request.setStyle(slanted ? QFont::StyleNormal : font.style());
    const int weight = os2.size() >= 6 ? u16(os2, 4) : int(QFont::Normal);
    request.setWeight(
        static_cast<QFont::Weight>(thickened ? std::clamp(weight, 1, 1000) : font.weight()));
    const QRawFont plain = QRawFont::fromFont(request);
    // The new face is taken only if it has the same "head" table, that is the same face file, and
    // is upright; otherwise the font as given is kept.
    if (plain.isValid() && plain.fontTable("head") == head && plain.style() == QFont::StyleNormal)
        return plain;
    return font;
}

} // namespace

Face& Face::of(const QRawFont& font)
{
    // The key joins the family, the face's own bold and italic, and either the whole "head" table
    // in hex or, without one, the style name and weight. So one face requested at different sizes,
    // or with Qt's added styling, maps to one Face.
    const QByteArray head = font.fontTable("head");
    const QByteArray os2 = font.fontTable("OS/2");
    bool bold = false, italic = false;
    styleOf(font, head, os2, bold, italic);
    // One face however Qt styled it: its file's header and style tell faces apart.
    const QByteArray key =
        font.familyName().toUtf8() + '/' + QByteArray::number(bold) + QByteArray::number(italic) +
        '/' +
        (head.size() >= 54 ? head.toHex()
                           : font.styleName().toUtf8() + '/' + QByteArray::number(font.weight()));
    QMutexLocker locker(&facesLock());
    // operator[] inserts a null entry for a new key. The Face is made under the lock, so
    // concurrent callers share one.
    Face*& face = faces()[key];
    if (!face)
        face = new Face(plainFace(font, bold, italic, head, os2), bold, italic);
    return *face;
}

Face::Face(const QRawFont& font, bool bold, bool italic) : font_(font), bold_(bold), italic_(italic)
{
    const QByteArray head = font.fontTable("head");
    const QByteArray hhea = font.fontTable("hhea");
    // Units per em is kept within 16 to 16384, and the font is resized to that many pixels.
    // Metrics and paths then come out in font units: a 2048-unit face gives ascent and outlines on
    // its own grid.
    unitsPerEm_ = std::clamp(static_cast<int>(std::lround(font.unitsPerEm())), 16, 16384);
    font_.setPixelSize(unitsPerEm_);
    ascent_ = static_cast<int>(std::lround(font_.ascent()));
    // Qt's descent is positive below the baseline; it is negated to the negative value TrueType
    // stores.
    descent_ = -static_cast<int>(std::lround(font_.descent()));
    capHeight_ = static_cast<int>(std::lround(font_.capHeight()));
    // A face that reports no cap height uses its ascent instead.
    if (capHeight_ <= 0)
        capHeight_ = ascent_;
    name_ = psName(font.familyName(), font.styleName());
    // Without a full "head", the box comes from the metrics and hmtx_ stays empty, so convert
    // takes advances from Qt.
    if (head.size() < 54) {
        box_ = QRect(0, descent_, unitsPerEm_, ascent_ - descent_);
        return;
    }
    // head's xMin, yMin, xMax and yMax sit at offsets 36 to 42.
    box_ = QRect(QPoint(s16(head, 36), s16(head, 38)), QPoint(s16(head, 40), s16(head, 42)));
    // numberOfHMetrics, the count of full entries in "hmtx".
    longMetrics_ = u16(hhea, 34);
    hmtx_ = font.fontTable("hmtx");
}

void Face::glyphsFor(const QString& text, std::vector<std::pair<char32_t, quint32>>& out)
{
    QMutexLocker locker(&facesLock());
    // Walks the UTF-16 text, joining a surrogate pair into one code point; a lone surrogate is
    // looked up as it stands.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        int units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        // Looked up once per character. A failed lookup, or one that yields more than one glyph,
        // caches glyph 0.
        auto it = chars_.constFind(c);
        if (it == chars_.constEnd()) {
            quint32 index[2] = {0, 0};
            int n = 2;
            if (!font_.glyphIndexesForChars(text.constData() + i, units, index, &n) || n != 1)
                index[0] = 0;
            it = chars_.insert(c, index[0]);
        }
        out.emplace_back(c, *it);
        // Skips the low surrogate of a pair.
        i += units - 1;
    }
}

Glyph Face::glyph(quint32 index)
{
    QMutexLocker locker(&facesLock());
    // Conversion runs under the lock, so each glyph is converted once and then served from the
    // cache.
    auto it = glyphs_.constFind(index);
    if (it == glyphs_.constEnd())
        it = glyphs_.insert(index, convert(index));
    return *it;
}

Glyph Face::convert(quint32 index) const
{
    Glyph g;
    // "hmtx" entries are 4 bytes each. Glyphs past numberOfHMetrics reuse the last full entry's
    // advance: with 3 entries, glyph 10 reads entry 2. The index is also kept within the table's
    // size.
    const int n = static_cast<int>(hmtx_.size() / 4);
    if (longMetrics_ > 0 && n > 0) {
        const int i = std::min<int>(static_cast<int>(index), std::min(longMetrics_, n) - 1);
        g.advance = u16(hmtx_, i * 4);
    } else {
        // At a pixel size of units per em, design-metric advances are already in font units.
        const QList<QPointF> a =
            font_.advancesForGlyphIndexes(QList<quint32>{index}, QRawFont::UseDesignMetrics);
        g.advance = a.isEmpty() ? 0 : static_cast<int>(std::lround(a.front().x()));
    }
    const std::vector<Contour> contours = contoursOf(font_.pathForGlyph(index));
    // A glyph with no contours, such as a space, keeps an empty outline; the subset gives it a
    // zero-length "glyf" entry.
    if (!contours.empty())
        g.outline = encodeGlyph(contours, g);
    return g;
}

namespace {

quint32 checksum(const QByteArray& table)
{
    // The sum of big-endian 32-bit words after zero padding, wrapping modulo 2^32.
    quint32 sum = 0;
    QByteArray padded = table;
    while (padded.size() % 4)
        padded.append('\0');
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += qFromBigEndian<quint32>(padded.constData() + i);
    return sum;
}

// The font file: the offset table, then the tables in the order of their tags.
QByteArray sfnt(const std::map<QByteArray, QByteArray>& tables)
{
    // Finds the largest power of two not above n. With 7 tables that is 4, giving searchRange 64,
    // entrySelector 2 and rangeShift 112 - 64 = 48.
    const int n = static_cast<int>(tables.size());
    int power = 1, log = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    QByteArray out;
    put32(out, 0x00010000);
    put16(out, n);
    put16(out, power * 16);
    put16(out, log);
    put16(out, n * 16 - power * 16);
    // Table data starts after the 12-byte header and one 16-byte directory entry per table.
    quint32 offset = 12 + 16 * static_cast<quint32>(n);
    QByteArray body;
    qsizetype headAt = -1;
    // std::map visits tags in byte order, which gives the sorted directory the format requires.
    for (const auto& [tag, data] : tables) {
        out += tag;
        put32(out, checksum(data));
        put32(out, offset + static_cast<quint32>(body.size()));
        put32(out, static_cast<quint32>(data.size()));
        // Remembers where "head" lands, so its checksum adjustment can be set once the whole file
        // exists.
        if (tag == "head")
            headAt = offset + body.size();
        body += data;
        while (body.size() % 4)
            body.append('\0');
    }
    out += body;
    if (headAt >= 0)
        qToBigEndian<quint32>(0xB1B0AFBA - checksum(out), out.data() + headAt + 8);
    return out;
}

} // namespace

QByteArray trueTypeSubset(Face& face, const std::vector<quint32>& glyphs)
{
    QByteArray glyf, loca, hmtx;
    int maxPoints = 0, maxContours = 0, maxAdvance = 0;
    int xMin = INT_MAX, yMin = INT_MAX, xMax = INT_MIN, yMax = INT_MIN;
    int minLeft = INT_MAX, minRight = INT_MAX, maxExtent = INT_MIN;
    // Each listed glyph becomes the subset glyph at its position, and a repeated index is stored
    // again. "loca" gets one long offset per glyph, plus a final end offset.
    for (quint32 index : glyphs) {
        const Glyph g = face.glyph(index);
        put32(loca, static_cast<quint32>(glyf.size()));
        glyf += g.outline;
        put16(hmtx, g.advance);
        // The left side bearing is xMin for an outlined glyph and 0 for an empty one.
        put16(hmtx, g.outline.isEmpty() ? 0 : g.xMin);
        maxAdvance = std::max(maxAdvance, g.advance);
        if (g.outline.isEmpty())
            continue;
        maxPoints = std::max(maxPoints, g.points);
        maxContours = std::max(maxContours, g.contours);
        xMin = std::min<int>(xMin, g.xMin);
        yMin = std::min<int>(yMin, g.yMin);
        xMax = std::max<int>(xMax, g.xMax);
        yMax = std::max<int>(yMax, g.yMax);
        minLeft = std::min<int>(minLeft, g.xMin);
        // Right side bearing: the advance minus xMax.
        minRight = std::min<int>(minRight, g.advance - g.xMax);
        maxExtent = std::max<int>(maxExtent, g.xMax);
    }
    put32(loca, static_cast<quint32>(glyf.size()));
    // If no glyph has an outline, all bounds and bearings become zero instead of the INT_MAX and
    // INT_MIN starting values.
    if (xMin > xMax) {
        xMin = yMin = xMax = yMax = minLeft = minRight = maxExtent = 0;
    }
    const int count = static_cast<int>(glyphs.size());

    QByteArray head;
    // The table version, the font revision, the checksum adjustment (patched later) and the
    // format's magic number come first.
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0); // checksum adjustment, set once the file is whole
    put32(head, 0x5F0F3CF5);
    put16(head, 0x0001);
    put16(head, face.unitsPerEm());
    head.append(16, '\0'); // created, modified
    put16(head, xMin);
    put16(head, yMin);
    put16(head, xMax);
    put16(head, yMax);
    // macStyle comes from the face's own bold and italic, not from Qt's styling.
    put16(head, (face.bold() ? 1 : 0) | (face.italic() ? 2 : 0));
    put16(head, 8); // smallest readable size
    // fontDirectionHint is 2; glyphDataFormat is 0.
    put16(head, 2);
    put16(head, 1); // long offsets in "loca"
    put16(head, 0);

    QByteArray hhea;
    // Ascender, descender and a zero line gap, then advance and bearing extremes, a vertical
    // caret, reserved fields and metric format 0. numberOfHMetrics equals the glyph count,
    // matching the full 4-byte entry written per glyph.
    put32(hhea, 0x00010000);
    put16(hhea, face.ascent());
    put16(hhea, face.descent());
    put16(hhea, 0);
    put16(hhea, maxAdvance);
    put16(hhea, minLeft);
    put16(hhea, minRight);
    put16(hhea, maxExtent);
    put16(hhea, 1);
    put16(hhea, 0);
    put16(hhea, 0);
    hhea.append(8, '\0');
    put16(hhea, 0);
    put16(hhea, count);

    QByteArray maxp;
    // Version 1.0 maxp: glyph count, the largest point and contour counts, zero composite limits,
    // 2 zones, and the remaining limits zero.
    put32(maxp, 0x00010000);
    put16(maxp, count);
    put16(maxp, maxPoints);
    put16(maxp, maxContours);
    put16(maxp, 0);
    put16(maxp, 0);
    put16(maxp, 2); // zones
    maxp.append(18, '\0');

    QByteArray post;
    // Format 3.0 stores no glyph names after its fixed 32-byte header.
    put32(post, 0x00030000); // no glyph names
    post.append(28, '\0');

    // There is no "cmap": the PDF addresses glyphs by index, and textMap supplies the mapping back
    // to text.
    return sfnt({{"glyf", glyf},
                 {"head", head},
                 {"hhea", hhea},
                 {"hmtx", hmtx},
                 {"loca", loca},
                 {"maxp", maxp},
                 {"post", post}});
}

namespace {

void hex4(QByteArray& b, uint v)
{
    // Always four uppercase hex digits, matching the CMap's two-byte codespace.
    static const char digits[] = "0123456789ABCDEF";
    const char out[4] = {digits[(v >> 12) & 0xf], digits[(v >> 8) & 0xf], digits[(v >> 4) & 0xf],
                         digits[v & 0xf]};
    b.append(out, 4);
}

} // namespace

QByteArray textMap(const std::vector<std::pair<quint16, char32_t>>& entries)
{
    // The CMap's fixed preamble, declaring two-byte codes from 0000 to FFFF.
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // At most 100 entries a section.
    for (size_t at = 0; at < entries.size(); at += 100) {
        // Entries are written in bfchar sections of at most 100 each, so 250 entries give sections
        // of 100, 100 and 50.
        const size_t n = std::min<size_t>(100, entries.size() - at);
        cmap += QByteArray::number(qulonglong(n)) + " beginbfchar\n";
        for (size_t i = at; i < at + n; ++i) {
            cmap += '<';
            hex4(cmap, entries[i].first);
            cmap += "> <";
            const char32_t c = entries[i].second;
            // Characters above the BMP are written as a UTF-16 surrogate pair: U+1F600 becomes
            // <D83DDE00>.
            if (c > 0xffff) {
                hex4(cmap, QChar::highSurrogate(c));
                hex4(cmap, QChar::lowSurrogate(c));
            } else {
                hex4(cmap, c);
            }
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

} // namespace posshell::report::pdf
