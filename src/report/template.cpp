#include "report/template.h"

#include "report/expression.h"
#include "report/value.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

namespace posshell::report {

namespace {

const char* const kBandNames[] = {"ReportTitle", "PageHeader",    "MasterData",
                                  "DataFooter",  "ReportSummary", "PageFooter"};
const char* const kObjectNames[] = {"memo", "line", "rect", "picture", "barcode"};
const char* const kHAlign[] = {"left", "center", "right"};
const char* const kVAlign[] = {"top", "center", "bottom"};
const char* const kSymbology[] = {"code128", "ean13", "qr"};

template <size_t N> int lookup(const char* const (&names)[N], const QString& value)
{
    for (size_t i = 0; i < N; ++i) {
        if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

// Reads one template document, failing with the file, line and object named.
class Reader {
public:
    Reader(const QByteArray& xml, QString source, UnknownElements unknown)
        : xml_(xml), source_(std::move(source)), keep_(unknown == UnknownElements::Keep)
    {}

    // Attributes of the current element that are not among the known ones.
    void keepAttributes(ForeignXml& into, std::initializer_list<const char*> known)
    {
        for (const QXmlStreamAttribute& a : xml_.attributes()) {
            bool isKnown = false;
            for (const char* k : known)
                isKnown = isKnown || a.qualifiedName() == QLatin1String(k);
            if (isKnown)
                continue;
            // A repeated element (a second <page>) sets them again, as it does the known ones:
            // written twice, the file would not load.
            const QString name = a.qualifiedName().toString();
            auto same = std::find_if(into.attributes.begin(), into.attributes.end(),
                                     [&](const auto& kept) { return kept.first == name; });
            if (same != into.attributes.end())
                same->second = a.value().toString();
            else
                into.attributes.emplace_back(name, a.value().toString());
        }
    }

    // The current element and everything in it, as read. depth: of the current element among
    // the kept ones; deeper nesting is refused, as no template needs it and each level costs a
    // stack frame here and in every copy, write and destruction of the kept tree.
    XmlNode readNode(int depth = 1)
    {
        if (depth > MaxKeptDepth)
            fail(QString(), QStringLiteral("elements nested deeper than %1 levels in <%2>")
                                .arg(MaxKeptDepth)
                                .arg(xml_.qualifiedName().toString()));
        XmlNode node;
        node.name = xml_.qualifiedName().toString();
        for (const QXmlStreamNamespaceDeclaration& ns : xml_.namespaceDeclarations()) {
            node.attributes.emplace_back(ns.prefix().isEmpty()
                                             ? QStringLiteral("xmlns")
                                             : QStringLiteral("xmlns:") + ns.prefix().toString(),
                                         ns.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute& a : xml_.attributes())
            node.attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement()) {
                node.children.push_back(readNode(depth + 1));
            } else if (xml_.isCharacters() && !xml_.isWhitespace()) {
                XmlNode text;
                text.text = xml_.text().toString();
                node.children.push_back(std::move(text));
            } else if (xml_.isEndElement()) {
                break;
            }
        }
        return node;
    }

    // An element the format does not define: kept, or an error.
    void unknownElement(ForeignXml& into, const QString& where, const QString& what)
    {
        if (!keep_)
            fail(where, what);
        into.elements.push_back(readNode());
    }

    // The text of an object element, keeping the elements inside it when they are kept.
    QString objectContent(ForeignXml& into, const QString& where, const char* holdsTextOnly)
    {
        if (!keep_) {
            QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml_.hasError())
                fail(where, QLatin1String(holdsTextOnly));
            return text;
        }
        QString text;
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement())
                into.elements.push_back(readNode());
            else if (xml_.isCharacters())
                text += xml_.text();
            else if (xml_.isEndElement())
                break;
        }
        return text;
    }

    // Skips the rest of an element without content of its own, keeping its children when they
    // are kept.
    void finishElement(ForeignXml& into)
    {
        if (!keep_) {
            xml_.skipCurrentElement();
            return;
        }
        while (xml_.readNextStartElement())
            into.elements.push_back(readNode());
    }

    [[noreturn]] void fail(const QString& where, const QString& what) const
    {
        throw ReportError(
            QStringLiteral("%1, line %2: %3%4")
                .arg(source_)
                .arg(xml_.lineNumber())
                .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), what));
    }

    double number(const QString& where, const char* attr, double fallback, bool positive = false)
    {
        const QStringView v = xml_.attributes().value(QLatin1String(attr));
        if (v.isNull())
            return fallback;
        const auto n = parseNumber(v.toString());
        if (!n || !std::isfinite(*n) || (positive && *n < 0) || std::fabs(*n) > 100000)
            fail(where, QStringLiteral("attribute %1=\"%2\" is not a valid size in millimetres")
                            .arg(QLatin1String(attr), v.toString()));
        return *n;
    }
    bool flag(const QString& where, const char* attr, bool fallback)
    {
        const QStringView v = xml_.attributes().value(QLatin1String(attr));
        if (v.isNull())
            return fallback;
        if (v == QLatin1String("true") || v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("false") || v == QLatin1String("0"))
            return false;
        fail(where, QStringLiteral("attribute %1=\"%2\" must be true or false")
                        .arg(QLatin1String(attr), v.toString()));
    }
    QString text(const char* attr, const QString& fallback = QString())
    {
        const QStringView v = xml_.attributes().value(QLatin1String(attr));
        return v.isNull() ? fallback : v.toString();
    }
    template <size_t N>
    int choice(const QString& where, const char* attr, const char* const (&names)[N], int fallback)
    {
        const QStringView v = xml_.attributes().value(QLatin1String(attr));
        if (v.isNull())
            return fallback;
        const int i = lookup(names, v.toString());
        if (i < 0)
            fail(where, QStringLiteral("unknown %1 \"%2\"").arg(QLatin1String(attr), v.toString()));
        return i;
    }

    ReportTemplate read()
    {
        ReportTemplate t;
        t.bands.clear();
        if (!xml_.readNextStartElement()) {
            if (xml_.hasError())
                fail(QString(),
                     QStringLiteral("not a report template (%1)").arg(xml_.errorString()));
            fail(QString(), QStringLiteral("empty template file"));
        }
        if (xml_.name() != QLatin1String("report"))
            fail(QString(), QStringLiteral("not a report template (root element <%1>)")
                                .arg(xml_.name().toString()));
        const int version = text("version", QStringLiteral("1")).toInt();
        if (version != 1)
            fail(
                QString(),
                QStringLiteral("template format version %1 is not supported").arg(text("version")));
        keepAttributes(t.foreign, {"version"});
        std::set<QString> names;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1String("page")) {
                const QString w = QStringLiteral("page");
                keepAttributes(t.page.foreign, {"width", "height", "roll", "margin-left",
                                                "margin-top", "margin-right", "margin-bottom"});
                t.page.width = number(w, "width", t.page.width, true);
                t.page.roll = flag(w, "roll", false);
                t.page.height = number(w, "height", t.page.roll ? 0 : t.page.height, true);
                t.page.marginLeft = number(w, "margin-left", 0, true);
                t.page.marginTop = number(w, "margin-top", 0, true);
                t.page.marginRight = number(w, "margin-right", 0, true);
                t.page.marginBottom = number(w, "margin-bottom", 0, true);
                if (t.page.width <= t.page.marginLeft + t.page.marginRight)
                    fail(w, QStringLiteral("the page is narrower than its margins"));
                if (!t.page.roll && t.page.height <= t.page.marginTop + t.page.marginBottom)
                    fail(w, QStringLiteral("the page is lower than its margins"));
                finishElement(t.page.foreign);
            } else if (xml_.name() == QLatin1String("band")) {
                t.bands.push_back(readBand(names));
            } else {
                unknownElement(t.foreign, QString(),
                               QStringLiteral("unknown element <%1>").arg(xml_.name().toString()));
            }
        }
        if (xml_.hasError())
            fail(QString(),
                 QStringLiteral("the file is damaged or truncated (%1)").arg(xml_.errorString()));
        return t;
    }

private:
    QXmlStreamReader xml_;
    QString source_;
    bool keep_ = false;

    Band readBand(std::set<QString>& names)
    {
        Band b;
        b.name = text("name");
        const QString where =
            QStringLiteral("band %1").arg(b.name.isEmpty() ? QStringLiteral("(unnamed)") : b.name);
        const int type = choice(where, "type", kBandNames, -1);
        if (type < 0)
            fail(where, QStringLiteral("the band has no type"));
        b.type = static_cast<BandType>(type);
        b.height = number(where, "height", 0, true);
        b.dataset = text("dataset");
        keepAttributes(b.foreign, {"type", "name", "height", "dataset"});
        if (b.type == BandType::MasterData && b.dataset.isEmpty())
            fail(where, QStringLiteral("a MasterData band needs a dataset"));
        while (xml_.readNextStartElement()) {
            const int kind = lookup(kObjectNames, xml_.name().toString());
            if (kind < 0) {
                unknownElement(b.foreign, where,
                               QStringLiteral("unknown object <%1>").arg(xml_.name().toString()));
                continue;
            }
            b.objects.push_back(readObject(static_cast<ObjectKind>(kind), where, names));
        }
        return b;
    }

    ReportObject readObject(ObjectKind kind, const QString& bandWhere, std::set<QString>& names)
    {
        ReportObject o;
        o.kind = kind;
        o.name = text("name");
        if (o.name.isEmpty())
            fail(bandWhere,
                 QStringLiteral("an object <%1> has no name").arg(xml_.name().toString()));
        if (!names.insert(o.name).second)
            fail(o.name, QStringLiteral("the name is used twice"));
        const QString& w = o.name;
        o.x = number(w, "x", 0);
        o.y = number(w, "y", 0);
        o.width = number(w, "width", 0, kind != ObjectKind::Line);
        o.height = number(w, "height", 0, kind != ObjectKind::Line);
        o.lineWidth = number(w, "line-width", o.lineWidth, true);
        switch (kind) {
        case ObjectKind::Memo:
            keepAttributes(o.foreign,
                           {"name", "x", "y", "width", "height", "line-width", "font", "size",
                            "bold", "italic", "align", "valign", "wrap", "stretch", "frame"});
            break;
        case ObjectKind::Rectangle:
            keepAttributes(o.foreign, {"name", "x", "y", "width", "height", "line-width", "fill"});
            break;
        case ObjectKind::Picture:
            keepAttributes(o.foreign,
                           {"name", "x", "y", "width", "height", "line-width", "source"});
            break;
        case ObjectKind::Barcode:
            keepAttributes(o.foreign, {"name", "x", "y", "width", "height", "line-width", "type",
                                       "show-text"});
            break;
        case ObjectKind::Line:
            keepAttributes(o.foreign, {"name", "x", "y", "width", "height", "line-width"});
            break;
        }
        switch (kind) {
        case ObjectKind::Memo: {
            o.fontFamily = text("font", o.fontFamily);
            o.fontSize = number(w, "size", o.fontSize, true);
            if (o.fontSize <= 0 || o.fontSize > 500)
                fail(w, QStringLiteral("font size %1 is out of range").arg(o.fontSize));
            o.bold = flag(w, "bold", false);
            o.italic = flag(w, "italic", false);
            o.hAlign = static_cast<HAlign>(choice(w, "align", kHAlign, 0));
            o.vAlign = static_cast<VAlign>(choice(w, "valign", kVAlign, 0));
            o.wordWrap = flag(w, "wrap", true);
            o.stretch = flag(w, "stretch", false);
            const QString frame = text("frame");
            for (const QString& side : frame.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString s = side.trimmed();
                if (s == QLatin1String("all"))
                    o.frameLeft = o.frameTop = o.frameRight = o.frameBottom = true;
                else if (s == QLatin1String("left"))
                    o.frameLeft = true;
                else if (s == QLatin1String("top"))
                    o.frameTop = true;
                else if (s == QLatin1String("right"))
                    o.frameRight = true;
                else if (s == QLatin1String("bottom"))
                    o.frameBottom = true;
                else if (s != QLatin1String("none"))
                    fail(w, QStringLiteral("unknown frame side \"%1\"").arg(s));
            }
            o.text = objectContent(o.foreign, w, "a memo holds text only");
            return o;
        }
        case ObjectKind::Rectangle:
            o.fill = flag(w, "fill", false);
            break;
        case ObjectKind::Picture:
            o.text = text("source");
            break;
        case ObjectKind::Barcode:
            o.symbology = static_cast<Symbology>(choice(w, "type", kSymbology, 0));
            o.showText = flag(w, "show-text", o.symbology != Symbology::QrCode);
            o.text = objectContent(o.foreign, w, "a barcode holds text only");
            return o;
        case ObjectKind::Line:
            break;
        }
        finishElement(o.foreign);
        return o;
    }
};

void writeNode(QXmlStreamWriter& w, const XmlNode& node)
{
    if (node.name.isEmpty()) {
        w.writeCharacters(node.text);
        return;
    }
    w.writeStartElement(node.name);
    for (const auto& [name, value] : node.attributes)
        w.writeAttribute(name, value);
    for (const XmlNode& child : node.children)
        writeNode(w, child);
    w.writeEndElement();
}

void writeForeignAttributes(QXmlStreamWriter& w, const ForeignXml& foreign)
{
    for (const auto& [name, value] : foreign.attributes)
        w.writeAttribute(name, value);
}

// A memo's or barcode's text. Kept elements after it are written without indentation, which
// would otherwise become part of the text when read back.
void writeTextContent(QXmlStreamWriter& w, const ReportObject& o)
{
    if (!o.foreign.elements.empty())
        w.setAutoFormatting(false);
    w.writeCharacters(o.text);
}

void writeForeignElements(QXmlStreamWriter& w, const ForeignXml& foreign)
{
    for (const XmlNode& node : foreign.elements)
        writeNode(w, node);
}

} // namespace

QString bandTypeName(BandType type)
{
    return QLatin1String(kBandNames[static_cast<int>(type)]);
}

ReportTemplate ReportTemplate::fromXml(const QByteArray& xml, const QString& sourceName,
                                       UnknownElements unknown)
{
    if (xml.trimmed().isEmpty())
        throw ReportError(QStringLiteral("%1: empty template file").arg(sourceName));
    Reader reader(xml, sourceName, unknown);
    ReportTemplate t = reader.read();
    try {
        t.validate();
    } catch (const ReportError& e) {
        throw ReportError(QStringLiteral("%1: %2").arg(sourceName, e.text()));
    }
    return t;
}

ReportTemplate ReportTemplate::loadFile(const QString& path, UnknownElements unknown)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("cannot read template %1: %2").arg(path, f.errorString()));
    // Templates are small; a huge file is not one of ours.
    if (f.size() > qint64{64} * 1024 * 1024)
        throw ReportError(QStringLiteral("%1: file too large for a template").arg(path));
    return fromXml(f.readAll(), path, unknown);
}

void ReportTemplate::validate() const
{
    for (const Band& b : bands) {
        for (const ReportObject& o : b.objects) {
            if (o.kind == ObjectKind::Line || o.kind == ObjectKind::Rectangle)
                continue;
            try {
                TemplateText::parse(o.text);
            } catch (const ReportError& e) {
                throw ReportError(QStringLiteral("%1: %2").arg(o.name, e.text()));
            }
        }
    }
}

QByteArray ReportTemplate::toXml() const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("report"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    writeForeignAttributes(w, foreign);
    w.writeStartElement(QStringLiteral("page"));
    w.writeAttribute(QStringLiteral("width"), num(page.width));
    w.writeAttribute(QStringLiteral("height"), num(page.height));
    if (page.roll)
        w.writeAttribute(QStringLiteral("roll"), QStringLiteral("true"));
    w.writeAttribute(QStringLiteral("margin-left"), num(page.marginLeft));
    w.writeAttribute(QStringLiteral("margin-top"), num(page.marginTop));
    w.writeAttribute(QStringLiteral("margin-right"), num(page.marginRight));
    w.writeAttribute(QStringLiteral("margin-bottom"), num(page.marginBottom));
    writeForeignAttributes(w, page.foreign);
    writeForeignElements(w, page.foreign);
    w.writeEndElement();
    for (const Band& b : bands) {
        w.writeStartElement(QStringLiteral("band"));
        w.writeAttribute(QStringLiteral("type"), bandTypeName(b.type));
        if (!b.name.isEmpty())
            w.writeAttribute(QStringLiteral("name"), b.name);
        w.writeAttribute(QStringLiteral("height"), num(b.height));
        if (!b.dataset.isEmpty())
            w.writeAttribute(QStringLiteral("dataset"), b.dataset);
        writeForeignAttributes(w, b.foreign);
        for (const ReportObject& o : b.objects) {
            w.writeStartElement(QLatin1String(kObjectNames[static_cast<int>(o.kind)]));
            w.writeAttribute(QStringLiteral("name"), o.name);
            w.writeAttribute(QStringLiteral("x"), num(o.x));
            w.writeAttribute(QStringLiteral("y"), num(o.y));
            w.writeAttribute(QStringLiteral("width"), num(o.width));
            w.writeAttribute(QStringLiteral("height"), num(o.height));
            w.writeAttribute(QStringLiteral("line-width"), num(o.lineWidth));
            switch (o.kind) {
            case ObjectKind::Memo: {
                w.writeAttribute(QStringLiteral("font"), o.fontFamily);
                w.writeAttribute(QStringLiteral("size"), num(o.fontSize));
                if (o.bold)
                    w.writeAttribute(QStringLiteral("bold"), QStringLiteral("true"));
                if (o.italic)
                    w.writeAttribute(QStringLiteral("italic"), QStringLiteral("true"));
                w.writeAttribute(QStringLiteral("align"),
                                 QLatin1String(kHAlign[static_cast<int>(o.hAlign)]));
                w.writeAttribute(QStringLiteral("valign"),
                                 QLatin1String(kVAlign[static_cast<int>(o.vAlign)]));
                w.writeAttribute(QStringLiteral("wrap"),
                                 o.wordWrap ? QStringLiteral("true") : QStringLiteral("false"));
                if (o.stretch)
                    w.writeAttribute(QStringLiteral("stretch"), QStringLiteral("true"));
                QStringList sides;
                if (o.frameLeft)
                    sides << QStringLiteral("left");
                if (o.frameTop)
                    sides << QStringLiteral("top");
                if (o.frameRight)
                    sides << QStringLiteral("right");
                if (o.frameBottom)
                    sides << QStringLiteral("bottom");
                if (!sides.isEmpty())
                    w.writeAttribute(QStringLiteral("frame"), sides.join(QLatin1Char(',')));
                writeForeignAttributes(w, o.foreign);
                writeTextContent(w, o);
                break;
            }
            case ObjectKind::Rectangle:
                if (o.fill)
                    w.writeAttribute(QStringLiteral("fill"), QStringLiteral("true"));
                writeForeignAttributes(w, o.foreign);
                break;
            case ObjectKind::Picture:
                w.writeAttribute(QStringLiteral("source"), o.text);
                writeForeignAttributes(w, o.foreign);
                break;
            case ObjectKind::Barcode:
                w.writeAttribute(QStringLiteral("type"),
                                 QLatin1String(kSymbology[static_cast<int>(o.symbology)]));
                w.writeAttribute(QStringLiteral("show-text"),
                                 o.showText ? QStringLiteral("true") : QStringLiteral("false"));
                writeForeignAttributes(w, o.foreign);
                writeTextContent(w, o);
                break;
            case ObjectKind::Line:
                writeForeignAttributes(w, o.foreign);
                break;
            }
            writeForeignElements(w, o.foreign);
            w.writeEndElement();
            w.setAutoFormatting(true);
        }
        writeForeignElements(w, b.foreign);
        w.writeEndElement();
    }
    writeForeignElements(w, foreign);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

void ReportTemplate::saveFile(const QString& path) const
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ReportError(
            QStringLiteral("cannot write template %1: %2").arg(path, f.errorString()));
    f.write(toXml());
    if (!f.commit())
        throw ReportError(
            QStringLiteral("cannot write template %1: %2").arg(path, f.errorString()));
}

ReportObject* ReportTemplate::findObject(const QString& name)
{
    for (Band& b : bands) {
        for (ReportObject& o : b.objects) {
            if (o.name == name)
                return &o;
        }
    }
    return nullptr;
}

const Band* ReportTemplate::findBand(const QString& name) const
{
    for (const Band& b : bands) {
        if (b.name == name)
            return &b;
    }
    return nullptr;
}

} // namespace posshell::report
