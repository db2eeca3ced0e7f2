#include "report/pdf_writer.h"

#include "report/engine.h"
#include "report/memo_text.h"
#include "report/pdf_font.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>

#include <charconv>
#include <cmath>

namespace posshell::report {

namespace {

// The page stream is drawn in pixels of this resolution, y down, as paintPage paints a PDF
// page: text laid out at this resolution puts its glyphs where Qt's PDF output put them.
constexpr double kDpi = 1200;
constexpr double kPerUnit = kDpi / 2540; // device pixels per hundredth of a millimetre
constexpr double kItalicShear = 0.3;     // Qt's slant for a face without an italic

// A page's size in whole points, as Qt's PDF output (and so the queue's media) has it.
QSize pointSize(const PreparedPage& page)
{
    return QSize(static_cast<int>(std::lround(page.size.width() * 72 / 25.4)),
                 static_cast<int>(std::lround(page.size.height() * 72 / 25.4)));
}

// Glyph positions on Qt's grid of 1/64 of a layout unit, where its PDF output put them.
double onGrid(double v)
{
    return std::round(v * 64) / 64;
}

// A number as PDF writes it: up to six decimals, no trailing zeros, then a space. By hand, as
// the page streams are mostly numbers and the library's formatting of a fixed precision costs
// several times more.
void num(QByteArray& b, double v)
{
    const double scaled = std::round(v * 1e6);
    if (!(std::abs(scaled) < 9e15)) { // out of range or not a number
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0,
                               std::chars_format::fixed, 6);
        b.append(buf, r.ptr - buf).append(' ');
        return;
    }
    auto n = static_cast<quint64>(std::abs(scaled));
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    quint64 fraction = n % 1000000;
    n /= 1000000;
    if (fraction) {
        int digits = 6;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        for (; digits > 0; --digits, fraction /= 10)
            *--p = static_cast<char>('0' + fraction % 10);
        *--p = '.';
    }
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    if (scaled < 0)
        *--p = '-';
    b.append(p, end - p).append(' ');
}

void rect(QByteArray& b, const QRectF& r)
{
    num(b, r.x());
    num(b, r.y());
    num(b, r.width());
    num(b, r.height());
    b.append("re ");
}

void hex4(QByteArray& b, uint v)
{
    static const char digits[] = "0123456789ABCDEF";
    const char out[4] = {digits[(v >> 12) & 0xf], digits[(v >> 8) & 0xf], digits[(v >> 4) & 0xf],
                         digits[v & 0xf]};
    b.append(out, 4);
}

QByteArray deflate(const QByteArray& data)
{
    return qCompress(data, 1).mid(4); // qCompress puts the length before the zlib stream
}

// One face as this document uses it: the glyphs drawn (their number in the document's font
// is their place here; 0 is .notdef), their widths and the text each stands for.
struct DocFont {
    pdf::Face* face = nullptr;
    int object = 0;
    QHash<quint32, quint16> codes;
    std::vector<quint32> glyphs{0};
    std::vector<int> widths; // of codes 1, 2, ... in thousandths of an em
    QHash<quint32, char32_t> text;

    quint16 code(quint32 glyph)
    {
        auto it = codes.constFind(glyph);
        if (it != codes.constEnd())
            return *it;
        if (glyphs.size() >= 0xffff)
            throw ReportError(QStringLiteral("too many different glyphs for a PDF font"));
        const auto c = static_cast<quint16>(glyphs.size());
        glyphs.push_back(glyph);
        widths.push_back(widthOf(glyph));
        codes.insert(glyph, c);
        return c;
    }
    int widthOf(quint32 glyph) const
    {
        return static_cast<int>(
            std::lround(face->glyph(glyph).advance * 1000.0 / face->unitsPerEm()));
    }
};

class Writer {
public:
    QByteArray write(const std::vector<PreparedPage>& pages);

private:
    QByteArray out_;
    std::vector<qint64> offsets_{0};
    std::vector<std::pair<QRawFont, size_t>> rawFonts_;
    std::vector<DocFont> fonts_;
    QHash<qint64, int> imageIndex_;
    std::vector<int> images_;
    LayoutDevice device_{static_cast<int>(kDpi)};
    MemoText memo_;
    std::vector<std::pair<char32_t, quint32>> chars_;
    // Text state of the page stream (-1: not known, after a restore)
    int currentFont_ = -1;
    bool inUnits_ = false; // within a block drawn in hundredths of a millimetre

    int reserve()
    {
        offsets_.push_back(-1);
        return static_cast<int>(offsets_.size() - 1);
    }
    void begin(int object)
    {
        offsets_[static_cast<size_t>(object)] = out_.size();
        out_ += QByteArray::number(object) + " 0 obj\n";
    }
    void object(int object, const QByteArray& body)
    {
        begin(object);
        out_ += body + "\nendobj\n";
    }
    void stream(int object, const QByteArray& dict, const QByteArray& data)
    {
        const QByteArray packed = deflate(data);
        begin(object);
        out_ += "<<" + dict + " /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) +
                ">>\nstream\n" + packed + "\nendstream\nendobj\n";
    }

    QByteArray page(const PreparedPage& page);
    void units(QByteArray& s, bool on);
    void item(QByteArray& s, const PreparedItem& item);
    void text(QByteArray& s, const PreparedItem& item);
    void barcode(QByteArray& s, const PreparedItem& item, const QRectF& r);
    void runs(QByteArray& s, const QList<QGlyphRun>& runs, QPointF origin, double scale,
              const QFont& font, const QString& text);
    DocFont& font(const QRawFont& raw, size_t& index);
    int image(const QImage& image);
    void writeFont(const DocFont& f, size_t index);
    void writeImage(int object, const QImage& image);
};

QByteArray Writer::write(const std::vector<PreparedPage>& pages)
{
    out_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    const int catalog = reserve(), tree = reserve(), resources = reserve(), info = reserve();
    QByteArray kids;
    for (const PreparedPage& pg : pages) {
        const int pageObject = reserve(), contents = reserve();
        const QByteArray data = page(pg);
        stream(contents, QByteArray(), data);
        const QSize points = pointSize(pg);
        QByteArray body = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                          QByteArray::number(points.width()) + ' ' +
                          QByteArray::number(points.height()) + "] /Resources 3 0 R /Contents " +
                          QByteArray::number(contents) + " 0 R>>";
        object(pageObject, body);
        kids += QByteArray::number(pageObject) + " 0 R ";
    }
    QByteArray res = "<</ProcSet [/PDF /Text /ImageB /ImageC]";
    if (!fonts_.empty()) {
        res += " /Font <<";
        for (size_t i = 0; i < fonts_.size(); ++i)
            res += "/F" + QByteArray::number(qulonglong(i)) + ' ' +
                   QByteArray::number(fonts_[i].object) + " 0 R ";
        res += ">>";
    }
    if (!images_.empty()) {
        res += " /XObject <<";
        for (size_t i = 0; i < images_.size(); ++i)
            res += "/Im" + QByteArray::number(qulonglong(i)) + ' ' +
                   QByteArray::number(images_[i]) + " 0 R ";
        res += ">>";
    }
    object(resources, res + ">>");
    for (size_t i = 0; i < fonts_.size(); ++i)
        writeFont(fonts_[i], i);
    object(catalog, "<</Type /Catalog /Pages 2 0 R>>");
    object(tree, "<</Type /Pages /Kids [" + kids + "] /Count " +
                     QByteArray::number(qulonglong(pages.size())) + ">>");
    object(info, "<</Creator (posshell) /Producer (posshell)>>");
    const qint64 xref = out_.size();
    out_ +=
        "xref\n0 " + QByteArray::number(qulonglong(offsets_.size())) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i)
        out_ += QByteArray::number(offsets_[i]).rightJustified(10, '0') + " 00000 n \n";
    out_ += "trailer\n<</Size " + QByteArray::number(qulonglong(offsets_.size())) +
            " /Root 1 0 R /Info 4 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    (void)tree;
    return std::move(out_);
}

QByteArray Writer::page(const PreparedPage& page)
{
    QByteArray s;
    s.reserve(4096);
    // Pixels of kDpi, y down from the top left, as paintPage's painter.
    s += "0.06 0 0 -0.06 0 " + QByteArray::number(pointSize(page).height()) +
         " cm 0 g 0 G 0 J 2 j\n";
    currentFont_ = -1;
    inUnits_ = false;
    for (const PreparedItem& it : page.items)
        item(s, it);
    units(s, false);
    return s;
}

// Lines, rectangles, barcodes and pictures are drawn in hundredths of a millimetre, as
// paintPage paints them: a line whose edge falls on a pixel's edge then prints on the same
// side of it as before.
void Writer::units(QByteArray& s, bool on)
{
    if (on && !inUnits_)
        s += "q 0.472440944 0 0 0.472440944 0 0 cm\n";
    else if (!on && inUnits_)
        s += "Q\n";
    inUnits_ = on;
}

void Writer::item(QByteArray& s, const PreparedItem& item)
{
    const QRectF r(item.rect.x() * 100, item.rect.y() * 100, item.rect.width() * 100,
                   item.rect.height() * 100);
    auto width = [&] {
        units(s, true);
        num(s, item.lineWidth * 100);
        s += "w ";
    };
    auto line = [&](QPointF a, QPointF b) {
        num(s, a.x());
        num(s, a.y());
        s += "m ";
        num(s, b.x());
        num(s, b.y());
        s += "l S\n";
    };
    switch (item.kind) {
    case PreparedItem::Kind::Text:
        if (item.frameLeft || item.frameTop || item.frameRight || item.frameBottom) {
            width();
            if (item.frameLeft)
                line(r.topLeft(), r.bottomLeft());
            if (item.frameTop)
                line(r.topLeft(), r.topRight());
            if (item.frameRight)
                line(r.topRight(), r.bottomRight());
            if (item.frameBottom)
                line(r.bottomLeft(), r.bottomRight());
        }
        if (!item.text.isEmpty())
            text(s, item);
        break;
    case PreparedItem::Kind::Line:
        width();
        line(r.topLeft(), r.bottomRight());
        break;
    case PreparedItem::Kind::Rectangle:
        width();
        rect(s, r);
        s += item.fill ? "B\n" : "S\n";
        break;
    case PreparedItem::Kind::Image:
        if (!item.image.isNull()) {
            units(s, true);
            const QRectF at = pictureRect(item.image.size(), r);
            s += "q ";
            num(s, at.width());
            s += "0 0 ";
            num(s, -at.height());
            num(s, at.x());
            num(s, at.y() + at.height());
            s += "cm /Im" + QByteArray::number(image(item.image)) + " Do Q\n";
        }
        break;
    case PreparedItem::Kind::Barcode:
        if (item.barcode && !item.barcode->size.isEmpty())
            barcode(s, item, r);
        break;
    }
}

void Writer::text(QByteArray& s, const PreparedItem& item)
{
    units(s, false);
    const QFont font = deviceFont(item, kDpi);
    const QRectF d = textRect(item, kDpi, kDpi);
    if (!memo_.layOut(font, &device_, d, item.flags, item.text))
        return;
    if (memo_.clip()) {
        s += "q ";
        rect(s, d);
        s += "W n\n";
    }
    s += "BT\n";
    for (int i = 0; i < memo_.lineCount(); ++i) {
        const QTextLine line = memo_.line(i);
        runs(s, line.glyphRuns(), memo_.origin(i), 1, font,
             memo_.text().mid(line.textStart(), line.textLength()));
    }
    s += "ET\n";
    if (memo_.clip()) {
        s += "Q\n";
        currentFont_ = -1;
    }
}

void Writer::barcode(QByteArray& s, const PreparedItem& item, const QRectF& r)
{
    const BarcodeShape& b = *item.barcode;
    const BarcodePlacement at = placeBarcode(b, r, item.keepAspect);
    units(s, true);
    // Each bar filled on its own, as painted: one path of all bars would join them without
    // the seams a smoothing rasteriser leaves between painted bars, and print otherwise.
    for (const QRectF& bar : b.bars) {
        rect(s, QRectF(at.ox + bar.x() * at.sx, at.oy + bar.y() * at.sy, bar.width() * at.sx,
                       bar.height() * at.sy));
        s += "f\n";
    }
    for (const auto& l : b.labels) {
        const QFont f = barcodeLabelFont(l.fontSize * at.sy);
        const double w = QFontMetricsF(f).horizontalAdvance(l.text);
        QTextLayout layout(l.text, f);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            continue;
        const QPointF base(at.ox + l.position.x() * at.sx - w / 2,
                           at.oy + l.position.y() * at.sy - line.ascent());
        units(s, false);
        s += "BT\n";
        runs(s, line.glyphRuns(), base, kPerUnit, f, l.text);
        s += "ET\n";
    }
}

// Glyph runs at origin (layout units, scale device pixels each): each run's glyphs in one
// TJ array from its first glyph, the layout's positions kept by spacing where a glyph's own
// advance would put the next one elsewhere.
void Writer::runs(QByteArray& s, const QList<QGlyphRun>& glyphRuns, QPointF origin, double scale,
                  const QFont& requested, const QString& text)
{
    for (const QGlyphRun& run : glyphRuns) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (glyphs.isEmpty())
            continue;
        size_t index = 0;
        DocFont& f = font(run.rawFont(), index);
        chars_.clear();
        f.face->glyphsFor(text, chars_);
        for (const auto& [c, g] : chars_) {
            if (g && !f.text.contains(g))
                f.text.insert(g, c);
        }
        const double size = run.rawFont().pixelSize() * scale;
        const bool bold = requested.weight() >= QFont::Bold && !f.face->bold();
        const double shear =
            requested.style() != QFont::StyleNormal && !f.face->italic() ? kItalicShear * size : 0;
        if (currentFont_ != static_cast<int>(index)) {
            s += "/F" + QByteArray::number(qulonglong(index)) + " 1 Tf\n";
            currentFont_ = static_cast<int>(index);
        }
        // Qt's PDF output emboldens a face without a bold by drawing its glyphs again half a
        // line's thickness to the left, marked as no text so that the text is copied once.
        const double passes = bold ? 2 : 1;
        const double offset = bold ? QFontMetricsF(requested).lineWidth() * scale / 2 : 0;
        for (int pass = 0; pass < passes; ++pass) {
            if (pass == 1)
                s += "/Span <</ActualText <>>> BDC\n";
            double penX = 0, y = 0;
            bool open = false, inHex = false;
            for (qsizetype i = 0; i < glyphs.size(); ++i) {
                const quint16 code = f.code(glyphs[i]);
                const QPointF at = origin + positions[i];
                const QPointF p(onGrid(at.x()) * scale - pass * offset, onGrid(at.y()) * scale);
                if (!open || std::abs(p.y() - y) > 0.001) {
                    if (open)
                        s += inHex ? ">] TJ\n" : "] TJ\n";
                    num(s, size);
                    s += "0 ";
                    num(s, shear);
                    num(s, -size);
                    num(s, p.x());
                    num(s, p.y());
                    s += "Tm [";
                    open = true;
                    inHex = false;
                    penX = p.x();
                    y = p.y();
                }
                const double adjust = (p.x() - penX) * 1000 / size;
                if (std::abs(adjust) > 0.05) {
                    if (inHex)
                        s += '>';
                    num(s, -adjust);
                    inHex = false;
                    penX = p.x();
                }
                if (!inHex)
                    s += '<';
                inHex = true;
                hex4(s, code);
                penX += f.widths[code - 1] * size / 1000;
            }
            s += inHex ? ">] TJ\n" : "] TJ\n";
            if (pass == 1)
                s += "EMC\n";
        }
    }
}

DocFont& Writer::font(const QRawFont& raw, size_t& index)
{
    for (const auto& [known, i] : rawFonts_) {
        if (known == raw) {
            index = i;
            return fonts_[i];
        }
    }
    pdf::Face* face = &pdf::Face::of(raw);
    for (size_t i = 0; i < fonts_.size(); ++i) {
        if (fonts_[i].face == face) {
            rawFonts_.emplace_back(raw, i);
            index = i;
            return fonts_[i];
        }
    }
    DocFont f;
    f.face = face;
    f.object = reserve();
    f.widths.reserve(64);
    fonts_.push_back(std::move(f));
    index = fonts_.size() - 1;
    rawFonts_.emplace_back(raw, index);
    return fonts_.back();
}

int Writer::image(const QImage& picture)
{
    auto it = imageIndex_.constFind(picture.cacheKey());
    if (it != imageIndex_.constEnd())
        return *it;
    const int object = reserve();
    writeImage(object, picture);
    images_.push_back(object);
    const int index = static_cast<int>(images_.size() - 1);
    imageIndex_.insert(picture.cacheKey(), index);
    return index;
}

// A picture as 8-bit grey when it has no colour, else RGB, with its transparency as a soft
// mask; drawn without smoothing, as paintPicture draws it.
void Writer::writeImage(int object, const QImage& picture)
{
    QByteArray dict = " /Type /XObject /Subtype /Image /Width " +
                      QByteArray::number(picture.width()) + " /Height " +
                      QByteArray::number(picture.height()) + " /BitsPerComponent 8";
    const bool alpha = picture.hasAlphaChannel();
    const bool grey = picture.allGray();
    const QImage pixels =
        picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    QByteArray data;
    const int rowBytes = picture.width() * (grey ? 1 : 3);
    data.reserve(qsizetype(rowBytes) * picture.height());
    for (int y = 0; y < pixels.height(); ++y)
        data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), rowBytes);
    dict += grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
    if (alpha) {
        const QImage mask = picture.convertToFormat(QImage::Format_Alpha8);
        QByteArray a;
        a.reserve(qsizetype(picture.width()) * picture.height());
        for (int y = 0; y < mask.height(); ++y)
            a.append(reinterpret_cast<const char*>(mask.constScanLine(y)), mask.width());
        const int maskObject = reserve();
        stream(maskObject,
               " /Type /XObject /Subtype /Image /Width " + QByteArray::number(picture.width()) +
                   " /Height " + QByteArray::number(picture.height()) +
                   " /BitsPerComponent 8 /ColorSpace /DeviceGray",
               a);
        dict += " /SMask " + QByteArray::number(maskObject) + " 0 R";
    }
    stream(object, dict, data);
}

// The document's font for one face: a Type 0 font over a TrueType CID font whose glyph
// numbers are the codes, the subset program, and the map from codes to text.
void Writer::writeFont(const DocFont& f, size_t index)
{
    // A subset's name starts with a tag of six capitals that tells subsets apart.
    uint hash = qHash(QByteArray::number(qulonglong(index))) ^ f.face->postScriptName().size();
    for (quint32 g : f.glyphs)
        hash = hash * 31 + g;
    QByteArray name;
    for (int i = 0; i < 6; ++i, hash /= 26)
        name.append(static_cast<char>('A' + hash % 26));
    name += '+' + f.face->postScriptName();
    const double em = 1000.0 / f.face->unitsPerEm();

    const int cid = reserve(), descriptor = reserve(), file = reserve(), map = reserve();
    object(f.object, "<</Type /Font /Subtype /Type0 /BaseFont /" + name +
                         " /Encoding /Identity-H /DescendantFonts [" + QByteArray::number(cid) +
                         " 0 R] /ToUnicode " + QByteArray::number(map) + " 0 R>>");
    QByteArray widths = "[0 [" + QByteArray::number(f.widthOf(0));
    for (int w : f.widths)
        widths += ' ' + QByteArray::number(w);
    widths += "]]";
    object(cid, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                    " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>>"
                    " /FontDescriptor " +
                    QByteArray::number(descriptor) + " 0 R /CIDToGIDMap /Identity /W " + widths +
                    ">>");
    const QRect box = f.face->box();
    QByteArray d = "<</Type /FontDescriptor /FontName /" + name + " /Flags " +
                   QByteArray::number(f.face->italic() ? 4 + 64 : 4) + " /FontBBox [";
    num(d, box.left() * em);
    num(d, box.top() * em);
    num(d, (box.right() + 1) * em);
    num(d, (box.bottom() + 1) * em);
    d += "] /ItalicAngle 0 /Ascent ";
    num(d, f.face->ascent() * em);
    d += "/Descent ";
    num(d, f.face->descent() * em);
    d += "/CapHeight ";
    num(d, f.face->capHeight() * em);
    d += "/StemV 80 /FontFile2 " + QByteArray::number(file) + " 0 R>>";
    object(descriptor, d);
    const QByteArray program = pdf::trueTypeSubset(*f.face, f.glyphs);
    stream(file, " /Length1 " + QByteArray::number(program.size()), program);

    std::vector<std::pair<quint16, char32_t>> entries;
    for (size_t code = 1; code < f.glyphs.size(); ++code) {
        const auto it = f.text.constFind(f.glyphs[code]);
        if (it != f.text.constEnd())
            entries.emplace_back(static_cast<quint16>(code), *it);
    }
    stream(map, QByteArray(), pdf::textMap(entries));
}

} // namespace

QByteArray pdfDocument(const std::vector<PreparedPage>& pages)
{
    return Writer().write(pages);
}

} // namespace posshell::report
