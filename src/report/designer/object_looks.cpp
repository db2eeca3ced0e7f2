/*
 * Caches how barcodes and pictures look in the designer, one drawing pass at a time. start moves
 * the previous pass's entries aside and finish drops them, so between the two calls lookOf reuses
 * a symbol whose inputs are unchanged or a picture whose file time and size are unchanged, and
 * whatever the pass does not ask for is forgotten. Expressions are evaluated against
 * SampleContext, and failures end up as a look's problem text rather than as exceptions.
 */
#include "report/designer/object_looks.h"

#include "report/designer/designer_texts.h"
#include "report/designer/sample_context.h"
#include "report/engine.h"
#include "report/expression.h"

#include <QFileInfo>

namespace posshell::report::designer {

void ObjectLooks::start()
{
    // After swapping, the last pass's entries become the previous ones and the older ones are
    // cleared.
    symbols_.swap(previousSymbols_);
    pictures_.swap(previousPictures_);
    symbols_.clear();
    pictures_.clear();
}

void ObjectLooks::finish()
{
    previousSymbols_.clear();
    previousPictures_.clear();
}

ObjectLook ObjectLooks::lookOf(const ReportObject& o)
{
    if (o.kind == ObjectKind::Barcode)
        return barcode(o);
    if (o.kind == ObjectKind::Picture)
        return picture(o);
    return {};
}

std::optional<QString> ObjectLooks::evaluate(const TemplateText& text) const
{
    try {
        SampleContext context(engine_);
        QString value = text.evaluate(context);
        // An empty value counts as no value, so callers fall back to their sample or to no look.
        if (!value.isEmpty())
            return value;
    } catch (const ReportError&) {
    }
    return std::nullopt;
}

ObjectLook ObjectLooks::barcode(const ReportObject& o)
{
    QString data = o.text;
    try {
        const TemplateText text = TemplateText::parse(o.text);
        if (!text.isPlain()) {
            // Without a value for the expression: a sample of the shape the symbol takes.
            data = evaluate(text).value_or(sampleBarcodeData(o));
        }
    } catch (const ReportError& e) {
        // A text that does not parse gets no symbol, only the error as its problem.
        return ObjectLook{nullptr, QImage(), e.text()};
    }
    // Keyed by object name; the old symbol is reused only when symbology, data and showText all
    // match.
    auto kept = previousSymbols_.find(o.name);
    if (kept != previousSymbols_.end() && kept->second.symbology == o.symbology &&
        kept->second.data == data && kept->second.showText == o.showText)
        return symbols_.emplace(o.name, kept->second).first->second.look;
    Symbol made{o.symbology, data, o.showText, {}};
    try {
        made.look.symbol = encodeBarcode(o.symbology, data, o.showText);
    } catch (const ReportError& e) {
        made.look.problem = e.text();
    }
    // A failed encoding is stored too, so it is not tried again until its inputs change.
    return symbols_.insert_or_assign(o.name, made).first->second.look;
}

ObjectLook ObjectLooks::picture(const ReportObject& o)
{
    QString path;
    try {
        // A text that fails to parse or evaluate leaves the path empty, and the object gets no
        // look.
        path = evaluate(TemplateText::parse(o.text)).value_or(QString()).trimmed();
    } catch (const ReportError&) {
    }
    if (path.isEmpty())
        return {};
    // Printing loads the path as it stands: a relative one from the working folder.
    const QFileInfo file(path);
    if (!file.isFile())
        return ObjectLook{nullptr, QImage(), Designer::tr("no picture at %1").arg(path)};
    // Keyed by the absolute path, so objects showing one file share one load.
    const QString key = file.absoluteFilePath();
    auto kept = previousPictures_.find(key);
    Picture pic;
    if (kept != previousPictures_.end() && kept->second.modified == file.lastModified() &&
        kept->second.size == file.size()) {
        pic = kept->second;
    } else if (auto made = pictures_.find(key); made != pictures_.end()) {
        pic = made->second;
    } else {
        pic.modified = file.lastModified();
        pic.size = file.size();
        // A failed load leaves a null image, which is cached like a good one and reported below.
        pic.image.load(path);
    }
    pictures_.insert_or_assign(key, pic);
    if (pic.image.isNull())
        return ObjectLook{nullptr, QImage(), Designer::tr("cannot load the picture")};
    return ObjectLook{nullptr, pic.image, QString()};
}

} // namespace posshell::report::designer
