/*
 * Lays a report template's bands out on millimetre pages and paints those pages with Qt. prepare
 * validates the template and runs the nested Layout, which also answers the template's variables,
 * fields and functions. When any object text mentions TOTALPAGES, Layout runs twice: once only to
 * count pages, then again with that total. Every PreparedItem holds a rect in millimetres.
 * paintPage scales a painter to hundredths of a millimetre and switches back to the device
 * transform for text; renderImage and exportJpeg paint through it, while preparedPdf hands the
 * same pages to the PDF writer, which shares the placement helpers at the end.
 */
#include "report/engine.h"

#include "report/barcode.h"
#include "report/memo_text.h"
#include "report/pdf_writer.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QTime>

#include <cmath>
#include <map>

namespace posshell::report {

namespace {

// One millimetre is 100 painting units, so a 0.2 mm pen is 20 units wide and 10 mm is 1000 units.
constexpr double kUnits = 100; // painting units per millimetre
// A dataset whose handlers never report the end would hang the print job.
constexpr long kMaxRows = 1000000;
// Taken off every side, both when measuring stretch and in textRect: a 40 mm memo keeps 39.4 mm
// for its text.
constexpr double kTextPadding = 0.3; // mm between a memo's frame and its text

// Fallback for a missing or empty family, and the only family barcode labels use.
const QString kDefaultFamily = QStringLiteral("Noto Sans CJK SC");

// Scales every coordinate alike: (10, 5, 20, 4) mm becomes (1000, 500, 2000, 400) units.
QRectF toUnits(const QRectF& mm)
{
    return QRectF(mm.x() * kUnits, mm.y() * kUnits, mm.width() * kUnits, mm.height() * kUnits);
}

// An empty family returns the default at once, with no lookup and no warning.
QString fontFamilyFor(const QString& family)
{
    // A template naming a font this till lacks still prints, in the CJK font, and says so once.
    // Asking the font database goes through fontconfig's substitution rules (milliseconds per
    // family), so each family is looked up once per process; main thread only.
    static std::map<QString, bool> installed;
    if (family.isEmpty())
        return kDefaultFamily;
    auto it = installed.find(family);
    if (it == installed.end()) {
        // A missing family is cached as false too, so the warning below fires only on its first
        // lookup.
        it = installed.emplace(family, QFontDatabase::hasFamily(family)).first;
        if (!it->second)
            qWarning().noquote() << "report: font" << family << "is not installed; using"
                                 << kDefaultFamily;
    }
    return it->second ? family : kDefaultFamily;
}

// Draws a memo's text in rect (device pixels) the way QPainter::drawText(rect, flags, text)
// lays it out, with one difference: it clips to the rect only when the text overflows it.
class TextPainter {
public:
    // Nothing is drawn when MemoText's layout returns false; clip() is asked twice, and the
    // save/restore pair stays balanced only because the layout does not change between the two
    // calls.
    void draw(QPainter& p, const QRectF& r, int flags, const QString& source)
    {
        if (!text_.layOut(p.font(), p.device(), r, flags, source))
            return;
        if (text_.clip()) {
            p.save();
            p.setClipRect(r, Qt::IntersectClip);
        }
        for (int i = 0; i < text_.lineCount(); ++i)
            text_.line(i).draw(&p, text_.origin(i));
        if (text_.clip())
            p.restore();
    }

private:
    // One MemoText is reused for every memo a TextPainter draws, that is, once per paintPage call.
    MemoText text_;
};

} // namespace

// Points to millimetres to units: 10 pt is 10 × 25.4 / 72 = 3.528 mm, which is 352.8 and rounds to
// 353 units; zero or negative sizes clamp to 1.
int fontUnits(double points)
{
    return std::max(1, static_cast<int>(std::lround(points * 25.4 / 72.0 * kUnits)));
}

QFont memoFont(const ReportObject& o)
{
    QFont font(fontFamilyFor(o.fontFamily));
    font.setPixelSize(fontUnits(o.fontSize));
    font.setBold(o.bold);
    font.setItalic(o.italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Shaping swaps in glyph variants that PDF text extraction cannot map back to
    // characters (digits after Latin letters went missing in copied text).
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Any hAlign other than Left or Center is taken as right, and any vAlign other than Top or Center
// as bottom. Center, Top and wrap give AlignHCenter | AlignTop | TextWordWrap.
int textFlags(const ReportObject& o)
{
    int flags = o.hAlign == HAlign::Left     ? Qt::AlignLeft
                : o.hAlign == HAlign::Center ? Qt::AlignHCenter
                                             : Qt::AlignRight;
    flags |= o.vAlign == VAlign::Top      ? Qt::AlignTop
             : o.vAlign == VAlign::Center ? Qt::AlignVCenter
                                          : Qt::AlignBottom;
    if (o.wordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

// Lays the bands out on pages; the evaluation context of every expression while it does.
class ReportEngine::Layout : public EvalContext {
public:
    // totalPages is 0 in the counting pass. now_ is taken once per run, so DATE and TIME read the
    // same on every page of that run.
    Layout(ReportEngine& engine, int totalPages) : engine_(engine), totalPages_(totalPages)
    {
        now_ = QDateTime::currentDateTime();
    }

    // Footer heights are summed before the first page starts, because bodyBottom needs them. Bands
    // then go in template order: headers and footers are left to startPage and finishPage,
    // MasterData bands repeat per row, and the other kinds are placed once. The moved-out pages
    // leave this Layout empty, so each run uses a fresh Layout.
    std::vector<PreparedPage> run()
    {
        const ReportTemplate& t = engine_.template_;
        const PageSetup& p = t.page;
        footerHeight_ = 0;
        for (const Band& b : t.bands) {
            if (b.type == BandType::PageFooter)
                footerHeight_ += b.height;
        }
        startPage();
        for (size_t i = 0; i < t.bands.size(); ++i) {
            const Band& b = t.bands[i];
            switch (b.type) {
            case BandType::PageHeader:
            case BandType::PageFooter:
                break;
            case BandType::ReportTitle:
            case BandType::DataFooter:
            case BandType::ReportSummary:
                placeBand(b);
                break;
            case BandType::MasterData:
                walk(b);
                break;
            }
        }
        finishPage(true);
        (void)p;
        return std::move(pages_);
    }

    // Host globals come first and shadow the counters. Then PAGE#, TOTALPAGES and LINE# are
    // matched case-insensitively. In sample mode a "_" name reads as a sample, and anything else
    // goes to clockVariable. PAGE# is the page being filled, 1-based, because startPage pushes a
    // page before anything renders on it.
    Value variable(const QString& name) override
    {
        const VariableList& globals = engine_.variables();
        if (globals.contains(name))
            return Value::text(globals.value(name));
        if (name.compare(QLatin1String("PAGE#"), Qt::CaseInsensitive) == 0)
            return Value::number(static_cast<double>(pages_.size()));
        if (name.compare(QLatin1String("TOTALPAGES"), Qt::CaseInsensitive) == 0)
            return Value::number(totalPages_);
        if (name.compare(QLatin1String("LINE#"), Qt::CaseInsensitive) == 0)
            return Value::number(line_);
        if (engine_.sampleData_ && name.startsWith(QLatin1Char('_')))
            return sample();
        return clockVariable(name, now_);
    }

    // With no visible dataset of that alias, the result is a sample in preview, an empty text
    // while some dataset is unbound, and otherwise an error.
    Value field(const QString& alias, const QString& fieldName) override
    {
        UserDataset* ds = engine_.findDataset(alias);
        if (!ds) {
            if (engine_.sampleData_)
                return sample();
            if (engine_.hasUnboundDataset())
                return Value::text(QString()); // an array the data did not carry
            throw ReportError(QStringLiteral("unknown dataset \"%1\"").arg(alias));
        }
        if (engine_.sampleData_) {
            const QStringList known = ds->fields();
            if (!known.isEmpty() && !known.contains(fieldName))
                return sample();
        }
        // The value kept for this dataset and field goes into the handler; a handler that does not
        // set it leaves the previous row's value, which is stored back unchanged.
        QString& held = values_[ds][fieldName];
        held = ds->fieldValue(fieldName, held);
        return Value::text(held);
    }

    bool callFunction(const QString& name, FunctionArgs& args, Value& result) override
    {
        // False when the host installed no handler, which makes the call an unknown function.
        return engine_.userFunction_ && engine_.userFunction_(name, args, result);
    }

private:
    ReportEngine& engine_;
    int totalPages_;
    QDateTime now_;
    std::vector<PreparedPage> pages_;
    double y_ = 0; // next band's top, mm from the page top
    // The first body band on a page never breaks it, even when it is taller than the room left;
    // this keeps an oversized band from starting new pages forever.
    bool bodyOnPage_ = false;
    double footerHeight_ = 0;
    // The 1-based row of the MasterData walk in progress, read as LINE#; it keeps its last value
    // after the walk.
    double line_ = 0;
    std::map<UserDataset*, QHash<QString, QString>> values_;
    bool sampled_ = false; // a sample value went into the expression evaluated last

    // What the data lacks, in the designer's preview: a number, so that arithmetic and the
    // number functions work on it.
    Value sample()
    {
        // Barcode rendering clears and reads this flag to tell that its text fell back to sample
        // data.
        sampled_ = true;
        return Value::number(SampleNumber);
    }

    const PageSetup& page() const { return engine_.template_.page; }
    // E.g. height 297, bottom margin 10 and footers of 20 mm leave the body ending at 267 mm.
    double bodyBottom() const { return page().height - page().marginBottom - footerHeight_; }

    // Headers render after the page is pushed, so a PAGE# in them already counts this page;
    // several headers stack in template order.
    void startPage()
    {
        pages_.push_back(PreparedPage{QSizeF(page().width, page().height), {}});
        y_ = page().marginTop;
        bodyOnPage_ = false;
        for (const Band& b : engine_.template_.bands) {
            if (b.type == BandType::PageHeader) {
                Rendered r = render(b);
                emitBand(b, r);
            }
        }
    }

    // On roll paper the page grows to content + footers + bottom margin but never below the setup
    // height: y_ 150, footers 20 and margin 5 give 175 mm. Footers sit right below the content on
    // a roll, at bodyBottom otherwise, and stack in template order.
    void finishPage(bool last)
    {
        PreparedPage& pg = pages_.back();
        if (page().roll) {
            const double height = y_ + footerHeight_ + page().marginBottom;
            pg.size.setHeight(std::max(height, page().height));
        }
        (void)last;
        double footerTop = page().roll ? y_ : bodyBottom();
        for (const Band& b : engine_.template_.bands) {
            if (b.type != BandType::PageFooter)
                continue;
            y_ = footerTop;
            auto r = render(b);
            emitBand(b, r);
            footerTop = y_;
        }
    }

    // Without a dataset, the band prints once with samples in preview, nothing while a dataset is
    // unbound, and is otherwise an error.
    void walk(const Band& b)
    {
        UserDataset* ds = engine_.findDataset(b.dataset);
        if (!ds) {
            // The designer's preview shows a band the data has no rows for once, with samples.
            if (engine_.sampleData_) {
                line_ = 1;
                placeBand(b);
                return;
            }
            // Receipts leave out arrays they have no rows for (no payments, no discounts):
            // while a dataset is still unbound, such an alias is a dataset without rows.
            if (engine_.hasUnboundDataset()) {
                qInfo().noquote() << "report:" << bandLabel(b) << "has no data for dataset"
                                  << b.dataset;
                return;
            }
            throw ReportError(
                QStringLiteral("%1: unknown dataset \"%2\"").arg(bandLabel(b), b.dataset));
        }
        // line_ takes the guard's count, so the first row reads LINE# 1; a dataset with no rows
        // leaves it 0.
        ds->first();
        line_ = 0;
        long guard = 0;
        while (!ds->eof()) {
            if (++guard > kMaxRows)
                throw ReportError(
                    QStringLiteral("%1: dataset \"%2\" does not end").arg(bandLabel(b), b.dataset));
            line_ = static_cast<double>(guard);
            placeBand(b);
            ds->next();
        }
    }

    static QString bandLabel(const Band& b)
    {
        return b.name.isEmpty() ? bandTypeName(b.type) : b.name;
    }

    struct Rendered {
        double height = 0;
        std::vector<PreparedItem> items; // relative to the band
    };

    // A band is rendered before placing so that stretched memos count in its height. Cut sheets
    // break only when the page already has a body band and this one crosses bodyBottom by more
    // than a float tolerance. The second render lets PAGE# see the new page.
    void placeBand(const Band& b)
    {
        Rendered r = render(b);
        if (!page().roll && bodyOnPage_ && y_ + r.height > bodyBottom() + 1e-6) {
            finishPage(false);
            startPage();
            r = render(b); // page numbers may have changed
        }
        emitBand(b, r);
        bodyOnPage_ = true;
    }

    // Moves band-relative items onto the page, shifted by the left margin and y_, then advances y_
    // by the band's possibly grown height. The items are moved out, so r cannot be emitted twice.
    void emitBand(const Band&, Rendered& r)
    {
        const QPointF offset(page().marginLeft, y_);
        for (PreparedItem& item : r.items) {
            item.rect.translate(offset);
            pages_.back().items.push_back(std::move(item));
        }
        y_ += r.height;
    }

    // Height starts at the template's band height and only grows. An object's error is rewrapped
    // with its name and band, as in "Memo1 (band Header): …".
    Rendered render(const Band& b)
    {
        Rendered r;
        r.height = b.height;
        for (const ReportObject& o : b.objects) {
            try {
                renderObject(o, r);
            } catch (const ReportError& e) {
                throw ReportError(
                    QStringLiteral("%1 (band %2): %3").arg(o.name, bandLabel(b), e.text()));
            }
        }
        return r;
    }

    // Texts are parsed once per preparation, not once per row.
    QString evaluate(const QString& text)
    {
        auto it = compiled_.find(text);
        if (it == compiled_.end())
            it = compiled_.emplace(text, TemplateText::parse(text)).first;
        return it->second.evaluate(*this);
    }
    std::map<QString, TemplateText> compiled_;

    // One font per memo and preparation: font lookups are costly and rows repeat them.
    const QFont& fontFor(const ReportObject& o)
    {
        auto it = fonts_.find(&o);
        if (it != fonts_.end())
            return it->second;
        return fonts_.emplace(&o, memoFont(o)).first->second;
    }
    std::map<const ReportObject*, QFont> fonts_;

    void renderObject(const ReportObject& o, Rendered& r)
    {
        PreparedItem item;
        // Item geometry stays in millimetres relative to the band until emitBand moves it.
        item.rect = QRectF(o.x, o.y, o.width, o.height);
        item.lineWidth = o.lineWidth;
        switch (o.kind) {
        case ObjectKind::Memo: {
            item.kind = PreparedItem::Kind::Text;
            item.text = evaluate(o.text);
            const QFont& font = fontFor(o);
            item.font = font;
            item.fontPoints = o.fontSize;
            item.flags = textFlags(o);
            item.frameLeft = o.frameLeft;
            item.frameTop = o.frameTop;
            item.frameRight = o.frameRight;
            item.frameBottom = o.frameBottom;
            // Measures the wrapped text in font units at the inner width with an unbounded height,
            // then converts back to millimetres plus padding; it only grows the memo. Text needing
            // 1050 units gives 10.5 + 0.6 = 11.1 mm, so a 5 mm memo becomes 11.1 mm.
            if (o.stretch && !item.text.isEmpty()) {
                const QFontMetricsF fm(font);
                // Clamped to one unit, so a memo no wider than its padding still measures.
                const double inner = std::max(1.0, (o.width - 2 * kTextPadding) * kUnits);
                const QRectF need =
                    fm.boundingRect(QRectF(0, 0, inner, 1e9), item.flags, item.text);
                const double h = need.height() / kUnits + 2 * kTextPadding;
                if (h > item.rect.height())
                    item.rect.setHeight(h);
            }
            break;
        }
        case ObjectKind::Line:
            item.kind = PreparedItem::Kind::Line;
            break;
        case ObjectKind::Rectangle:
            item.kind = PreparedItem::Kind::Rectangle;
            item.fill = o.fill;
            break;
        case ObjectKind::Picture: {
            item.kind = PreparedItem::Kind::Image;
            item.keepAspect = true;
            const QString path = evaluate(o.text).trimmed();
            // Returning before the push leaves no item behind, and the picture does not stretch
            // the band either.
            if (path.isEmpty())
                return; // e.g. a QR code that could not be made: the receipt prints without it
            if (!item.image.load(path)) {
                qWarning().noquote() << "report:" << o.name << "cannot load the picture" << path;
                return;
            }
            break;
        }
        case ObjectKind::Barcode: {
            item.kind = PreparedItem::Kind::Barcode;
            // Cleared first, so the flag tells only of this barcode's own text.
            sampled_ = false;
            QString data = evaluate(o.text);
            // Without data for it the preview draws the code as the designer does.
            if (engine_.sampleData_ && (sampled_ || data.isEmpty()))
                data = sampleBarcodeData(o);
            item.barcode = encodeBarcode(o.symbology, data, o.showText);
            // Only QR codes keep their aspect; other symbologies stretch to the rect.
            item.keepAspect = o.symbology == Symbology::QrCode;
            break;
        }
        }
        // The lowest item bottom, measured from the band's top, sets the band height.
        r.height = std::max(r.height, item.rect.bottom());
        r.items.push_back(std::move(item));
    }
};

ReportEngine::ReportEngine() = default;
ReportEngine::~ReportEngine() = default;

void ReportEngine::loadFromFile(const QString& path)
{
    setTemplate(ReportTemplate::loadFile(path));
}

// Drops pages prepared from the previous template.
void ReportEngine::setTemplate(ReportTemplate t)
{
    template_ = std::move(t);
    pages_.clear();
    prepared_ = false;
}

void ReportEngine::saveToFile(const QString& path) const
{
    template_.saveFile(path);
}

// The text is parsed only to check it. On a parse error the old text stays. prepared_ is cleared,
// but the old pages are kept.
bool ReportEngine::setMemoText(const QString& name, const QString& text)
{
    ReportObject* o = template_.findObject(name);
    if (!o || o->kind != ObjectKind::Memo)
        return false;
    try {
        TemplateText::parse(text);
    } catch (const ReportError& e) {
        throw ReportError(QStringLiteral("%1: %2").arg(name, e.text()));
    }
    o->text = text;
    prepared_ = false;
    return true;
}

// A null pointer is ignored; the same dataset can be added twice.
void ReportEngine::addDataset(UserDataset* dataset)
{
    if (dataset)
        datasets_.push_back(dataset);
}

void ReportEngine::addFunction(UserFunctionInfo info)
{
    functions_.push_back(std::move(info));
}

// True as soon as any registered dataset is hidden.
bool ReportEngine::hasUnboundDataset() const
{
    for (const UserDataset* ds : datasets_) {
        if (!ds->visible)
            return true;
    }
    return false;
}

// The first visible dataset whose alias matches exactly, case included.
UserDataset* ReportEngine::findDataset(const QString& alias) const
{
    for (UserDataset* ds : datasets_) {
        if (ds->visible && ds->aliasName == alias)
            return ds;
    }
    return nullptr;
}

// Pages are cleared first, so a throw leaves none and prepared_ false. The TOTALPAGES test
// searches every object's text case-insensitively, pictures and barcodes included.
void ReportEngine::prepare()
{
    pages_.clear();
    prepared_ = false;
    template_.validate();
    bool needsTotal = false;
    for (const Band& b : template_.bands) {
        for (const ReportObject& o : b.objects) {
            if (o.text.contains(QLatin1String("TOTALPAGES"), Qt::CaseInsensitive))
                needsTotal = true;
        }
    }
    int total = 0;
    if (needsTotal) // the first pass only counts the pages
        total = static_cast<int>(Layout(*this, 0).run().size());
    pages_ = Layout(*this, total).run();
    prepared_ = true;
}

void ReportEngine::paintPage(QPainter& p, int pageIndex, double dpiX, double dpiY) const
{
    // An index out of range paints nothing.
    if (pageIndex < 0 || pageIndex >= static_cast<int>(pages_.size()))
        return;
    const PreparedPage& page = pages_[pageIndex];
    p.save();
    const QTransform device = p.worldTransform();
    // Units to device pixels: dpi / 25.4 / 100, so at 203 dpi one unit is about 0.08 px.
    p.scale(dpiX / 25.4 / kUnits, dpiY / 25.4 / kUnits);
    const QTransform scaled = p.worldTransform();
    // Text is drawn in device pixels with a font sized for the device: a scaled painter would
    // draw large glyphs as paths, which is slow on pictures.
    TextPainter text;
    QFont deviceFont;
    QFont deviceFontSource;
    // The device font is rebuilt only when the font or its points differ from the previous text
    // item's; -1 forces the first build.
    double deviceFontPoints = -1;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    for (const PreparedItem& item : page.items) {
        const QRectF r = toUnits(item.rect);
        QPen pen(Qt::black);
        pen.setWidthF(item.lineWidth * kUnits);
        pen.setCapStyle(Qt::FlatCap);
        switch (item.kind) {
        case PreparedItem::Kind::Text: {
            if (item.frameLeft || item.frameTop || item.frameRight || item.frameBottom) {
                p.setPen(pen);
                if (item.frameLeft)
                    p.drawLine(r.topLeft(), r.bottomLeft());
                if (item.frameTop)
                    p.drawLine(r.topLeft(), r.topRight());
                if (item.frameRight)
                    p.drawLine(r.topRight(), r.bottomRight());
                if (item.frameBottom)
                    p.drawLine(r.bottomLeft(), r.bottomRight());
            }
            if (item.text.isEmpty())
                break;
            if (deviceFontPoints != item.fontPoints || !(deviceFontSource == item.font)) {
                deviceFontSource = item.font;
                deviceFontPoints = item.fontPoints;
                deviceFont = report::deviceFont(item, dpiY);
            }
            // textRect is in device pixels, so text is drawn under the unscaled transform saved
            // above, and the scale is restored after.
            p.setWorldTransform(device);
            p.setPen(Qt::black);
            p.setFont(deviceFont);
            const QRectF d = textRect(item, dpiX, dpiY);
            text.draw(p, d, item.flags, item.text);
            p.setWorldTransform(scaled);
            break;
        }
        case PreparedItem::Kind::Line:
            p.setPen(pen);
            p.drawLine(r.topLeft(), r.bottomRight());
            break;
        case PreparedItem::Kind::Rectangle:
            p.setPen(pen);
            p.setBrush(item.fill ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
            p.drawRect(r);
            p.setBrush(Qt::NoBrush);
            break;
        case PreparedItem::Kind::Image:
            if (!item.image.isNull())
                paintPicture(p, item.image, r);
            break;
        case PreparedItem::Kind::Barcode:
            paintBarcode(p, *item.barcode, r, item.keepAspect);
            break;
        }
    }
    p.restore();
}

// EAN-13 samples get a fixed 12-digit number; other symbologies encode the object's text.
QString sampleBarcodeData(const ReportObject& code)
{
    return code.symbology == Symbology::Ean13 ? QStringLiteral("123456789012") : code.text;
}

// DATE is formatted yyyy-MM-dd and TIME HH:mm:ss. An unsent "_name" reads as empty, and every
// other name throws.
Value clockVariable(const QString& name, const QDateTime& now)
{
    if (name.compare(QLatin1String("DATE"), Qt::CaseInsensitive) == 0)
        return Value::text(now.date().toString(QStringLiteral("yyyy-MM-dd")));
    if (name.compare(QLatin1String("TIME"), Qt::CaseInsensitive) == 0)
        return Value::text(now.time().toString(QStringLiteral("HH:mm:ss")));
    // "_name" variables come from the page's data, whose members are optional.
    if (name.startsWith(QLatin1Char('_')))
        return Value::text(QString());
    throw ReportError(QStringLiteral("unknown variable \"%1\"").arg(name));
}

// Scales the symbol to fill rect. With keepAspect the smaller scale wins and the symbol is
// centred: a 100×50 symbol in 2000×2000 gives sx 20, sy 40, then s = 20 and oy grows by (2000 −
// 1000) / 2 = 500.
BarcodePlacement placeBarcode(const BarcodeShape& b, const QRectF& r, bool keepAspect)
{
    BarcodePlacement at{r.width() / b.size.width(), r.height() / b.size.height(), r.x(), r.y()};
    if (keepAspect) {
        const double s = std::min(at.sx, at.sy);
        at.ox += (r.width() - b.size.width() * s) / 2;
        at.oy += (r.height() - b.size.height() * s) / 2;
        at.sx = at.sy = s;
    }
    return at;
}

QFont barcodeLabelFont(double pixelSize)
{
    QFont f(kDefaultFamily);
    // The pixel size is truncated toward zero, with 1 as the least.
    f.setPixelSize(std::max(1, static_cast<int>(pixelSize)));
    return f;
}

void paintBarcode(QPainter& p, const BarcodeShape& b, const QRectF& r, bool keepAspect)
{
    // An empty symbol returns before placeBarcode divides by its size.
    if (b.size.isEmpty())
        return;
    const BarcodePlacement at = placeBarcode(b, r, keepAspect);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Bars are filled without antialiasing so their edges are not blended; labels get it back for
    // smooth text.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const QRectF& bar : b.bars)
        p.drawRect(QRectF(at.ox + bar.x() * at.sx, at.oy + bar.y() * at.sy, bar.width() * at.sx,
                          bar.height() * at.sy));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    for (const auto& l : b.labels) {
        // Label size scales with the vertical factor; each label is centred horizontally on its
        // baseline point.
        const QFont f = barcodeLabelFont(l.fontSize * at.sy);
        p.setFont(f);
        const QPointF base(at.ox + l.position.x() * at.sx, at.oy + l.position.y() * at.sy);
        const double w = QFontMetricsF(f).horizontalAdvance(l.text);
        p.drawText(QPointF(base.x() - w / 2, base.y()), l.text);
    }
    p.restore();
}

// Fits inside rect and centres: a 200×100 image in 1000×1000 becomes 1000×500 at y + 250.
QRectF pictureRect(const QSize& image, const QRectF& r)
{
    QSizeF s = image;
    s.scale(r.size(), Qt::KeepAspectRatio);
    return QRectF(r.x() + (r.width() - s.width()) / 2, r.y() + (r.height() - s.height()) / 2,
                  s.width(), s.height());
}

void paintPicture(QPainter& p, const QImage& image, const QRectF& r)
{
    if (image.isNull())
        return;
    p.save();
    // Codes and logos stay sharp: no smoothing between pixels.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(pictureRect(image.size(), r), image);
    p.restore();
}

QFont deviceFont(const PreparedItem& item, double dpi)
{
    QFont f = item.font;
    // Points to device pixels: 10 pt at 203 dpi is 28.19, rounded to 28.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(item.fontPoints / 72.0 * dpi))));
    return f;
}

QRectF textRect(const PreparedItem& item, double dpiX, double dpiY)
{
    // Insets the padding, then converts millimetres to pixels per axis: at 203 dpi, 10 mm is 79.9
    // px.
    const QRectF inner =
        item.rect.adjusted(kTextPadding, kTextPadding, -kTextPadding, -kTextPadding);
    return QRectF(inner.x() * dpiX / 25.4, inner.y() * dpiY / 25.4, inner.width() * dpiX / 25.4,
                  inner.height() * dpiY / 25.4);
}

QByteArray ReportEngine::preparedPdf() const
{
    // Fails before the writer when nothing is prepared.
    if (pages_.empty())
        throw ReportError(QStringLiteral("no prepared pages to save"));
    return pdfDocument(pages_);
}

void ReportEngine::savePreparedPdf(const QString& path) const
{
    const QByteArray pdf = preparedPdf();
    QFile file(path);
    // A short write or a failed flush counts as a failure as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pdf) != pdf.size() ||
        !file.flush())
        throw ReportError(QStringLiteral("cannot write %1").arg(path));
}

QImage ReportEngine::renderImage(int pageIndex, double dpi) const
{
    if (pageIndex < 0 || pageIndex >= static_cast<int>(pages_.size()))
        throw ReportError(QStringLiteral("no page %1").arg(pageIndex + 1));
    const QSizeF mm = pages_[pageIndex].size;
    // Rounded up: an 80 mm roll at 203 dpi is 639.4, so 640 px. Sides are limited to 32767 px and
    // the area to 256 Mi pixels.
    const double w = std::ceil(mm.width() / 25.4 * dpi);
    const double h = std::ceil(mm.height() / 25.4 * dpi);
    if (w < 1 || h < 1 || w > 32767 || h > 32767 || w * h > 256.0 * 1024 * 1024)
        throw ReportError(
            QStringLiteral("page %1 (%2 x %3 mm) is too large for a picture at %4 dpi")
                .arg(pageIndex + 1)
                .arg(mm.width())
                .arg(mm.height())
                .arg(dpi));
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    if (image.isNull())
        throw ReportError(QStringLiteral("out of memory for page %1").arg(pageIndex + 1));
    image.fill(Qt::white);
    // 203 dpi is 203 / 0.0254 = 7992 dots per metre.
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    QPainter p(&image);
    paintPage(p, pageIndex, dpi, dpi);
    p.end();
    // Reports are black on white: grey levels keep the antialiasing at a quarter of the size,
    // which makes the PNG and JPEG files (and their encoding) much smaller.
    // Painted in black only, so any channel is the grey level (Qt's own conversion goes through
    // a colour-space transform and costs far more than painting).
    QImage grey(image.width(), image.height(), QImage::Format_Grayscale8);
    grey.setDotsPerMeterX(dpm);
    grey.setDotsPerMeterY(dpm);
    // Copies the green channel per pixel into the grey image.
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            out[x] = static_cast<uchar>(qGreen(in[x]));
    }
    return grey;
}

// Page 1 goes to path as given; page n goes to <base>_<n>.<suffix> beside it, with "jpg" when path
// has no suffix, so "receipt.jpg" then "receipt_2.jpg". A failure throws after earlier pages are
// written, and those files stay.
QStringList ReportEngine::exportJpeg(const QString& path, double dpi, int quality) const
{
    if (pages_.empty())
        throw ReportError(QStringLiteral("no prepared pages to export"));
    const QFileInfo info(path);
    QStringList written;
    for (size_t i = 0; i < pages_.size(); ++i) {
        QString target = path;
        if (i > 0) {
            const QString suffix = info.suffix().isEmpty() ? QStringLiteral("jpg") : info.suffix();
            target = info.dir().filePath(
                QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(i + 1).arg(suffix));
        }
        QImageWriter writer(target, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(renderImage(static_cast<int>(i), dpi)))
            throw ReportError(
                QStringLiteral("cannot write %1: %2").arg(target, writer.errorString()));
        written << target;
    }
    return written;
}

} // namespace posshell::report
