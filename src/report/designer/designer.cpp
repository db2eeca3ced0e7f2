/*
 * Implements the report designer window: a scene that draws the template at true size in
 * millimetres, a property panel, a data tree, menus, and an undo stack of whole-template
 * snapshots. An edit copies the current template, changes the copy and hands it to applyEdit,
 * which pushes an EditCommand. The command's redo calls showDocument, which stores the copy,
 * prunes the selection, rebuilds the scene and refreshes the panel. Scene items and panel widgets
 * are rebuilt from the window's document and selection. They change the template only through
 * applyEdit, and change the selection through select.
 */
#include "report/designer/designer_window.h"

#include "report/barcode.h"
#include "report/engine.h"
#include "report/expression.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace posshell::report::designer {

namespace {

// The designer's texts, in one translation context (translations/, lupdate and lrelease).
struct Designer {
    Q_DECLARE_TR_FUNCTIONS(Designer)
};

// Height of the caption strip the designer draws above each band; not part of the page.
constexpr double kCaption = 4.0;
// Smallest width and height a mouse or keyboard resize leaves for objects other than lines.
constexpr double kMinSize = 1.0;
const char* const kFieldMime = "text/plain";

// Caption text: the band type's name, then an en dash and the band's name when it has one, then
// the dataset in brackets for a MasterData band. A MasterData band named Lines on dataset items
// therefore ends in " – Lines [items]".
QString bandCaption(const Band& b)
{
    QString text = bandTypeName(b.type);
    if (!b.name.isEmpty())
        text += QStringLiteral(" \u2013 ") + b.name;
    if (b.type == BandType::MasterData)
        text += QStringLiteral(" [%1]").arg(b.dataset);
    return text;
}

// Top of each band's area on the designer's page, in millimetres.
std::vector<double> bandTops(const ReportTemplate& t)
{
    std::vector<double> tops;
    // Each band's area starts below its caption strip. With marginTop 2 and bands 10 and 5 high,
    // the tops are 2 + 4 = 6 and 6 + 10 + 4 = 20.
    double y = t.page.marginTop;
    for (const Band& b : t.bands) {
        y += kCaption;
        tops.push_back(y);
        y += b.height;
    }
    return tops;
}

double pageHeight(const ReportTemplate& t)
{
    double y = t.page.marginTop;
    for (const Band& b : t.bands)
        y += kCaption + b.height;
    y += t.page.marginBottom;
    // Never shorter than the page's set height. A roll page with height 0 takes the sum instead:
    // margins 2 and 3 and one band 10 high give 2 + 4 + 10 + 3 = 19.
    return std::max(t.page.height, y);
}

// Searches every band in order and returns the first object with that name, or nullptr. bandIndex
// is written only when an object is found, so a caller's value set beforehand survives a miss.
ReportObject* objectNamed(ReportTemplate& t, const QString& name, int* bandIndex = nullptr)
{
    for (size_t i = 0; i < t.bands.size(); ++i) {
        for (ReportObject& o : t.bands[i].objects) {
            if (o.name == name) {
                if (bandIndex)
                    *bandIndex = static_cast<int>(i);
                return &o;
            }
        }
    }
    return nullptr;
}

// Where bands of each type go among the others when added.
int bandRank(BandType type)
{
    // addBand puts a new band after every band of equal or lower rank. The value after the switch
    // is reached only for a value outside these enumerators.
    switch (type) {
    case BandType::PageHeader:
        return 0;
    case BandType::ReportTitle:
        return 1;
    case BandType::MasterData:
        return 2;
    case BandType::DataFooter:
        return 3;
    case BandType::ReportSummary:
        return 4;
    case BandType::PageFooter:
        return 5;
    }
    return 2;
}

// One edit of the template, kept as the template before and after it.
class EditCommand : public QUndoCommand {
public:
    EditCommand(DesignerWindow* window, ReportTemplate before, ReportTemplate after,
                const QString& what, QString mergeKey)
        : QUndoCommand(what), window_(window), before_(std::move(before)), after_(std::move(after)),
          mergeKey_(std::move(mergeKey))
    {}
    void undo() override { window_->showDocument(before_); }
    void redo() override { window_->showDocument(after_); }
    // Every command with a merge key reports the same id, so QUndoStack tries to merge it with the
    // command on top. An id of -1 turns merging off for commands without a key.
    int id() const override { return mergeKey_.isEmpty() ? -1 : 1; }
    bool mergeWith(const QUndoCommand* other) override
    {
        // QUndoStack offers only commands of equal id, which all come from this class, hence the
        // static cast. On a matching key this command keeps its before and takes the newer after,
        // so a run of keystrokes in one object's text is undone in one step.
        const auto* o = static_cast<const EditCommand*>(other);
        if (o->mergeKey_ != mergeKey_)
            return false;
        after_ = o->after_;
        return true;
    }

private:
    DesignerWindow* window_;
    ReportTemplate before_;
    ReportTemplate after_;
    QString mergeKey_;
};

// The sample data a barcode or picture is drawn with: the global variables and the first row of
// each bound dataset. Host functions are not called while drawing.
class SampleContext : public EvalContext {
public:
    explicit SampleContext(const ReportEngine& engine) : engine_(engine) {}

    Value variable(const QString& name) override
    {
        const VariableList& globals = engine_.variables();
        if (globals.contains(name))
            return Value::text(globals.value(name));
        for (const char* one : {"PAGE#", "TOTALPAGES", "LINE#"}) {
            if (name.compare(QLatin1String(one), Qt::CaseInsensitive) == 0)
                return Value::number(1);
        }
        return clockVariable(name, QDateTime::currentDateTime());
    }
    Value field(const QString& alias, const QString& name) override
    {
        if (UserDataset* ds = engine_.findDataset(alias)) {
            // Every field read rewinds to the first row, so each field shows first-row data. A
            // dataset with no rows gives an empty text.
            ds->first();
            return Value::text(ds->eof() ? QString() : ds->fieldValue(name, QString()));
        }
        // An unknown alias throws. ObjectLooks::evaluate catches this and falls back to no value.
        throw ReportError(QStringLiteral("unknown dataset \"%1\"").arg(alias));
    }
    // Reports every function as not handled, without calling it.
    bool callFunction(const QString&, FunctionArgs&, Value&) override { return false; }

private:
    const ReportEngine& engine_;
};

// What a barcode or picture object shows on the page instead of a grey box.
struct ObjectLook {
    std::shared_ptr<const BarcodeShape> symbol;
    QImage picture;
    QString problem; // why it would not print, shown in red on the placeholder
};

// Barcodes encoded and pictures loaded the way printing makes them, kept from one rebuild of the
// page to the next (a rebuild follows every click) so that only a changed object is encoded or
// loaded again. What a rebuild no longer asks for is dropped when it finishes.
class ObjectLooks {
public:
    explicit ObjectLooks(const ReportEngine& engine) : engine_(engine) {}

    // Must come before the lookOf calls of a rebuild: the last rebuild's results become the
    // previous maps, and lookOf copies back only those still asked for.
    void start()
    {
        symbols_.swap(previousSymbols_);
        pictures_.swap(previousPictures_);
        symbols_.clear();
        pictures_.clear();
    }
    // What was not copied from the previous maps into this rebuild's maps is freed here.
    void finish()
    {
        previousSymbols_.clear();
        previousPictures_.clear();
    }

    // Memos, lines and rectangles get an empty look, since ObjectItem draws them itself.
    ObjectLook lookOf(const ReportObject& o)
    {
        if (o.kind == ObjectKind::Barcode)
            return barcode(o);
        if (o.kind == ObjectKind::Picture)
            return picture(o);
        return {};
    }

private:
    // The inputs a barcode was encoded from. lookOf compares them to decide whether the previous
    // result can be reused.
    struct Symbol {
        Symbology symbology;
        QString data;
        bool showText;
        ObjectLook look;
    };
    // The file's modification time and size when it was loaded. A change in either makes the next
    // rebuild load the file again.
    struct Picture {
        QDateTime modified;
        qint64 size = 0;
        QImage image;
    };

    // The text with its "[expression]" parts evaluated over the sample data; nothing when an
    // expression cannot be evaluated here or gives an empty text.
    std::optional<QString> evaluate(const TemplateText& text) const
    {
        // A new context is made for each call. Any ReportError raised while evaluating, such as an
        // unknown dataset, gives nullopt instead of an error.
        try {
            SampleContext context(engine_);
            QString value = text.evaluate(context);
            if (!value.isEmpty())
                return value;
        } catch (const ReportError&) {
        }
        return std::nullopt;
    }

    ObjectLook barcode(const ReportObject& o)
    {
        // A plain text is encoded as written. A text with expressions is evaluated over the sample
        // data, falling back to sampleBarcodeData when that gives nothing.
        QString data = o.text;
        try {
            const TemplateText text = TemplateText::parse(o.text);
            if (!text.isPlain()) {
                // Without a value for the expression: a sample of the shape the symbol takes.
                data = evaluate(text).value_or(sampleBarcodeData(o));
            }
        } catch (const ReportError& e) {
            // A text that does not parse shows the parse message as the problem. Nothing is
            // cached, so the next rebuild parses it again.
            return ObjectLook{nullptr, QImage(), e.text()};
        }
        // The previous encoding is reused only when name, symbology, data and showText all match.
        // It is copied into this rebuild's map so that finish does not drop it.
        auto kept = previousSymbols_.find(o.name);
        if (kept != previousSymbols_.end() && kept->second.symbology == o.symbology &&
            kept->second.data == data && kept->second.showText == o.showText)
            return symbols_.emplace(o.name, kept->second).first->second.look;
        // A failed encoding is stored with its problem like a good one, so a bad barcode is not
        // encoded again on each rebuild while its inputs stay the same.
        Symbol made{o.symbology, data, o.showText, {}};
        try {
            made.look.symbol = encodeBarcode(o.symbology, data, o.showText);
        } catch (const ReportError& e) {
            made.look.problem = e.text();
        }
        // Stored under the object name. A later store under the same name in one rebuild replaces
        // this entry.
        return symbols_.insert_or_assign(o.name, made).first->second.look;
    }

    ObjectLook picture(const ReportObject& o)
    {
        QString path;
        try {
            // A text that does not parse, or an expression without a value, leaves the path empty.
            // The object then shows the grey placeholder with no problem text.
            path = evaluate(TemplateText::parse(o.text)).value_or(QString()).trimmed();
        } catch (const ReportError&) {
        }
        if (path.isEmpty())
            return {};
        // Printing loads the path as it stands: a relative one from the working folder.
        const QFileInfo file(path);
        // A missing file is reported on the placeholder and is not cached, so the file is looked
        // for again on each rebuild.
        if (!file.isFile())
            return ObjectLook{nullptr, QImage(), Designer::tr("no picture at %1").arg(path)};
        // Keyed by absolute path, so "a.png" and "./a.png" resolve to one entry when both name the
        // same file from the working folder.
        const QString key = file.absoluteFilePath();
        auto kept = previousPictures_.find(key);
        Picture pic;
        // Three sources, in this order: the previous rebuild's image when the file's time and size
        // are unchanged, an image already loaded in this rebuild for another object, or a fresh
        // load from disk.
        if (kept != previousPictures_.end() && kept->second.modified == file.lastModified() &&
            kept->second.size == file.size()) {
            pic = kept->second;
        } else if (auto made = pictures_.find(key); made != pictures_.end()) {
            pic = made->second;
        } else {
            pic.modified = file.lastModified();
            pic.size = file.size();
            // A failed load leaves a null image. It is cached like a good one, so the file is not
            // read again until its time or size changes.
            pic.image.load(path);
        }
        pictures_.insert_or_assign(key, pic);
        if (pic.image.isNull())
            return ObjectLook{nullptr, QImage(), Designer::tr("cannot load the picture")};
        return ObjectLook{nullptr, pic.image, QString()};
    }

    const ReportEngine& engine_;
    std::map<QString, Symbol> symbols_; // by object name
    std::map<QString, Symbol> previousSymbols_;
    std::map<QString, Picture> pictures_; // by absolute path
    std::map<QString, Picture> previousPictures_;
};

// An object as the designer draws it: the memo's source text, frames and pens at true size.
class ObjectItem : public QGraphicsItem {
public:
    // Keeps its own copy of the object, so a resize drag can change its size on screen before the
    // template is edited. The look is worked out beforehand by ObjectLooks.
    ObjectItem(const ReportObject& o, ObjectLook look, bool selected, double handle,
               QGraphicsItem* parent)
        : QGraphicsItem(parent), object_(o), look_(std::move(look)), selected_(selected),
          handle_(handle)
    {
        // The position is relative to the parent band item, so the object's x and y are band
        // coordinates.
        setPos(o.x, o.y);
        setZValue(1);
        if (!look_.problem.isEmpty())
            setToolTip(look_.problem);
    }
    const ObjectLook& look() const { return look_; }
    const QString& name() const { return object_.name; }
    QSizeF size() const { return {object_.width, object_.height}; }
    void setSize(const QSizeF& s)
    {
        prepareGeometryChange();
        object_.width = s.width();
        object_.height = s.height();
    }
    // Normalised because a line may have a negative width or height, for example width 30 and
    // height −5 after being dragged upwards.
    QRectF shapeRect() const { return QRectF(0, 0, object_.width, object_.height).normalized(); }
    // The handle that resizes the object, at its bottom right corner.
    QRectF resizeHandle() const
    {
        // A square twice the handle size, centred on the corner at (width, height).
        return QRectF(object_.width - handle_, object_.height - handle_, 2 * handle_, 2 * handle_);
    }
    QRectF boundingRect() const override
    {
        // Widened by the handle on each side, so the half of the handle that lies outside the
        // object is included in repaints.
        return shapeRect().adjusted(-handle_, -handle_, handle_, handle_);
    }
    QPainterPath shape() const override
    {
        // The hit area is the object widened by half a unit on each side, plus the handle. A line
        // of height 0 can still be clicked this way.
        QPainterPath p;
        p.setFillRule(Qt::WindingFill); // the handle overlaps the object
        p.addRect(shapeRect().adjusted(-0.5, -0.5, 0.5, 0.5));
        p.addRect(resizeHandle());
        return p;
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const ReportObject& o = object_;
        const QRectF r = shapeRect();
        // The pen width is the object's line width in scene units, which are millimetres, so
        // frames and lines show at their printed width.
        QPen pen(Qt::black, o.lineWidth);
        switch (o.kind) {
        case ObjectKind::Memo: {
            // A dotted outline shows the memo's area even when no frame side is set.
            p->setPen(QPen(QColor(180, 180, 180), 0, Qt::DotLine));
            p->drawRect(r);
            p->setPen(pen);
            if (o.frameLeft)
                p->drawLine(r.topLeft(), r.bottomLeft());
            if (o.frameTop)
                p->drawLine(r.topLeft(), r.topRight());
            if (o.frameRight)
                p->drawLine(r.topRight(), r.bottomRight());
            if (o.frameBottom)
                p->drawLine(r.bottomLeft(), r.bottomRight());
            const QFont font = memoFont(o);
            const int flags = textFlags(o);
            p->save();
            p->setClipRect(r);
            // Text uses the same scheme as the band captions: the painter is scaled by 0.01 and
            // the area by 100. The area is also inset by 0.3 on each side and clipped to the memo.
            p->scale(0.01, 0.01);
            p->setFont(font);
            p->setPen(Qt::black);
            const QRectF inner = r.adjusted(0.3, 0.3, -0.3, -0.3);
            p->drawText(QRectF(inner.topLeft() * 100, inner.size() * 100), flags, o.text);
            p->restore();
            break;
        }
        case ObjectKind::Line:
            p->setPen(pen);
            // Drawn from the origin to (width, height), so the signs of the size set the line's
            // direction.
            p->drawLine(QPointF(0, 0), QPointF(o.width, o.height));
            break;
        case ObjectKind::Rectangle:
            p->setPen(pen);
            p->setBrush(o.fill ? QBrush(Qt::black) : QBrush());
            p->drawRect(r);
            break;
        case ObjectKind::Picture:
        case ObjectKind::Barcode: {
            // What prints, at its size: drawn in the engine's units by the engine's own code.
            if (look_.symbol || !look_.picture.isNull()) {
                p->setPen(QPen(QColor(180, 180, 180), 0, Qt::DotLine));
                p->setBrush(Qt::NoBrush);
                p->drawRect(r);
                p->save();
                p->scale(0.01, 0.01);
                const QRectF units(r.topLeft() * 100, r.size() * 100);
                if (look_.symbol)
                    paintBarcode(*p, *look_.symbol, units, o.symbology == Symbology::QrCode);
                else
                    paintPicture(*p, look_.picture, units);
                p->restore();
                break;
            }
            // Placeholder used when there is neither a symbol nor a picture. The kind and source
            // text are shown centred. When there is a problem, the label takes the upper half and
            // the problem, in red, the lower half.
            p->setPen(QPen(QColor(90, 90, 90), 0));
            p->setBrush(QColor(235, 235, 235));
            p->drawRect(r);
            QFont font;
            font.setPixelSize(std::max(1, fontUnits(6)));
            p->save();
            p->scale(0.01, 0.01);
            p->setFont(font);
            p->setPen(QColor(0, 0, 160));
            const QString label = (o.kind == ObjectKind::Picture      ? Designer::tr("picture: ")
                                   : o.symbology == Symbology::QrCode ? Designer::tr("QR: ")
                                   : o.symbology == Symbology::Ean13  ? Designer::tr("EAN-13: ")
                                                                     : Designer::tr("Code 128: ")) +
                                  o.text;
            const QRectF units(r.topLeft() * 100, r.size() * 100);
            if (look_.problem.isEmpty()) {
                p->drawText(units, Qt::AlignCenter | Qt::TextWordWrap, label);
            } else {
                const QRectF top(units.x(), units.y(), units.width(), units.height() / 2);
                p->drawText(top, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, label);
                p->setPen(QColor(200, 0, 0));
                p->drawText(top.translated(0, top.height()),
                            Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, look_.problem);
            }
            p->restore();
            break;
        }
        }
        // Selection frame, plus a filled square half the size of the handle's hit area. A handle
        // of 1 gives a 2 × 2 hit area and a 1 × 1 square centred on the corner.
        if (selected_) {
            p->setPen(QPen(QColor(0, 90, 220), 0));
            p->setBrush(Qt::NoBrush);
            p->drawRect(r);
            p->setBrush(QColor(0, 90, 220));
            p->drawRect(
                resizeHandle().adjusted(handle_ / 2, handle_ / 2, -handle_ / 2, -handle_ / 2));
        }
    }

private:
    ReportObject object_;
    ObjectLook look_;
    bool selected_;
    double handle_;
};

// A band's area with its caption strip above it; its lower edge resizes it.
class BandItem : public QGraphicsRectItem {
public:
    // The item's origin is set by the scene to the band's top-left. The rect starts at 0, so child
    // objects sit in band coordinates.
    BandItem(const Band& band, int index, double width, bool selected, double grid)
        : caption_(bandCaption(band)), index_(index), selected_(selected), grid_(grid)
    {
        setRect(0, 0, width, band.height);
    }
    int index() const { return index_; }
    // Covers the caption strip drawn above the rect at negative y, and half a unit below the rect
    // for the dashed edge.
    QRectF boundingRect() const override { return rect().adjusted(0, -kCaption, 0, 0.5); }
    void setHeight(double h)
    {
        prepareGeometryChange();
        setRect(0, 0, rect().width(), h);
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const QRectF r = rect();
        const QRectF strip(0, -kCaption, r.width(), kCaption);
        p->fillRect(strip, selected_ ? QColor(190, 215, 250) : QColor(225, 225, 225));
        QFont font;
        font.setPixelSize(std::max(1, fontUnits(7)));
        p->save();
        p->scale(0.01, 0.01);
        p->setFont(font);
        p->setPen(QColor(60, 60, 60));
        p->drawText(QRectF(strip.topLeft() * 100 + QPointF(50, 0), strip.size() * 100),
                    Qt::AlignLeft | Qt::AlignVCenter, caption_);
        p->restore();
        // A grid step below 1 draws no grid. Otherwise there is one line every five steps across
        // and down the band.
        if (grid_ >= 1) {
            p->setPen(QPen(QColor(225, 225, 235), 0));
            for (double x = grid_ * 5; x < r.width(); x += grid_ * 5)
                p->drawLine(QPointF(x, 0), QPointF(x, r.height()));
            for (double y = grid_ * 5; y < r.height(); y += grid_ * 5)
                p->drawLine(QPointF(0, y), QPointF(r.width(), y));
        }
        p->setPen(QPen(QColor(120, 120, 120), 0, Qt::DashLine));
        p->drawLine(r.bottomLeft(), r.bottomRight());
    }

private:
    QString caption_;
    int index_;
    bool selected_;
    double grid_;
};

} // namespace

// The page at true size in millimetres; the mouse places, moves and resizes what is on it.
class PageScene : public QGraphicsScene {
public:
    // The looks are built over the window's engine, so barcodes and pictures read the same
    // variables and datasets as printing.
    explicit PageScene(DesignerWindow* window)
        : QGraphicsScene(window), window_(window), looks_(window->engine())
    {}

    void rebuild(const ReportTemplate& t)
    {
        // clear() deletes every item, so the drag state, the rubber band and the item lists are
        // reset with it. Any pointer held into the old items is invalid after a rebuild.
        drag_ = Drag::None;
        clear();
        rubber_ = nullptr;
        objects_.clear();
        bands_.clear();
        // pageHeight makes a roll page as long as its margins, captions and bands.
        const double h = pageHeight(t);
        auto* page = addRect(QRectF(0, 0, t.page.width, h), QPen(QColor(150, 150, 150), 0),
                             QBrush(Qt::white));
        page->setZValue(-2);
        const QRectF content(t.page.marginLeft, t.page.marginTop,
                             t.page.width - t.page.marginLeft - t.page.marginRight,
                             h - t.page.marginTop - t.page.marginBottom);
        auto* margins = addRect(content, QPen(QColor(200, 120, 120), 0, Qt::DotLine));
        margins->setZValue(-1);
        const auto tops = bandTops(t);
        // The handle is 4 screen pixels converted to millimetres at the current zoom. This is why
        // setZoom rebuilds the scene.
        const double handle = pixels(4);
        // start and finish bracket the loop, so cached looks that this rebuild does not ask for
        // are dropped.
        looks_.start();
        for (size_t i = 0; i < t.bands.size(); ++i) {
            const Band& b = t.bands[i];
            auto* band =
                new BandItem(b, static_cast<int>(i), content.width(),
                             window_->selectedBand() == static_cast<int>(i), window_->gridStep());
            band->setPos(t.page.marginLeft, tops[i]);
            addItem(band);
            bands_.push_back(band);
            for (const ReportObject& o : b.objects) {
                // Each object is a child of its band item and is placed in band coordinates.
                auto* item = new ObjectItem(o, looks_.lookOf(o),
                                            window_->selection().contains(o.name), handle, band);
                objects_.push_back(item);
            }
        }
        looks_.finish();
        // The scene rectangle leaves 10 units of room on each side of the page.
        setSceneRect(QRectF(-10, -10, t.page.width + 20, h + 20));
    }

    // Scene length of that many screen pixels at the present zoom.
    double pixels(double px) const
    {
        // m11 is the view's horizontal scale in pixels per millimetre, so at 4 px/mm, 4 pixels is
        // 1 mm. Without a positive scale the pixel count is returned unchanged.
        const double scale = window_->pageView()->transform().m11();
        return scale > 0 ? px / scale : px;
    }

    ObjectItem* objectAt(const QPointF& p) const
    {
        // items() lists the topmost item first, so the topmost ObjectItem at the point wins. Band
        // and page rectangles are skipped.
        for (QGraphicsItem* item : items(p)) {
            for (ObjectItem* o : objects_) {
                if (o == item)
                    return o;
            }
        }
        return nullptr;
    }
    BandItem* bandAt(const QPointF& p) const
    {
        // Only the vertical position is compared, so a point in the side margin beside a band
        // still finds that band. A point in a caption strip finds none.
        for (BandItem* b : bands_) {
            const QRectF r = b->mapRectToScene(b->rect());
            if (p.y() >= r.top() && p.y() <= r.bottom())
                return b;
        }
        return nullptr;
    }
    BandItem* bandEdgeAt(const QPointF& p) const
    {
        for (BandItem* b : bands_) {
            const QRectF r = b->mapRectToScene(b->rect());
            // Within 3 screen pixels of a band's bottom edge, and within the band's width.
            if (std::fabs(p.y() - r.bottom()) <= pixels(3) && p.x() >= r.left() &&
                p.x() <= r.right())
                return b;
        }
        return nullptr;
    }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        const QPointF p = e->scenePos();
        press_ = p;
        // With an insert tool chosen, a press places the new object and does nothing else.
        if (window_->insertTool()) {
            window_->placeObject(p);
            return;
        }
        if (ObjectItem* o = objectAt(p)) {
            QStringList sel = window_->selection();
            // Ctrl or Shift toggles the object in the selection and starts no drag.
            const bool toggle = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
            if (toggle) {
                if (sel.contains(o->name()))
                    sel.removeAll(o->name());
                else
                    sel << o->name();
                window_->select(sel);
                return;
            }
            // Pressing an unselected object selects it alone. Pressing a selected one keeps the
            // whole selection, so that all of it can be dragged together.
            if (!sel.contains(o->name()))
                window_->select({o->name()});
            ObjectItem* hit = objectAt(p); // rebuilt by the selection
            if (!hit)
                return;
            // The handle is tested in the item's own coordinates, so the press point is mapped
            // from the scene first.
            if (hit->resizeHandle().contains(hit->mapFromScene(p))) {
                drag_ = Drag::Resize;
                resizing_ = hit;
                startSize_ = hit->size();
                return;
            }
            drag_ = Drag::Move;
            clicked_ = hit->name();
            moving_.clear();
            // Every selected object moves, each remembering where it started, since moves are
            // offsets from press_.
            for (ObjectItem* item : objects_) {
                if (window_->selection().contains(item->name()))
                    moving_.push_back({item, item->pos()});
            }
            return;
        }
        // Band edges are tested after objects, so an object lying on an edge takes the press.
        if (BandItem* b = bandEdgeAt(p)) {
            const int index = b->index();
            window_->select({}, index); // rebuilds the items
            drag_ = Drag::BandHeight;
            // select rebuilt bands_, so the band is taken from the new list by index and not from
            // the deleted b.
            band_ = bands_[index];
            startSize_ = band_->rect().size();
            return;
        }
        // A press on an empty place selects the band under it, or nothing outside all bands, and
        // then starts a rubber band.
        if (BandItem* b = bandAt(p))
            window_->select({}, b->index());
        else
            window_->select({});
        // dragging from an empty place selects what the rectangle touches
        drag_ = Drag::Rubber;
        rubber_ = addRect(QRectF(p, p), QPen(QColor(0, 90, 220), 0, Qt::DashLine),
                          QColor(0, 90, 220, 30));
        rubber_->setZValue(10);
    }

    // A quick second click is a click like any other.
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) override { mousePressEvent(e); }

    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override
    {
        // Offsets are measured from the press point, and the resulting position is snapped rather
        // than the offset. Objects therefore land on the grid even when they started off it.
        const QPointF d = e->scenePos() - press_;
        switch (drag_) {
        case Drag::None:
            return;
        case Drag::Move:
            for (auto& [item, start] : moving_)
                item->setPos(window_->snap(start.x() + d.x()), window_->snap(start.y() + d.y()));
            return;
        case Drag::Resize:
            // During the drag the size is snapped but not clamped. The release enforces the
            // minimum.
            resizing_->setSize(QSizeF(window_->snap(startSize_.width() + d.x()),
                                      window_->snap(startSize_.height() + d.y())));
            return;
        case Drag::BandHeight:
            // A band dragged upwards stops at height 0.
            band_->setHeight(std::max(0.0, window_->snap(startSize_.height() + d.y())));
            return;
        case Drag::Rubber:
            rubber_->setRect(QRectF(press_, e->scenePos()).normalized());
            return;
        }
    }

    void mouseReleaseEvent(QGraphicsSceneMouseEvent*) override
    {
        // drag_ is cleared before handling, so the rebuild caused by an edit sees no drag in
        // progress.
        const Drag drag = drag_;
        drag_ = Drag::None;
        switch (drag) {
        case Drag::None:
            return;
        case Drag::Move:
            finishMove();
            return;
        case Drag::Resize: {
            // The new size goes into a copy of the document and through applyEdit. Its rebuild
            // replaces the dragged item.
            ReportTemplate t = window_->document();
            if (ReportObject* o = objectNamed(t, resizing_->name())) {
                const QSizeF s = resizing_->size();
                // An unchanged size adds no undo step.
                if (s == QSizeF(o->width, o->height))
                    return;
                // Lines keep any size, negative ones included, because they run corner to corner.
                // Other objects get at least kMinSize, so a 0.3 mm width becomes 1.
                o->width = o->kind == ObjectKind::Line ? s.width() : std::max(kMinSize, s.width());
                o->height =
                    o->kind == ObjectKind::Line ? s.height() : std::max(kMinSize, s.height());
                window_->applyEdit(t, Designer::tr("Resize"));
            }
            return;
        }
        case Drag::Rubber: {
            const QRectF area = rubber_->rect();
            delete rubber_;
            rubber_ = nullptr;
            // Less than 3 pixels in both directions counts as a click, whose band selection was
            // already made at the press.
            if (area.width() < pixels(3) && area.height() < pixels(3))
                return; // a click: the band is selected
            QStringList names;
            for (ObjectItem* o : objects_) {
                // Grown by 0.1 so that lines with zero width or height can be caught.
                if (o->mapRectToScene(o->shapeRect().adjusted(-0.1, -0.1, 0.1, 0.1))
                        .intersects(area))
                    names << o->name();
            }
            // A sweep touching nothing keeps the selection made at the press.
            if (!names.isEmpty())
                window_->select(names);
            return;
        }
        case Drag::BandHeight: {
            ReportTemplate t = window_->document();
            const int i = band_->index();
            const double h = band_->rect().height();
            // An unchanged height adds no undo step.
            if (h == t.bands[i].height)
                return;
            t.bands[i].height = h;
            window_->applyEdit(t, Designer::tr("Resize band"));
            return;
        }
        }
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        // Arrow keys step by the grid step, or by 0.5 mm without a grid. With Shift held they
        // resize the selection instead of moving it.
        const double step = window_->gridStep() > 0 ? window_->gridStep() : 0.5;
        const bool resize = e->modifiers() & Qt::ShiftModifier;
        double dx = 0, dy = 0;
        switch (e->key()) {
        case Qt::Key_Left:
            dx = -step;
            break;
        case Qt::Key_Right:
            dx = step;
            break;
        case Qt::Key_Up:
            dy = -step;
            break;
        case Qt::Key_Down:
            dy = step;
            break;
        case Qt::Key_Delete:
            window_->deleteSelection();
            return;
        case Qt::Key_Escape:
            window_->setInsertTool(std::nullopt);
            return;
        default:
            // Keys not handled here go to the scene's default handling.
            QGraphicsScene::keyPressEvent(e);
            return;
        }
        if (resize)
            window_->resizeSelection(dx, dy);
        else
            window_->moveSelection(dx, dy);
    }

private:
    // Objects dragged onto another band move into it.
    void finishMove()
    {
        ReportTemplate t = window_->document();
        bool changed = false;
        for (auto& [item, start] : moving_) {
            // Items that did not move are left as they are in the template.
            if (item->pos() == start)
                continue;
            changed = true;
            int from = -1;
            ReportObject* o = objectNamed(t, item->name(), &from);
            if (!o)
                continue;
            const QPointF scenePos = item->scenePos();
            // The band under a point just below the object's top decides where the object goes.
            // Above all bands, or in a caption strip, it stays in its own band.
            BandItem* target = bandAt(scenePos + QPointF(0, 0.01));
            const int to = target ? target->index() : from;
            ReportObject moved = *o;
            // The position is re-expressed relative to the target band, then snapped.
            const QPointF local = scenePos - bands_[to]->scenePos();
            moved.x = window_->snap(local.x());
            moved.y = window_->snap(local.y());
            if (to == from) {
                *o = moved;
            } else {
                // A change of band removes the object from the old band's list by name and appends
                // it to the end of the new band's list.
                auto& list = t.bands[from].objects;
                list.erase(std::find_if(list.begin(), list.end(), [&](const ReportObject& x) {
                    return x.name == moved.name;
                }));
                t.bands[to].objects.push_back(moved);
            }
        }
        moving_.clear();
        // All objects moved in one drag make one undo step.
        if (changed)
            window_->applyEdit(t, Designer::tr("Move"));
        else if (window_->selection().size() > 1)
            window_->select({clicked_}); // a click without a drag picks one of several
    }

    // What the left button is doing between press and release. With None, moves and releases are
    // ignored.
    enum class Drag { None, Move, Resize, BandHeight, Rubber };
    DesignerWindow* window_;
    ObjectLooks looks_;
    Drag drag_ = Drag::None;
    QPointF press_;
    // The items being dragged, each with its position at the press.
    std::vector<std::pair<ObjectItem*, QPointF>> moving_;
    ObjectItem* resizing_ = nullptr;
    QString clicked_;
    QGraphicsRectItem* rubber_ = nullptr;
    BandItem* band_ = nullptr;
    QSizeF startSize_;
    // Items of the latest rebuild. bands_ is indexed like the template's bands.
    std::vector<ObjectItem*> objects_;
    std::vector<BandItem*> bands_;
};

// The view of the page: zooms with Ctrl and the wheel, takes fields dropped from the data tree.
class PageView : public QGraphicsView {
public:
    PageView(PageScene* scene, DesignerWindow* window) : QGraphicsView(scene), window_(window)
    {
        setObjectName(QStringLiteral("pageView"));
        setAcceptDrops(true);
        setBackgroundBrush(QColor(120, 120, 120));
        setRenderHint(QPainter::Antialiasing);
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // StrongFocus lets the view, and through it the scene, receive the arrow, Delete and
        // Escape keys.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* e) override
    {
        if (e->modifiers() & Qt::ControlModifier) {
            // Each Ctrl+wheel notch zooms by 1.25 or by 0.8. The two cancel out, since 1.25 × 0.8
            // = 1.
            window_->setZoom(window_->zoom() * (e->angleDelta().y() > 0 ? 1.25 : 0.8));
            return;
        }
        QGraphicsView::wheelEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // Any drag that carries text is accepted here. The drop itself is what decides.
        if (e->mimeData()->hasText())
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (e->mimeData()->hasText())
            e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override
    {
        // The drop point is mapped to scene millimetres. dropMemo refuses text that does not parse
        // and points outside every band, and the drop is then not accepted.
        if (window_->dropMemo(mapToScene(e->position().toPoint()), e->mimeData()->text()))
            e->acceptProposedAction();
    }

private:
    DesignerWindow* window_;
};

namespace {

// The data tree: dragging a field or variable carries its "[expression]" as text.
class DataTree : public QTreeWidget {
public:
    DataTree()
    {
        setObjectName(QStringLiteral("dataTree"));
        setHeaderHidden(true);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
    }

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        // Only the first dragged item counts. An entry without insert text, such as a heading,
        // starts no drag.
        if (items.isEmpty() || items.front()->data(0, Qt::UserRole).toString().isEmpty())
            return nullptr;
        auto* data = new QMimeData;
        data->setText(items.front()->data(0, Qt::UserRole).toString());
        return data;
    }
    QStringList mimeTypes() const override { return {QLatin1String(kFieldMime)}; }
};

// A paper size offered in the panel. A roll preset has height 0, because its length follows the
// content.
struct PaperPreset {
    const char* name;
    double width;
    double height;
    bool roll;
};
const PaperPreset kPapers[] = {
    {"58 mm roll", 58, 0, true}, {"80 mm roll", 80, 0, true},     {"A4", 210, 297, false},
    {"A5", 148, 210, false},     {"Letter", 215.9, 279.4, false},
};

// Spin box for millimetres from min to 1000, in 0.5 steps with one decimal. With keyboard tracking
// off, typing emits valueChanged once, on Enter or on leaving the box, and not on each keystroke.
QDoubleSpinBox* lengthBox(const QString& name, double min = -1000)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(min, 1000);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" mm"));
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

// The property panel: the page, the selected band and the selected objects.
class PropertyPanel : public QWidget {
public:
    // The object boxes are built first, so they sit above the band and page boxes.
    explicit PropertyPanel(DesignerWindow* window) : window_(window)
    {
        setObjectName(QStringLiteral("properties"));
        auto* layout = new QVBoxLayout(this);
        buildObject(layout);
        buildBand(layout);
        buildPage(layout);
        layout->addStretch();
    }

    // Shows the document and selection as they are now.
    void refresh()
    {
        // While updating_ is set, the value-changed signals that filling the widgets fires make no
        // edits, since every edit helper returns at once.
        updating_ = true;
        const ReportTemplate& t = window_->document();
        // page
        const PageSetup& pg = t.page;
        // Defaults to the last item, Custom. A preset matches on width and roll, and also on
        // height for cut sheets, so an 80 mm wide roll page picks "80 mm roll".
        int preset = paper_->count() - 1;
        for (int i = 0; i < static_cast<int>(std::size(kPapers)); ++i) {
            if (kPapers[i].width == pg.width && kPapers[i].roll == pg.roll &&
                (pg.roll || kPapers[i].height == pg.height))
                preset = i;
        }
        paper_->setCurrentIndex(preset);
        pageWidth_->setValue(pg.width);
        pageHeight_->setValue(pg.height);
        roll_->setChecked(pg.roll);
        for (int i = 0; i < 4; ++i)
            margins_[i]->setValue(i == 0   ? pg.marginLeft
                                  : i == 1 ? pg.marginTop
                                  : i == 2 ? pg.marginRight
                                           : pg.marginBottom);
        // band
        int bandIndex = window_->selectedBand();
        // With objects selected, the band shown is the first selected object's band. objectNamed
        // overwrites the selected band index with it. The const_cast only fits objectNamed's
        // signature, and the template is not changed here.
        const ReportObject* first = nullptr;
        if (!window_->selection().isEmpty()) {
            ReportTemplate& doc = const_cast<ReportTemplate&>(t);
            first = objectNamed(doc, window_->selection().front(), &bandIndex);
        }
        bandBox_->setVisible(bandIndex >= 0 && bandIndex < static_cast<int>(t.bands.size()));
        if (bandBox_->isVisible()) {
            const Band& b = t.bands[bandIndex];
            bandType_->setCurrentIndex(static_cast<int>(b.type));
            bandName_->setText(b.name);
            bandHeight_->setValue(b.height);
            dataset_->setCurrentText(b.dataset);
            dataset_->setEnabled(b.type == BandType::MasterData);
        }
        // object
        objectBox_->setVisible(first != nullptr);
        if (!first) {
            memoBox_->hide();
            rectBox_->hide();
            barcodeBox_->hide();
            pictureBox_->hide();
        }
        if (first) {
            const ReportObject& o = *first;
            // With several objects selected, the widgets show the first object's values. Name,
            // geometry and text are disabled, while style changes still apply to every selected
            // object.
            const bool single = window_->selection().size() == 1;
            name_->setText(single ? o.name : QString());
            name_->setEnabled(single);
            x_->setValue(o.x);
            y_->setValue(o.y);
            w_->setValue(o.width);
            h_->setValue(o.height);
            for (auto* box : {x_, y_, w_, h_})
                box->setEnabled(single);
            const bool hasText = o.kind == ObjectKind::Memo || o.kind == ObjectKind::Picture ||
                                 o.kind == ObjectKind::Barcode;
            text_->setEnabled(single && hasText);
            // The text is set only when it differs, so a refresh that follows typing does not
            // reset the text box.
            if (text_->toPlainText() != o.text)
                text_->setPlainText(o.text);
            checkText();
            const bool memo = o.kind == ObjectKind::Memo;
            memoBox_->setVisible(memo);
            rectBox_->setVisible(o.kind == ObjectKind::Rectangle);
            barcodeBox_->setVisible(o.kind == ObjectKind::Barcode);
            pictureBox_->setVisible(o.kind == ObjectKind::Picture);
            choosePicture_->setEnabled(single);
            font_->setCurrentFont(QFont(o.fontFamily));
            size_->setValue(o.fontSize);
            bold_->setChecked(o.bold);
            italic_->setChecked(o.italic);
            align_->setCurrentIndex(static_cast<int>(o.hAlign));
            valign_->setCurrentIndex(static_cast<int>(o.vAlign));
            wrap_->setChecked(o.wordWrap);
            stretch_->setChecked(o.stretch);
            frame_[0]->setChecked(o.frameLeft);
            frame_[1]->setChecked(o.frameTop);
            frame_[2]->setChecked(o.frameRight);
            frame_[3]->setChecked(o.frameBottom);
            lineWidth_->setValue(o.lineWidth);
            fill_->setChecked(o.fill);
            symbology_->setCurrentIndex(static_cast<int>(o.symbology));
            showText_->setChecked(o.showText);
        }
        updating_ = false;
    }

    QPlainTextEdit* textEdit() const { return text_; }
    QLabel* syntaxLabel() const { return syntax_; }

private:
    // Applies a change to every selected object as one edit.
    void editObjects(const QString& what, const std::function<void(ReportObject&)>& change,
                     const QString& mergeKey = QString())
    {
        // Reads the window's document afresh, changes every selected object found in it and pushes
        // one edit. Names no longer present are skipped, and when none is found no edit is made.
        if (updating_)
            return;
        ReportTemplate t = window_->document();
        bool any = false;
        for (const QString& n : window_->selection()) {
            if (ReportObject* o = objectNamed(t, n)) {
                change(*o);
                any = true;
            }
        }
        if (any)
            window_->applyEdit(t, what, mergeKey);
    }
    void editBand(const QString& what, const std::function<void(Band&)>& change)
    {
        if (updating_)
            return;
        ReportTemplate t = window_->document();
        // The band edited is the first selected object's band, or else the selected band. An index
        // outside the bands does nothing.
        int index = window_->selectedBand();
        if (!window_->selection().isEmpty())
            objectNamed(t, window_->selection().front(), &index);
        if (index < 0 || index >= static_cast<int>(t.bands.size()))
            return;
        change(t.bands[index]);
        window_->applyEdit(t, what);
    }
    void editPage(const QString& what, const std::function<void(PageSetup&)>& change)
    {
        if (updating_)
            return;
        ReportTemplate t = window_->document();
        change(t.page);
        // A page whose width is not more than its side margins is refused, as is a cut sheet not
        // taller than its top and bottom margins. With margins 2 and 2, a width of 4 is refused
        // and refresh puts the widgets back.
        if (t.page.width <= t.page.marginLeft + t.page.marginRight ||
            (!t.page.roll && t.page.height <= t.page.marginTop + t.page.marginBottom)) {
            refresh(); // a page narrower than its margins would not load again
            return;
        }
        window_->applyEdit(t, what);
    }

    bool checkText()
    {
        // An empty message means the text parses. The label turns green or red to match.
        const QString error = DesignerWindow::checkText(text_->toPlainText());
        syntax_->setText(error.isEmpty() ? Designer::tr("Expression OK") : error);
        syntax_->setStyleSheet(error.isEmpty() ? QStringLiteral("color: darkgreen")
                                               : QStringLiteral("color: red"));
        return error.isEmpty();
    }

    void buildObject(QVBoxLayout* layout)
    {
        objectBox_ = new QGroupBox(Designer::tr("Object"));
        objectForm_ = new QFormLayout(objectBox_);
        name_ = new QLineEdit;
        name_->setObjectName(QStringLiteral("objectName"));
        objectForm_->addRow(Designer::tr("Name"), name_);
        // A rename needs exactly one selected object and a new, non-empty name. A name already in
        // use puts the old one back.
        connect(name_, &QLineEdit::editingFinished, this, [this] {
            const QString n = name_->text().trimmed();
            if (n.isEmpty() || window_->selection().size() != 1 || n == window_->selection()[0])
                return;
            ReportTemplate t = window_->document();
            if (objectNamed(t, n)) {
                refresh(); // names are unique in a template
                return;
            }
            const QString old = window_->selection()[0];
            objectNamed(t, old)->name = n;
            // The selection is switched to the new name before the edit, so showDocument finds the
            // object and keeps it selected.
            window_->select({n});
            window_->applyEdit(t, Designer::tr("Rename"));
        });
        x_ = lengthBox(QStringLiteral("objectX"));
        y_ = lengthBox(QStringLiteral("objectY"));
        w_ = lengthBox(QStringLiteral("objectWidth"));
        h_ = lengthBox(QStringLiteral("objectHeight"));
        objectForm_->addRow(Designer::tr("Left"), x_);
        objectForm_->addRow(Designer::tr("Top"), y_);
        objectForm_->addRow(Designer::tr("Width"), w_);
        objectForm_->addRow(Designer::tr("Height"), h_);
        // Connects one spin box to one double member of ReportObject through a pointer to member.
        // The inner lambda is called at once, so capturing v by reference holds.
        auto geometry = [this](QDoubleSpinBox* box, double ReportObject::*field) {
            connect(box, &QDoubleSpinBox::valueChanged, this, [this, field](double v) {
                editObjects(Designer::tr("Geometry"), [&](ReportObject& o) { o.*field = v; });
            });
        };
        geometry(x_, &ReportObject::x);
        geometry(y_, &ReportObject::y);
        geometry(w_, &ReportObject::width);
        geometry(h_, &ReportObject::height);
        text_ = new QPlainTextEdit;
        text_->setObjectName(QStringLiteral("objectText"));
        text_->setMaximumHeight(90);
        syntax_ = new QLabel;
        syntax_->setObjectName(QStringLiteral("syntaxCheck"));
        syntax_->setWordWrap(true);
        objectForm_->addRow(Designer::tr("Text"), text_);
        objectForm_->addRow(QString(), syntax_);
        // A text is applied only when it parses and exactly one object is selected. The merge key
        // holds that object's name, so consecutive keystrokes in one object make one undo step.
        connect(text_, &QPlainTextEdit::textChanged, this, [this] {
            if (updating_ || !checkText() || window_->selection().size() != 1)
                return;
            const QString text = text_->toPlainText();
            editObjects(
                Designer::tr("Text"), [&](ReportObject& o) { o.text = text; },
                QStringLiteral("text:") + window_->selection()[0]);
        });
        font_ = new QFontComboBox;
        font_->setObjectName(QStringLiteral("objectFont"));
        connect(font_, &QFontComboBox::activated, this, [this] {
            const QString family = font_->currentFont().family();
            editObjects(Designer::tr("Font"), [&](ReportObject& o) { o.fontFamily = family; });
        });
        size_ = new QDoubleSpinBox;
        size_->setObjectName(QStringLiteral("objectFontSize"));
        size_->setRange(1, 500);
        size_->setKeyboardTracking(false);
        connect(size_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editObjects(Designer::tr("Font size"), [&](ReportObject& o) { o.fontSize = v; });
        });
        // Makes a check box that sets one bool member on every selected object. Its label also
        // names the undo step.
        auto flag = [this](const QString& label, const char* name, bool ReportObject::*field) {
            auto* box = new QCheckBox(label);
            box->setObjectName(QLatin1String(name));
            connect(box, &QCheckBox::clicked, this, [this, field, label](bool on) {
                editObjects(label, [&](ReportObject& o) { o.*field = on; });
            });
            return box;
        };
        bold_ = flag(Designer::tr("Bold"), "objectBold", &ReportObject::bold);
        italic_ = flag(Designer::tr("Italic"), "objectItalic", &ReportObject::italic);
        wrap_ = flag(Designer::tr("Word wrap"), "objectWrap", &ReportObject::wordWrap);
        stretch_ = flag(Designer::tr("Stretch"), "objectStretch", &ReportObject::stretch);
        align_ = new QComboBox;
        align_->setObjectName(QStringLiteral("objectAlign"));
        align_->addItems({Designer::tr("Left"), Designer::tr("Center"), Designer::tr("Right")});
        connect(align_, &QComboBox::activated, this, [this](int i) {
            editObjects(Designer::tr("Alignment"),
                        [&](ReportObject& o) { o.hAlign = static_cast<HAlign>(i); });
        });
        valign_ = new QComboBox;
        valign_->setObjectName(QStringLiteral("objectVAlign"));
        valign_->addItems({Designer::tr("Top"), Designer::tr("Center"), Designer::tr("Bottom")});
        connect(valign_, &QComboBox::activated, this, [this](int i) {
            editObjects(Designer::tr("Alignment"),
                        [&](ReportObject& o) { o.vAlign = static_cast<VAlign>(i); });
        });
        auto* frames = new QWidget;
        auto* frameRow = new QHBoxLayout(frames);
        frameRow->setContentsMargins(0, 0, 0, 0);
        bool ReportObject::*sides[] = {&ReportObject::frameLeft, &ReportObject::frameTop,
                                       &ReportObject::frameRight, &ReportObject::frameBottom};
        const char* sideNames[] = {"L", "T", "R", "B"};
        for (int i = 0; i < 4; ++i) {
            // All four are created with the same object name and then renamed with L, T, R or B
            // appended.
            frame_[i] = flag(QLatin1String(sideNames[i]), "objectFrame", sides[i]);
            frame_[i]->setObjectName(QStringLiteral("objectFrame") + QLatin1String(sideNames[i]));
            frameRow->addWidget(frame_[i]);
        }
        // Rows of one kind of object sit in a box of their own that is hidden as a whole:
        // hiding rows of a QFormLayout makes Qt 6.4 read past its rows.
        memoBox_ = new QGroupBox(Designer::tr("Text"));
        auto* memoForm = new QFormLayout(memoBox_);
        memoForm->addRow(Designer::tr("Font"), font_);
        memoForm->addRow(Designer::tr("Size"), size_);
        memoForm->addRow(QString(), bold_);
        memoForm->addRow(QString(), italic_);
        memoForm->addRow(Designer::tr("Align"), align_);
        memoForm->addRow(Designer::tr("Vertical"), valign_);
        memoForm->addRow(QString(), wrap_);
        memoForm->addRow(QString(), stretch_);
        memoForm->addRow(Designer::tr("Frame"), frames);
        lineWidth_ = lengthBox(QStringLiteral("objectLineWidth"), 0);
        lineWidth_->setDecimals(2);
        lineWidth_->setSingleStep(0.1);
        connect(lineWidth_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editObjects(Designer::tr("Line width"), [&](ReportObject& o) { o.lineWidth = v; });
        });
        // The pen row is in the object box, so it shows for every kind of object.
        objectForm_->addRow(Designer::tr("Pen"), lineWidth_);
        fill_ = flag(Designer::tr("Filled"), "objectFill", &ReportObject::fill);
        rectBox_ = new QGroupBox(Designer::tr("Rectangle"));
        (new QVBoxLayout(rectBox_))->addWidget(fill_);
        symbology_ = new QComboBox;
        symbology_->setObjectName(QStringLiteral("objectSymbology"));
        symbology_->addItems(
            {Designer::tr("Code 128"), Designer::tr("EAN-13"), Designer::tr("QR code")});
        connect(symbology_, &QComboBox::activated, this, [this](int i) {
            editObjects(Designer::tr("Barcode type"),
                        [&](ReportObject& o) { o.symbology = static_cast<Symbology>(i); });
        });
        showText_ = flag(Designer::tr("Show text"), "objectShowText", &ReportObject::showText);
        barcodeBox_ = new QGroupBox(Designer::tr("Barcode"));
        auto* barcodeForm = new QFormLayout(barcodeBox_);
        barcodeForm->addRow(Designer::tr("Type"), symbology_);
        barcodeForm->addRow(QString(), showText_);
        choosePicture_ = new QPushButton(Designer::tr("Choose picture..."));
        choosePicture_->setObjectName(QStringLiteral("choosePicture"));
        connect(choosePicture_, &QPushButton::clicked, this, [this] { choosePicture(); });
        pictureBox_ = new QGroupBox(Designer::tr("Picture"));
        (new QVBoxLayout(pictureBox_))->addWidget(choosePicture_);
        layout->addWidget(objectBox_);
        layout->addWidget(memoBox_);
        layout->addWidget(rectBox_);
        layout->addWidget(barcodeBox_);
        layout->addWidget(pictureBox_);
    }

    // The chosen file goes into the text box, which edits the object as typing does.
    void choosePicture()
    {
        if (window_->selection().size() != 1)
            return;
        // The dialog opens at the current path when that file exists.
        const QFileInfo current(text_->toPlainText().trimmed());
        const QString path = QFileDialog::getOpenFileName(
            this, Designer::tr("Choose picture"),
            current.exists() ? current.absoluteFilePath() : QString(),
            Designer::tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;All files (*)"));
        // Setting the text fires textChanged, which makes the edit the same way typing does.
        if (!path.isEmpty())
            text_->setPlainText(path);
    }

    void buildBand(QVBoxLayout* layout)
    {
        bandBox_ = new QGroupBox(Designer::tr("Band"));
        auto* form = new QFormLayout(bandBox_);
        bandType_ = new QComboBox;
        bandType_->setObjectName(QStringLiteral("bandType"));
        // One item per BandType from 0 to PageFooter, so a combo index equals the enum value.
        for (int i = 0; i <= static_cast<int>(BandType::PageFooter); ++i)
            bandType_->addItem(bandTypeName(static_cast<BandType>(i)));
        connect(bandType_, &QComboBox::activated, this, [this](int i) {
            editBand(Designer::tr("Band type"), [&](Band& b) {
                b.type = static_cast<BandType>(i);
                // A band turned into MasterData without a dataset gets the first listed alias, or
                // "data" when none is listed.
                if (b.type == BandType::MasterData && b.dataset.isEmpty())
                    b.dataset = dataset_->itemText(0).isEmpty() ? QStringLiteral("data")
                                                                : dataset_->itemText(0);
            });
        });
        bandName_ = new QLineEdit;
        bandName_->setObjectName(QStringLiteral("bandName"));
        connect(bandName_, &QLineEdit::editingFinished, this, [this] {
            const QString n = bandName_->text().trimmed();
            editBand(Designer::tr("Band name"), [&](Band& b) { b.name = n; });
        });
        bandHeight_ = lengthBox(QStringLiteral("bandHeight"), 0);
        connect(bandHeight_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editBand(Designer::tr("Band height"), [&](Band& b) { b.height = v; });
        });
        dataset_ = new QComboBox;
        dataset_->setObjectName(QStringLiteral("bandDataset"));
        dataset_->setEditable(true);
        // Only visible datasets are listed. Because the combo is editable, any other alias can
        // still be typed.
        for (const UserDataset* d : window_->engine().datasets()) {
            if (d->visible)
                dataset_->addItem(d->aliasName);
        }
        connect(dataset_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
            const QString alias = dataset_->currentText().trimmed();
            if (alias.isEmpty())
                return; // a MasterData band needs a dataset
            editBand(Designer::tr("Dataset"), [&](Band& b) { b.dataset = alias; });
        });
        form->addRow(Designer::tr("Type"), bandType_);
        form->addRow(Designer::tr("Name"), bandName_);
        form->addRow(Designer::tr("Height"), bandHeight_);
        form->addRow(Designer::tr("Dataset"), dataset_);
        layout->addWidget(bandBox_);
    }

    void buildPage(QVBoxLayout* layout)
    {
        auto* box = new QGroupBox(Designer::tr("Page"));
        auto* form = new QFormLayout(box);
        paper_ = new QComboBox;
        paper_->setObjectName(QStringLiteral("paper"));
        for (const PaperPreset& p : kPapers)
            paper_->addItem(QLatin1String(p.name));
        paper_->addItem(Designer::tr("Custom"));
        connect(paper_, &QComboBox::activated, this, [this](int i) {
            // Custom, the last item, changes nothing by itself. The size boxes set a custom size.
            if (i >= static_cast<int>(std::size(kPapers)))
                return;
            const PaperPreset p = kPapers[i];
            editPage(Designer::tr("Paper"), [&](PageSetup& pg) {
                pg.width = p.width;
                pg.height = p.height;
                pg.roll = p.roll;
            });
        });
        // The page width box starts at 1, the height box at 0.
        pageWidth_ = lengthBox(QStringLiteral("pageWidth"), 1);
        pageHeight_ = lengthBox(QStringLiteral("pageHeight"), 0);
        roll_ = new QCheckBox(Designer::tr("Roll (height follows the content)"));
        roll_->setObjectName(QStringLiteral("pageRoll"));
        connect(pageWidth_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editPage(Designer::tr("Page width"), [&](PageSetup& pg) { pg.width = v; });
        });
        connect(pageHeight_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
            editPage(Designer::tr("Page height"), [&](PageSetup& pg) { pg.height = v; });
        });
        connect(roll_, &QCheckBox::clicked, this, [this](bool on) {
            editPage(Designer::tr("Roll"), [&](PageSetup& pg) { pg.roll = on; });
        });
        form->addRow(Designer::tr("Paper"), paper_);
        form->addRow(Designer::tr("Width"), pageWidth_);
        form->addRow(Designer::tr("Height"), pageHeight_);
        form->addRow(QString(), roll_);
        const char* names[] = {"Left margin", "Top margin", "Right margin", "Bottom margin"};
        double PageSetup::*fields[] = {&PageSetup::marginLeft, &PageSetup::marginTop,
                                       &PageSetup::marginRight, &PageSetup::marginBottom};
        for (int i = 0; i < 4; ++i) {
            // Named margin0 to margin3, in the order left, top, right, bottom.
            margins_[i] = lengthBox(QStringLiteral("margin%1").arg(i), 0);
            const auto field = fields[i];
            connect(margins_[i], &QDoubleSpinBox::valueChanged, this, [this, field](double v) {
                editPage(Designer::tr("Margin"), [&](PageSetup& pg) { pg.*field = v; });
            });
            form->addRow(QLatin1String(names[i]), margins_[i]);
        }
        layout->addWidget(box);
    }

    DesignerWindow* window_;
    bool updating_ = false;
    QGroupBox* objectBox_ = nullptr;
    QFormLayout* objectForm_ = nullptr;
    QLineEdit* name_ = nullptr;
    QDoubleSpinBox *x_ = nullptr, *y_ = nullptr, *w_ = nullptr, *h_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* syntax_ = nullptr;
    QFontComboBox* font_ = nullptr;
    QDoubleSpinBox* size_ = nullptr;
    QCheckBox *bold_ = nullptr, *italic_ = nullptr, *wrap_ = nullptr, *stretch_ = nullptr;
    QComboBox *align_ = nullptr, *valign_ = nullptr;
    QCheckBox* frame_[4] = {};
    QGroupBox* memoBox_ = nullptr;
    QGroupBox* rectBox_ = nullptr;
    QGroupBox* barcodeBox_ = nullptr;
    QGroupBox* pictureBox_ = nullptr;
    QPushButton* choosePicture_ = nullptr;
    QDoubleSpinBox* lineWidth_ = nullptr;
    QCheckBox* fill_ = nullptr;
    QComboBox* symbology_ = nullptr;
    QCheckBox* showText_ = nullptr;
    QGroupBox* bandBox_ = nullptr;
    QComboBox* bandType_ = nullptr;
    QLineEdit* bandName_ = nullptr;
    QDoubleSpinBox* bandHeight_ = nullptr;
    QComboBox* dataset_ = nullptr;
    QComboBox* paper_ = nullptr;
    QDoubleSpinBox *pageWidth_ = nullptr, *pageHeight_ = nullptr;
    QCheckBox* roll_ = nullptr;
    QDoubleSpinBox* margins_[4] = {};
};

// ---------------------------------------------------------------------------------------------

DesignerWindow::DesignerWindow(ReportEngine& engine, DesignerHooks hooks, QWidget* parent)
    : QMainWindow(parent), engine_(engine), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("reportDesigner"));
    // The order matters here: setZoom needs view_ and scene_, and the showDocument reached from
    // newReport needs panel_.
    scene_ = new PageScene(this);
    view_ = new PageView(scene_, this);
    setCentralWidget(view_);
    panel_ = new PropertyPanel(this);
    auto* scroll = new QScrollArea;
    scroll->setWidget(panel_);
    scroll->setWidgetResizable(true);
    auto* propDock = new QDockWidget(Designer::tr("Properties"), this);
    propDock->setObjectName(QStringLiteral("propertiesDock"));
    propDock->setWidget(scroll);
    addDockWidget(Qt::RightDockWidgetArea, propDock);
    tree_ = new DataTree;
    auto* dataDock = new QDockWidget(Designer::tr("Data"), this);
    dataDock->setObjectName(QStringLiteral("dataDock"));
    dataDock->setWidget(tree_);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);
    // A double-clicked data entry is inserted at the cursor of the object text box, but only while
    // that box is enabled, which means one text-bearing object is selected.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const QString text = item->data(0, Qt::UserRole).toString();
        if (!text.isEmpty() && panel_->textEdit()->isEnabled())
            panel_->textEdit()->insertPlainText(text);
    });
    // The title's modified mark and the Save button follow the undo stack's clean state.
    connect(&undo_, &QUndoStack::cleanChanged, this, [this] { refreshCaptionAndButtons(); });
    buildMenus();
    fillDataTree();
    setZoom(zoom_);
    resize(1200, 800);
    // Starts with an empty 80 mm roll template, which also clears the undo stack.
    newReport();
}

DesignerWindow::~DesignerWindow()
{
    undo_.clear(); // its commands refer to this window
}

QGraphicsView* DesignerWindow::pageView() const
{
    return view_;
}

// at() throws for a band index outside the bands.
QPointF DesignerWindow::bandOrigin(int band) const
{
    const auto tops = bandTops(doc_);
    return QPointF(doc_.page.marginLeft, tops.at(band));
}

// Returns an empty string when the text parses, otherwise the parser's message.
QString DesignerWindow::checkText(const QString& text)
{
    try {
        TemplateText::parse(text);
        return QString();
    } catch (const ReportError& e) {
        return e.text();
    }
}

// With a grid, rounds to the nearest step, so a step of 1 turns 12.6 into 13. Without a grid,
// rounds to 0.1 mm.
double DesignerWindow::snap(double mm) const
{
    const double step = gridStep();
    if (step <= 0)
        return std::round(mm * 10) / 10;
    return std::round(mm / step) * step;
}

void DesignerWindow::setZoom(double factor)
{
    // The zoom is kept between 25% and 800%. The view's scale is zoom times pixels per millimetre,
    // so 96 dpi at 100% gives about 3.78 px/mm.
    zoom_ = std::clamp(factor, 0.25, 8.0);
    const double scale = zoom_ * logicalDpiX() / 25.4;
    view_->setTransform(QTransform::fromScale(scale, scale));
    // The zoom box is looked up by object name. Without one, only the view changes.
    if (auto* zoomBox = findChild<QComboBox*>(QStringLiteral("zoom")))
        zoomBox->setCurrentText(QStringLiteral("%1%").arg(std::lround(zoom_ * 100)));
    scene_->rebuild(doc_); // handles keep their size on the screen
}

// For an 80 mm roll: 88 mm wide at 96 dpi in a 700 px viewport gives 700 / (88 × 3.78) ≈ 2.10,
// floored to 2.10 and capped at 2.0.
double DesignerWindow::fittingZoom() const
{
    // The page with its band captions and a little room around it.
    constexpr double roomMm = 8;
    const double mmWide = doc_.page.width + roomMm;
    const double mmHigh =
        pageHeight(doc_) + kCaption * static_cast<double>(doc_.bands.size()) + roomMm;
    const double pxPerMm = logicalDpiX() / 25.4;
    const QSize room = view_->viewport()->size();
    double zoom = room.width() / (mmWide * pxPerMm);
    // A roll page is fitted by width only, since its length grows with its content.
    if (!doc_.page.roll)
        zoom = std::min(zoom, room.height() / (mmHigh * pxPerMm));
    // Steps of 5 %, as a zoom the box can show.
    return std::clamp(std::floor(zoom * 20) / 20, 0.25, 2.0);
}

void DesignerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The zoom is fitted only the first time the window is shown, and later showings keep the
    // user's zoom.
    if (shown_)
        return;
    shown_ = true;
    // The view has its size once the window's layout has run.
    QTimer::singleShot(0, this, [this] { setZoom(fittingZoom()); });
}

void DesignerWindow::showDocument(const ReportTemplate& t)
{
    // Undo, redo, newReport and opening a file all set the document through here.
    doc_ = t;
    // The selection keeps only what is still there.
    QStringList kept;
    for (const QString& n : selection_) {
        if (objectNamed(doc_, n))
            kept << n;
    }
    selection_ = kept;
    // A selected band index past the end is cleared, as after undoing an added band.
    if (selectedBand_ >= static_cast<int>(doc_.bands.size()))
        selectedBand_ = -1;
    scene_->rebuild(doc_);
    panel_->refresh();
    refreshCaptionAndButtons();
    emit documentChanged();
}

void DesignerWindow::applyEdit(const ReportTemplate& after, const QString& what,
                               const QString& mergeKey)
{
    // QUndoStack::push calls redo at once, so the edit is shown immediately. doc_, still unchanged
    // at this point, is the before state.
    undo_.push(new EditCommand(this, doc_, after, what, mergeKey));
}

void DesignerWindow::select(const QStringList& objectNames, int band)
{
    // A band of -1 means no band. A selection change is not an undo step.
    selection_ = objectNames;
    selectedBand_ = band;
    scene_->rebuild(doc_);
    panel_->refresh();
}

void DesignerWindow::newReport()
{
    // An 80 mm roll with 2 mm margins, a 3 mm bottom margin and no bands.
    ReportTemplate t;
    t.page.width = 80;
    t.page.height = 0;
    t.page.roll = true;
    t.page.marginLeft = t.page.marginTop = t.page.marginRight = 2;
    t.page.marginBottom = 3;
    currentFile_ = UntitledName;
    selection_.clear();
    selectedBand_ = -1;
    // The stack is cleared before the document is shown and marked clean after, so a new report
    // starts unmodified and cannot be undone.
    undo_.clear();
    showDocument(t);
    undo_.setClean();
    refreshCaptionAndButtons();
}

bool DesignerWindow::saveToFile(const QString& path)
{
    try {
        doc_.saveFile(path);
        return true;
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Save"), e.text());
        return false;
    }
}

bool DesignerWindow::saveAs(const QString& path)
{
    if (!saveToFile(path))
        return false;
    currentFile_ = path;
    markSaved();
    return true;
}

bool DesignerWindow::openWithoutAsking(const QString& path)
{
    ReportTemplate t;
    try {
        t = ReportTemplate::loadFile(path, UnknownElements::Keep);
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Open"), e.text());
        return false;
    }
    // State changes only after a successful load, so a failed open keeps the current document.
    currentFile_ = path;
    selection_.clear();
    selectedBand_ = -1;
    undo_.clear();
    showDocument(t);
    markSaved();
    // Before the window is first shown, showEvent fits the zoom instead.
    if (shown_)
        setZoom(fittingZoom());
    return true;
}

// Sets one object's text as an undoable edit. Unknown names and texts that do not parse are
// refused with false.
bool DesignerWindow::setObjectText(const QString& objectName, const QString& text)
{
    ReportTemplate t = doc_;
    ReportObject* o = objectNamed(t, objectName);
    if (!o || !checkText(text).isEmpty())
        return false;
    o->text = text;
    applyEdit(t, Designer::tr("Text"));
    return true;
}

void DesignerWindow::markSaved()
{
    undo_.setClean();
    // Untitled documents are not added to the recent files.
    if (currentFile_ != UntitledName)
        addRecent(currentFile_);
    refreshCaptionAndButtons();
}

void DesignerWindow::refreshCaptionAndButtons()
{
    const QString name =
        currentFile_ == UntitledName ? UntitledName : QFileInfo(currentFile_).fileName();
    setWindowTitle(Designer::tr("%1[*] - posshell report designer").arg(name));
    setWindowModified(isModified());
    // Save stays enabled for an untitled document even when it has no changes.
    if (saveAction_)
        saveAction_->setEnabled(isModified() || currentFile_ == UntitledName);
}

bool DesignerWindow::save()
{
    // A host save hook takes over saving entirely, and its result is returned.
    if (hooks_.save)
        return hooks_.save(*this);
    if (currentFile_ == UntitledName)
        return saveAsWithDialog();
    if (!saveToFile(currentFile_))
        return false;
    markSaved();
    return true;
}

bool DesignerWindow::saveAsWithDialog()
{
    QString path = QFileDialog::getSaveFileName(
        this, Designer::tr("Save report as"),
        currentFile_ == UntitledName ? UntitledName + QStringLiteral(".rmf") : currentFile_,
        Designer::tr("Report templates (*.rmf)"));
    if (path.isEmpty())
        return false;
    // .rmf is added only when the name has no suffix, so report.txt stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".rmf");
    return saveAs(path);
}

// Returns true when it is fine to go on: nothing changed, the changes were saved, or they were
// discarded. Cancel, or a failed save, returns false.
bool DesignerWindow::askToSaveChanges()
{
    if (!isModified())
        return true;
    QMessageBox box(
        QMessageBox::Question, Designer::tr("Report designer"),
        Designer::tr("Save changes to %1?")
            .arg(currentFile_ == UntitledName ? UntitledName : QFileInfo(currentFile_).fileName()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("saveChangesQuestion"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return save();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void DesignerWindow::closeEvent(QCloseEvent* event)
{
    if (!askToSaveChanges()) {
        event->ignore();
        return;
    }
    event->accept();
    // closed ends the local event loop in runDesigner.
    emit closed();
}

QString DesignerWindow::uniqueName(const QString& base) const
{
    return uniqueName(doc_, base);
}

// Tries base1, base2 and so on, and returns the first unused name, so with Memo1 and Memo2 taken
// it gives Memo3.
QString DesignerWindow::uniqueName(const ReportTemplate& doc, const QString& base)
{
    ReportTemplate& t = const_cast<ReportTemplate&>(doc);
    for (int i = 1;; ++i) {
        QString n = base + QString::number(i);
        if (!objectNamed(t, n))
            return n;
    }
}

void DesignerWindow::addBand(BandType type)
{
    ReportTemplate t = doc_;
    Band b;
    b.type = type;
    b.height = type == BandType::MasterData ? 5 : 10;
    if (type == BandType::MasterData) {
        // A new MasterData band takes the first visible dataset, or "data" when there is none.
        for (const UserDataset* d : engine_.datasets()) {
            if (d->visible) {
                b.dataset = d->aliasName;
                break;
            }
        }
        if (b.dataset.isEmpty())
            b.dataset = QStringLiteral("data");
    }
    auto at = t.bands.begin();
    // The new band goes after all bands of equal or lower rank. Added to PageHeader, MasterData,
    // PageFooter, a MasterData band lands between the existing MasterData and the PageFooter.
    while (at != t.bands.end() && bandRank(at->type) <= bandRank(type))
        ++at;
    const int index = static_cast<int>(at - t.bands.begin());
    t.bands.insert(at, b);
    // The new band is selected before applyEdit, so the rebuild shows it selected.
    selection_.clear();
    selectedBand_ = index;
    applyEdit(t, Designer::tr("Add band"));
}

void DesignerWindow::setInsertTool(std::optional<ObjectKind> kind, bool qr)
{
    insertKind_ = kind;
    insertQr_ = qr;
    if (tools_) {
        for (QAction* a : tools_->actions()) {
            const QVariant v = a->data();
            // Tool actions carry the ObjectKind value as data, plus 10 for QR, and -1 for Select.
            // Checking the match unchecks the others through the exclusive group, so the QR tool's
            // 4 + 10 = 14 finds its own action.
            const bool mine =
                kind ? v.toInt() == static_cast<int>(*kind) + (qr ? 10 : 0) : v.toInt() == -1;
            if (mine)
                a->setChecked(true);
        }
    }
    view_->viewport()->setCursor(kind ? Qt::CrossCursor : Qt::ArrowCursor);
}

bool DesignerWindow::placeObject(const QPointF& pagePoint)
{
    if (!insertKind_)
        return false;
    // A point outside every band places nothing, and the tool stays chosen.
    BandItem* band = scene_->bandAt(pagePoint);
    if (!band)
        return false;
    ReportTemplate t = doc_;
    const QPointF local = pagePoint - band->scenePos();
    ReportObject o;
    o.kind = *insertKind_;
    o.x = snap(local.x());
    o.y = snap(std::max(0.0, local.y()));
    switch (o.kind) {
    case ObjectKind::Memo:
        o.name = uniqueName(QStringLiteral("Memo"));
        o.width = 30;
        o.height = 5;
        break;
    case ObjectKind::Line:
        o.name = uniqueName(QStringLiteral("Line"));
        o.width = 30;
        o.height = 0;
        break;
    case ObjectKind::Rectangle:
        o.name = uniqueName(QStringLiteral("Rect"));
        o.width = 20;
        o.height = 10;
        break;
    case ObjectKind::Picture:
        o.name = uniqueName(QStringLiteral("Picture"));
        o.width = o.height = 20;
        break;
    case ObjectKind::Barcode:
        o.symbology = insertQr_ ? Symbology::QrCode : Symbology::Code128;
        o.showText = !insertQr_;
        o.name = uniqueName(insertQr_ ? QStringLiteral("QrCode") : QStringLiteral("Barcode"));
        o.width = insertQr_ ? 20 : 40;
        o.height = insertQr_ ? 20 : 10;
        // A new barcode starts with the text "0", so it has data to encode.
        o.text = QStringLiteral("0");
        break;
    }
    const double room = t.bands[band->index()].height;
    // A 5 mm memo placed at y 8 in a 10 mm band makes the band 8 + 5 = 13 mm high.
    if (o.kind != ObjectKind::Line && o.y + o.height > room)
        t.bands[band->index()].height = o.y + o.height; // the band grows to hold it
    t.bands[band->index()].objects.push_back(o);
    selection_ = {o.name};
    selectedBand_ = -1;
    // The tool returns to Select after one placement.
    setInsertTool(std::nullopt);
    applyEdit(t, Designer::tr("Insert"));
    return true;
}

bool DesignerWindow::dropMemo(const QPointF& pagePoint, const QString& text)
{
    BandItem* band = scene_->bandAt(pagePoint);
    // Text that does not parse is refused, and the view then does not accept the drop.
    if (!band || !checkText(text).isEmpty())
        return false;
    ReportTemplate t = doc_;
    const QPointF local = pagePoint - band->scenePos();
    ReportObject o;
    o.kind = ObjectKind::Memo;
    o.name = uniqueName(QStringLiteral("Memo"));
    o.x = snap(std::max(0.0, local.x()));
    o.y = snap(std::max(0.0, local.y()));
    o.width = 30;
    o.height = 5;
    o.text = text;
    Band& b = t.bands[band->index()];
    if (o.y + o.height > b.height)
        b.height = o.y + o.height;
    b.objects.push_back(o);
    selection_ = {o.name};
    selectedBand_ = -1;
    applyEdit(t, Designer::tr("Insert field"));
    return true;
}

void DesignerWindow::moveSelection(double dx, double dy)
{
    ReportTemplate t = doc_;
    bool any = false;
    for (const QString& n : selection_) {
        if (ReportObject* o = objectNamed(t, n)) {
            // Each coordinate is snapped after the step is added.
            o->x = snap(o->x + dx);
            o->y = snap(o->y + dy);
            any = true;
        }
    }
    if (any)
        applyEdit(t, Designer::tr("Move"));
}

void DesignerWindow::resizeSelection(double dw, double dh)
{
    ReportTemplate t = doc_;
    bool any = false;
    for (const QString& n : selection_) {
        if (ReportObject* o = objectNamed(t, n)) {
            // Keyboard resizing keeps lines at 0 or more and other objects at kMinSize or more.
            const double min = o->kind == ObjectKind::Line ? 0 : kMinSize;
            o->width = std::max(min, snap(o->width + dw));
            o->height = std::max(min, snap(o->height + dh));
            any = true;
        }
    }
    if (any)
        applyEdit(t, Designer::tr("Resize"));
}

void DesignerWindow::deleteSelection()
{
    ReportTemplate t = doc_;
    // Selected objects come first: a band is deleted only when no object is selected.
    if (!selection_.isEmpty()) {
        for (Band& b : t.bands) {
            std::erase_if(b.objects,
                          [&](const ReportObject& o) { return selection_.contains(o.name); });
        }
        selection_.clear();
        applyEdit(t, Designer::tr("Delete"));
    } else if (selectedBand_ >= 0 && selectedBand_ < static_cast<int>(t.bands.size())) {
        t.bands.erase(t.bands.begin() + selectedBand_);
        selectedBand_ = -1;
        applyEdit(t, Designer::tr("Delete band"));
    }
}

void DesignerWindow::copySelection()
{
    // The clipboard is the window's own list of object copies, not the system clipboard.
    clipboard_.clear();
    for (const QString& n : selection_) {
        if (const ReportObject* o = objectNamed(doc_, n))
            clipboard_.push_back(*o);
    }
}

void DesignerWindow::paste()
{
    if (clipboard_.empty() || doc_.bands.empty())
        return;
    ReportTemplate t = doc_;
    int band = selectedBand_;
    // Pastes into the first selected object's band, else into the selected band, else into the
    // first band.
    if (!selection_.isEmpty())
        objectNamed(t, selection_.front(), &band);
    if (band < 0)
        band = 0;
    QStringList pasted;
    for (ReportObject o : clipboard_) {
        QString base = o.name;
        // Trailing digits are cut before numbering, so a pasted Memo3 becomes the next free MemoN,
        // and a name made only of digits becomes ObjectN.
        while (!base.isEmpty() && base.back().isDigit())
            base.chop(1);
        o.name = uniqueName(t, base.isEmpty() ? QStringLiteral("Object") : base);
        // Offset by 2 mm, so that the copy does not cover the original.
        o.x += 2;
        o.y += 2;
        t.bands[band].objects.push_back(o);
        pasted << o.name;
    }
    selection_ = pasted;
    selectedBand_ = -1;
    applyEdit(t, Designer::tr("Paste"));
}

void DesignerWindow::alignSelection(Qt::Alignment edge)
{
    // Needs at least two objects. The first selected is the anchor and does not move.
    if (selection_.size() < 2)
        return;
    ReportTemplate t = doc_;
    const ReportObject* first = objectNamed(t, selection_.front());
    if (!first)
        return;
    const ReportObject anchor = *first;
    for (const QString& n : selection_.mid(1)) {
        ReportObject* o = objectNamed(t, n);
        if (!o)
            continue;
        if (edge & Qt::AlignLeft)
            o->x = anchor.x;
        // Right edges: with the anchor at x 10 and 30 wide, a 20 mm wide object gets x = 10 + 30 −
        // 20 = 20.
        if (edge & Qt::AlignRight)
            o->x = anchor.x + anchor.width - o->width;
        if (edge & Qt::AlignHCenter)
            o->x = anchor.x + (anchor.width - o->width) / 2;
        if (edge & Qt::AlignTop)
            o->y = anchor.y;
        if (edge & Qt::AlignBottom)
            o->y = anchor.y + anchor.height - o->height;
        if (edge & Qt::AlignVCenter)
            o->y = anchor.y + (anchor.height - o->height) / 2;
    }
    applyEdit(t, Designer::tr("Align"));
}

void DesignerWindow::showPreview()
{
    // What the data lacks is filled with the samples the page view draws with.
    struct SampleData {
        ReportEngine& engine;
        ~SampleData() { engine.setSampleData(false); }
    } sampled{engine_};
    engine_.setSampleData(true);
    try {
        engine_.setTemplate(doc_);
        // The window title, without Qt's [*] modified placeholder, names the preview.
        engine_.showPreview(
            Designer::tr("Preview - %1").arg(windowTitle().remove(QStringLiteral("[*]"))));
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Preview"), e.text());
    }
}

void DesignerWindow::fillDataTree()
{
    // Rebuilds the tree in three groups: variables, visible datasets and functions. Each leaf
    // keeps in Qt::UserRole the text it inserts, and the drag and double-click use that text.
    tree_->clear();
    auto add = [](QTreeWidgetItem* parent, const QString& label, const QString& insert,
                  const QString& help = QString()) {
        auto* item = new QTreeWidgetItem(parent, {label});
        item->setData(0, Qt::UserRole, insert);
        if (!help.isEmpty())
            item->setToolTip(0, help);
        return item;
    };
    auto* vars = new QTreeWidgetItem(tree_, {Designer::tr("Variables")});
    for (const char* v : {"PAGE#", "TOTALPAGES", "LINE#", "DATE", "TIME"})
        add(vars, QLatin1String(v), QStringLiteral("[%1]").arg(QLatin1String(v)));
    QStringList names = engine_.variables().names();
    names.sort();
    for (const QString& n : names)
        add(vars, n, QStringLiteral("[%1]").arg(n), engine_.variables().value(n));
    auto* data = new QTreeWidgetItem(tree_, {Designer::tr("Datasets")});
    for (const UserDataset* d : engine_.datasets()) {
        if (!d->visible)
            continue;
        auto* set = new QTreeWidgetItem(data, {d->aliasName});
        QStringList fields;
        try {
            fields = d->fields();
        } catch (const ReportError&) {
        }
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        for (const QString& f : fields) {
            const QString ref = plain.match(f).hasMatch()
                                    ? d->aliasName + QLatin1Char('.') + f
                                    : d->aliasName + QStringLiteral(".\"") + f + QLatin1Char('"');
            add(set, f, QStringLiteral("[%1]").arg(ref));
        }
    }
    auto* functions = new QTreeWidgetItem(tree_, {Designer::tr("Functions")});
    add(functions, QStringLiteral("IIF"), QStringLiteral("[IIF(, , )]"),
        Designer::tr("IIF(condition, then, else): evaluates only the branch taken"));
    add(functions, QStringLiteral("FormatFloat"), QStringLiteral("[FormatFloat('0.00', )]"),
        Designer::tr("FormatFloat(format, number): 0 digit, # optional digit, , thousands"));
    for (const UserFunctionInfo& f : engine_.functions()) {
        QStringList args;
        for (QChar c : f.argKinds)
            args << (c == QLatin1Char('N') ? Designer::tr("number") : Designer::tr("text"));
        QString label = QStringLiteral("%1(%2)").arg(f.name, args.join(QStringLiteral(", ")));
        add(functions, label, QStringLiteral("[%1()]").arg(f.name),
            f.category.isEmpty() ? f.help : f.category + QStringLiteral(": ") + f.help);
    }
    tree_->expandAll();
}

void DesignerWindow::addRecent(const QString& path)
{
    // Recent files are kept in a per-user INI file under posshell and designer.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("posshell"),
                       QStringLiteral("designer"));
    QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
    // Stored as absolute paths, newest first, each only once and at most 8.
    const QString full = QFileInfo(path).absoluteFilePath();
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > 8)
        recent.removeLast();
    settings.setValue(QStringLiteral("recentFiles"), recent);
    updateRecentMenu();
}

void DesignerWindow::updateRecentMenu()
{
    // Does nothing before buildMenus has created the menu.
    if (!recentMenu_)
        return;
    recentMenu_->clear();
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("posshell"),
                       QStringLiteral("designer"));
    const QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
    for (const QString& path : recent) {
        recentMenu_->addAction(path, this, [this, path] { openRecent(path); });
    }
    recentMenu_->setEnabled(!recent.isEmpty());
}

void DesignerWindow::openRecent(const QString& path)
{
    // A recent file opens only after any changes are saved or discarded.
    if (askToSaveChanges())
        openWithoutAsking(path);
}

void DesignerWindow::openWithDialog()
{
    if (!askToSaveChanges())
        return;
    // The dialog starts in the current file's folder, or in the default folder for an untitled
    // document.
    const QString path = QFileDialog::getOpenFileName(
        this, Designer::tr("Open report"),
        currentFile_ == UntitledName ? QString() : QFileInfo(currentFile_).absolutePath(),
        Designer::tr("Report templates (*.rmf);;All files (*)"));
    if (!path.isEmpty())
        openWithoutAsking(path);
}

void DesignerWindow::buildMenus()
{
    // Adds a named action to a menu, with a shortcut when one is given, and connects it to the
    // slot.
    auto action = [this](QMenu* menu, const QString& text, const char* name,
                         const QKeySequence& keys, auto slot) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        if (!keys.isEmpty())
            a->setShortcut(keys);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QToolBar* bar = addToolBar(Designer::tr("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));

    QMenu* file = menuBar()->addMenu(Designer::tr("&File"));
    bar->addAction(action(file, Designer::tr("&New"), "actionNew", QKeySequence::New, [this] {
        if (askToSaveChanges())
            newReport();
    }));
    bar->addAction(action(file, Designer::tr("&Open..."), "actionOpen", QKeySequence::Open,
                          [this] { openWithDialog(); }));
    recentMenu_ = file->addMenu(Designer::tr("Recent files"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    updateRecentMenu();
    saveAction_ =
        action(file, Designer::tr("&Save"), "actionSave", QKeySequence::Save, [this] { save(); });
    bar->addAction(saveAction_);
    action(file, Designer::tr("Save &as..."), "actionSaveAs", QKeySequence::SaveAs,
           [this] { saveAsWithDialog(); });
    file->addSeparator();
    bar->addAction(action(file, Designer::tr("&Preview"), "actionPreview",
                          QKeySequence(Qt::CTRL | Qt::Key_P), [this] { showPreview(); }));
    file->addSeparator();
    action(file, Designer::tr("&Close"), "actionClose", QKeySequence::Close, [this] { close(); });
    bar->addSeparator();

    QMenu* edit = menuBar()->addMenu(Designer::tr("&Edit"));
    // The menu's undo and redo come from QUndoStack, whose texts name the command to be undone.
    QAction* undo = undo_.createUndoAction(this, Designer::tr("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = undo_.createRedoAction(this, Designer::tr("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    // Ctrl+Y is added to the platform's redo keys when it is missing.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)))
        redoKeys << QKeySequence(Qt::CTRL | Qt::Key_Y);
    redo->setShortcuts(redoKeys);
    edit->addAction(undo);
    edit->addAction(redo);
    // The toolbar's undo and redo keep one text (the menu's say what they undo), so that the
    // buttons do not change width as the edits change.
    for (const auto& [text, name, step] :
         {std::tuple{Designer::tr("Undo"), "toolUndo", &QUndoStack::undo},
          std::tuple{Designer::tr("Redo"), "toolRedo", &QUndoStack::redo}}) {
        QAction* a = bar->addAction(text, &undo_, step);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(false);
        // Each toolbar button starts disabled and then follows canUndoChanged or canRedoChanged.
        connect(&undo_,
                step == &QUndoStack::undo ? &QUndoStack::canUndoChanged
                                          : &QUndoStack::canRedoChanged,
                a, &QAction::setEnabled);
    }
    edit->addSeparator();
    action(edit, Designer::tr("&Copy"), "actionCopy", QKeySequence::Copy,
           [this] { copySelection(); });
    // Cut copies, then deletes; only the delete is an undo step.
    action(edit, Designer::tr("Cu&t"), "actionCut", QKeySequence::Cut, [this] {
        copySelection();
        deleteSelection();
    });
    action(edit, Designer::tr("&Paste"), "actionPaste", QKeySequence::Paste, [this] { paste(); });
    action(edit, Designer::tr("&Delete"), "actionDelete", QKeySequence(),
           [this] { deleteSelection(); });
    // Selects every object in every band.
    action(edit, Designer::tr("Select &all"), "actionSelectAll", QKeySequence::SelectAll, [this] {
        QStringList all;
        for (const Band& b : doc_.bands)
            for (const ReportObject& o : b.objects)
                all << o.name;
        select(all);
    });
    QMenu* align = edit->addMenu(Designer::tr("Align to the first selected"));
    // The labels are only marked for translation here. tr translates them when the actions are
    // created.
    const std::pair<const char*, Qt::Alignment> edges[] = {
        {QT_TRANSLATE_NOOP("Designer", "Left edges"), Qt::AlignLeft},
        {QT_TRANSLATE_NOOP("Designer", "Right edges"), Qt::AlignRight},
        {QT_TRANSLATE_NOOP("Designer", "Top edges"), Qt::AlignTop},
        {QT_TRANSLATE_NOOP("Designer", "Bottom edges"), Qt::AlignBottom},
        {QT_TRANSLATE_NOOP("Designer", "Centres across"), Qt::AlignHCenter},
        {QT_TRANSLATE_NOOP("Designer", "Centres down"), Qt::AlignVCenter}};
    for (const auto& [label, edge] : edges) {
        // Copied so that the lambda captures a plain alignment value.
        const Qt::Alignment e = edge;
        QAction* a = align->addAction(Designer::tr(label), this, [this, e] { alignSelection(e); });
        // Object names end in the alignment flag's integer value.
        a->setObjectName(QStringLiteral("actionAlign") + QString::number(e.toInt()));
    }

    QMenu* insert = menuBar()->addMenu(Designer::tr("&Insert"));
    tools_ = new QActionGroup(this);
    // Each tool is checkable and exclusive, and its data is what setInsertTool matches.
    auto tool = [&](const QString& text, const char* name, int data, std::optional<ObjectKind> kind,
                    bool qr) {
        QAction* a = insert->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setData(data);
        tools_->addAction(a);
        bar->addAction(a);
        connect(a, &QAction::triggered, this, [this, kind, qr] { setInsertTool(kind, qr); });
    };
    tool(Designer::tr("Select"), "toolSelect", -1, std::nullopt, false);
    tool(Designer::tr("Memo"), "toolMemo", 0, ObjectKind::Memo, false);
    tool(Designer::tr("Line"), "toolLine", 1, ObjectKind::Line, false);
    tool(Designer::tr("Rectangle"), "toolRect", 2, ObjectKind::Rectangle, false);
    tool(Designer::tr("Picture"), "toolPicture", 3, ObjectKind::Picture, false);
    tool(Designer::tr("Barcode"), "toolBarcode", 4, ObjectKind::Barcode, false);
    tool(Designer::tr("QR code"), "toolQr", 14, ObjectKind::Barcode, true);
    // Select is the tool checked at the start.
    tools_->actions().front()->setChecked(true);
    insert->addSeparator();
    QMenu* bands = insert->addMenu(Designer::tr("Band"));
    bands->setObjectName(QStringLiteral("bandMenu"));
    // One action per band type, from 0 to PageFooter.
    for (int i = 0; i <= static_cast<int>(BandType::PageFooter); ++i) {
        const auto type = static_cast<BandType>(i);
        QAction* a = bands->addAction(bandTypeName(type), this, [this, type] { addBand(type); });
        a->setObjectName(QStringLiteral("actionBand") + bandTypeName(type));
    }
    bar->addSeparator();

    QMenu* view = menuBar()->addMenu(Designer::tr("&View"));
    action(view, Designer::tr("Zoom &in"), "actionZoomIn", QKeySequence::ZoomIn,
           [this] { setZoom(zoom_ * 1.25); });
    action(view, Designer::tr("Zoom &out"), "actionZoomOut", QKeySequence::ZoomOut,
           [this] { setZoom(zoom_ * 0.8); });
    action(view, Designer::tr("&Actual size"), "actionZoom100", QKeySequence(Qt::CTRL | Qt::Key_0),
           [this] { setZoom(1.0); });
    QAction* snapAction = view->addAction(Designer::tr("&Snap to 1 mm grid"));
    snapAction->setObjectName(QStringLiteral("actionSnap"));
    snapAction->setCheckable(true);
    snapAction->setChecked(snap_);
    // Turning the grid on or off rebuilds the scene, because bands draw the grid.
    connect(snapAction, &QAction::toggled, this, [this](bool on) {
        snap_ = on;
        scene_->rebuild(doc_);
    });
    auto* zoomBox = new QComboBox;
    zoomBox->setObjectName(QStringLiteral("zoom"));
    zoomBox->setEditable(true);
    for (int z : {50, 100, 150, 200, 300, 400})
        zoomBox->addItem(QStringLiteral("%1%").arg(z));
    connect(zoomBox, &QComboBox::textActivated, this, [this](const QString& text) {
        bool ok = false;
        // Accepts "150%" or "150". Zero, or text that is not a number, is ignored.
        const double z = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
        if (ok && z > 0)
            setZoom(z / 100);
    });
    bar->addWidget(zoomBox);
    // Every toolbar button except the last, the zoom box, gets a fixed width at its present size
    // hint.
    for (QAction* a : bar->actions()) {
        if (QWidget* button = bar->widgetForAction(a); button && a != bar->actions().last())
            button->setFixedWidth(button->sizeHint().width());
    }
    // Menu items that show or hide the two docks, found by object name.
    view->addAction(findChild<QDockWidget*>(QStringLiteral("propertiesDock"))->toggleViewAction());
    view->addAction(findChild<QDockWidget*>(QStringLiteral("dataDock"))->toggleViewAction());

    QMenu* help = menuBar()->addMenu(Designer::tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(Designer::tr("&About the designer"), this, [this] {
        QMessageBox::about(
            this, Designer::tr("Report designer"),
            Designer::tr("Edits posshell report templates (.rmf). Drag fields from the data "
                         "tree onto a band; [expressions] are checked as you type."));
    });
    help->menuAction()->setVisible(hooks_.showHelpMenu);
    // The host may add menus of its own.
    if (hooks_.addMenus)
        hooks_.addMenus(*this, *menuBar());
    statusBar()->showMessage(Designer::tr("Ready"));
}

void runDesigner(ReportEngine& engine, const QString& initialFile, const DesignerHooks& hooks,
                 QWidget* parent)
{
    // The window lives in this call. The local event loop waits for closed, so runDesigner returns
    // only when the designer closes.
    DesignerWindow window(engine, hooks, parent);
    // With a parent it still becomes its own window, and ApplicationModal blocks the rest of the
    // application.
    if (parent)
        window.setWindowFlag(Qt::Window);
    window.setWindowModality(Qt::ApplicationModal);
    // A file that fails to open shows a warning and leaves the new empty report.
    if (!initialFile.isEmpty())
        window.openWithoutAsking(initialFile);
    QEventLoop loop;
    QObject::connect(&window, &DesignerWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    // The engine gets the window's document as it stands at close, whether or not it was saved.
    engine.setTemplate(window.document());
}

} // namespace posshell::report::designer
