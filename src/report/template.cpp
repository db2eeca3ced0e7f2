/*
 * Converts report templates between XML and the in-memory ReportTemplate and loads and saves them
 * as files. Reader walks the document once with a stream reader: the <report> root, any <page>
 * elements, then <band> elements and the objects inside them, checking each attribute as it goes
 * and throwing ReportError with the source, line and object named. Object attributes are driven by
 * the objectProperties() table, and the writer walks the same table in the same order, so a
 * property added there is read and written without touching this code. Unknown elements and
 * attributes are either refused or kept in ForeignXml and written back after the known ones.
 * fromXml parses and then checks every object's text, and loadFile and saveFile wrap it with file
 * access.
 */
#include "report/template.h"

#include "report/expression.h"
#include "report/object_properties.h"
#include "report/value.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <span>
#include <variant>

namespace posshell::report {

namespace {

// Positions match BandType values: an index found here is cast to BandType, and a BandType indexes
// this table when writing.
const char* const kBandNames[] = {"ReportTitle", "PageHeader",    "MasterData",
                                  "DataFooter",  "ReportSummary", "PageFooter"};
// Positions match ObjectKind values in the same way, so the order must follow that enum.
const char* const kObjectNames[] = {"memo", "line", "rect", "picture", "barcode"};

// Linear, case-insensitive search giving the position or -1; "masterdata" gives 2, while the
// writer always emits the spelling in the table.
int lookup(std::span<const char* const> names, const QString& value)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString num(double v)
{
    // Ten significant digits: 210 becomes "210" and 1/3 becomes "0.3333333333", so values with
    // more digits change on a save and reload.
    return QString::number(v, 'g', 10);
}

// Reads one template document, failing with the file, line and object named.
class Reader {
public:
    // Whether unknown content is kept is fixed for the whole read.
    Reader(const QByteArray& xml, QString source, UnknownElements unknown)
        : xml_(xml), source_(std::move(source)), keep_(unknown == UnknownElements::Keep)
    {}

    // Attributes of the current element that are not among the known ones.
    void keepAttributes(ForeignXml& into, std::initializer_list<const char*> known)
    {
        // Forwards to the span overload so both callers share one loop.
        keepAttributes(into, std::span<const char* const>(known.begin(), known.size()));
    }
    void keepAttributes(ForeignXml& into, std::span<const char* const> known)
    {
        // Known names are matched on the qualified name, so a prefixed attribute with a known
        // local name is kept as foreign.
        for (const QXmlStreamAttribute& a : xml_.attributes()) {
            bool isKnown = false;
            for (const char* k : known)
                isKnown = isKnown || a.qualifiedName() == QLatin1String(k);
            if (isKnown)
                continue;
            // A repeated element (a second <page>) sets them again, as it does the known ones:
            // written twice, the file would not load.
            const QString name = a.qualifiedName().toString();
            // The first position is kept and the last value wins.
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
        // Checked before anything is read; the element handed to unknownElement is depth 1.
        if (depth > MaxKeptDepth)
            fail(QString(), QStringLiteral("elements nested deeper than %1 levels in <%2>")
                                .arg(MaxKeptDepth)
                                .arg(xml_.qualifiedName().toString()));
        XmlNode node;
        node.name = xml_.qualifiedName().toString();
        // Namespace declarations are stored as xmlns attributes so prefixes used inside the kept
        // tree still resolve when it is written back.
        for (const QXmlStreamNamespaceDeclaration& ns : xml_.namespaceDeclarations()) {
            node.attributes.emplace_back(ns.prefix().isEmpty()
                                             ? QStringLiteral("xmlns")
                                             : QStringLiteral("xmlns:") + ns.prefix().toString(),
                                         ns.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute& a : xml_.attributes())
            node.attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
        // Consumes up to this element's own end tag, so the reader is left just past it for the
        // caller's loop.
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
        // fail throws, so nothing is read in reject mode.
        if (!keep_)
            fail(where, what);
        into.elements.push_back(readNode());
    }

    // The text of an object element, keeping the elements inside it when they are kept.
    QString objectContent(ForeignXml& into, const QString& where, const QString& holdsTextOnly)
    {
        if (!keep_) {
            // ErrorOnUnexpectedElement makes a child element a reader error, which is reported as
            // the kind holding text only.
            QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml_.hasError())
                fail(where, holdsTextOnly);
            return text;
        }
        QString text;
        // Text around kept children is joined: "ab<x/>cd" gives the text "abcd" with <x/> kept,
        // and the writer puts kept elements after the text, matching this on reload.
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
            // Children are discarded without error in reject mode, unlike unknownElement.
            xml_.skipCurrentElement();
            return;
        }
        // readNextStartElement stops at this element's end tag; text between children is skipped.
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

    // Absent returns the fallback; "positive" allows zero but not negatives, and any magnitude
    // above 100000 is refused, so "2e5" fails.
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
    // Only the exact lowercase words and 1 or 0 are accepted; "True" fails.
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
    // Returns the position in names, so the caller casts or stores it as an index into that same
    // table.
    int choice(const QString& where, const char* attr, std::span<const char* const> names,
               int fallback)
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
        // Only bands from the file end up in the result, whatever the default holds.
        t.bands.clear();
        // False here means either a parse error before any element or no element at all.
        if (!xml_.readNextStartElement()) {
            if (xml_.hasError())
                fail(QString(),
                     QStringLiteral("not a report template (%1)").arg(xml_.errorString()));
            fail(QString(), QStringLiteral("empty template file"));
        }
        if (xml_.name() != QLatin1String("report"))
            fail(QString(), QStringLiteral("not a report template (root element <%1>)")
                                .arg(xml_.name().toString()));
        // A missing version counts as 1; a non-numeric value converts to 0 and is refused.
        const int version = text("version", QStringLiteral("1")).toInt();
        if (version != 1)
            fail(
                QString(),
                QStringLiteral("template format version %1 is not supported").arg(text("version")));
        keepAttributes(t.foreign, {"version"});
        // Shared across all bands, so object names must be unique in the whole template, not per
        // band.
        std::set<QString> names;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1String("page")) {
                const QString w = QStringLiteral("page");
                keepAttributes(t.page.foreign, {"width", "height", "roll", "margin-left",
                                                "margin-top", "margin-right", "margin-bottom"});
                // Width falls back to the current width, but margins fall back to 0, so a second
                // <page> resets margins it does not mention.
                t.page.width = number(w, "width", t.page.width, true);
                // Roll is read before height because height's fallback depends on it: a roll page
                // without a height gets 0.
                t.page.roll = flag(w, "roll", false);
                t.page.height = number(w, "height", t.page.roll ? 0 : t.page.height, true);
                t.page.marginLeft = number(w, "margin-left", 0, true);
                t.page.marginTop = number(w, "margin-top", 0, true);
                t.page.marginRight = number(w, "margin-right", 0, true);
                t.page.marginBottom = number(w, "margin-bottom", 0, true);
                // Width 80 with margins 5 and 5 passes; width 10 with the same margins fails
                // because the comparison is not strict.
                if (t.page.width <= t.page.marginLeft + t.page.marginRight)
                    fail(w, QStringLiteral("the page is narrower than its margins"));
                // Roll pages skip this check, since their height may be 0.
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
        // readNextStartElement also returns false on a parse error, so the loop ending does not
        // mean the file was complete.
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
        // Fallback -1 turns a missing type into the error below.
        const int type = choice(where, "type", kBandNames, -1);
        if (type < 0)
            fail(where, QStringLiteral("the band has no type"));
        // Safe to cast because choice only returns positions in kBandNames.
        b.type = static_cast<BandType>(type);
        b.height = number(where, "height", 0, true);
        b.dataset = text("dataset");
        keepAttributes(b.foreign, {"type", "name", "height", "dataset"});
        if (b.type == BandType::MasterData && b.dataset.isEmpty())
            fail(where, QStringLiteral("a MasterData band needs a dataset"));
        while (xml_.readNextStartElement()) {
            // Object elements are matched case-insensitively, like band types.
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

    // The attributes of the kind's properties in the table's order (the first error found is the
    // one reported), then the element's text or children.
    ReportObject readObject(ObjectKind kind, const QString& bandWhere, std::set<QString>& names)
    {
        ReportObject o;
        o.kind = kind;
        std::vector<const char*> known;
        const ObjectProperty* elementText = nullptr;
        // Properties not belonging to this kind are neither read nor counted as known, so their
        // attributes on this element are kept as foreign or ignored.
        for (const ObjectProperty& p : objectProperties()) {
            if (!p.belongsTo(kind))
                continue;
            // The element-text property is only remembered; the content is read after all
            // attributes, because reading it moves the reader past the element.
            if (p.isElementText(kind)) {
                elementText = &p;
                continue;
            }
            known.push_back(p.attribute);
            // The identifying property reports errors against the band, since the object has no
            // name yet; the rest use the name read so far.
            readProperty(p, o, p.identifies ? bandWhere : o.name);
            // Checked after readProperty, which has already refused an empty name, so only a real
            // repeat reaches this.
            if (p.identifies && !names.insert(o.name).second)
                fail(o.name, QStringLiteral("the name is used twice"));
        }
        keepAttributes(o.foreign, known);
        if (elementText) {
            const QString holdsTextOnly =
                QStringLiteral("a %1 holds text only").arg(QLatin1String(kObjectNames[int(kind)]));
            // The element-text field is a QString member, and the text replaces any default it
            // held.
            o.*std::get<QString ReportObject::*>(elementText->field) =
                objectContent(o.foreign, o.name, holdsTextOnly);
        } else {
            finishElement(o.foreign);
        }
        return o;
    }

    // One attribute of an object into its member; where: the object's name, or for the name
    // itself the band's.
    void readProperty(const ObjectProperty& p, ReportObject& o, const QString& where)
    {
        const char* attr = p.attribute;
        if (auto text = std::get_if<QString ReportObject::*>(&p.field)) {
            // The member's current value is the fallback, so ReportObject's initial values act as
            // defaults.
            o.*(*text) = this->text(attr, o.*(*text));
            if (p.identifies && (o.*(*text)).isEmpty())
                fail(where,
                     QStringLiteral("an object <%1> has no name").arg(xml_.name().toString()));
        } else if (auto number = std::get_if<double ReportObject::*>(&p.field)) {
            const double v =
                this->number(where, attr, o.*(*number), p.notNegative & kindBit(o.kind));
            // The allowed range excludes above and includes atMost: with above 0 and atMost 10, 0
            // fails and 10 passes; the error text takes the value as its argument.
            if (p.limit.error && (v <= p.limit.above || v > p.limit.atMost))
                fail(where, QString::fromLatin1(p.limit.error).arg(v));
            o.*(*number) = v;
        } else if (auto flag = std::get_if<bool ReportObject::*>(&p.field)) {
            // defaultFlag computes the default from what is already read, so it can only depend on
            // properties earlier in the table.
            o.*(*flag) = this->flag(where, attr, p.defaultFlag ? p.defaultFlag(o) : o.*(*flag));
        } else if (auto choice = std::get_if<ChoiceField>(&p.field)) {
            // get supplies the current index as fallback and set stores the chosen one.
            choice->set(o, this->choice(where, attr, choice->names, choice->get(o)));
        } else if (auto sides = std::get_if<SidesField>(&p.field)) {
            readSides(*sides, o, where, attr);
        }
    }

    // A comma list of sides, "all" or "none".
    void readSides(const SidesField& sides, ReportObject& o, const QString& where, const char* attr)
    {
        // "left, top" sets those two; members are only ever set, never cleared, so absent or
        // "none" leaves the defaults in place.
        for (const QString& side : text(attr).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString s = side.trimmed();
            bool known = s == QLatin1String("none");
            for (size_t i = 0; i < sides.members.size(); ++i) {
                // "all" matches every entry and also marks the word known.
                if (s == QLatin1String("all") || s == QLatin1String(sides.names[i])) {
                    o.*sides.members[i] = true;
                    known = true;
                }
            }
            if (!known)
                fail(where, QStringLiteral("unknown %1 side \"%2\"").arg(QLatin1String(attr), s));
        }
    }
};

void writeNode(QXmlStreamWriter& w, const XmlNode& node)
{
    // A node without a name is a text node from readNode.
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
void writeTextContent(QXmlStreamWriter& w, const ReportObject& o, const QString& text)
{
    // With kept elements following, auto formatting is turned off so no newline and indent are
    // written after the text, where the reader would take them as part of it; writeObject turns it
    // back on.
    if (!o.foreign.elements.empty())
        w.setAutoFormatting(false);
    w.writeCharacters(text);
}

void writeForeignElements(QXmlStreamWriter& w, const ForeignXml& foreign)
{
    for (const XmlNode& node : foreign.elements)
        writeNode(w, node);
}

void writePage(QXmlStreamWriter& w, const PageSetup& page)
{
    w.writeStartElement(QStringLiteral("page"));
    w.writeAttribute(QStringLiteral("width"), num(page.width));
    // Height is always written, even 0 for a roll page, which the reader accepts because roll
    // skips the height check.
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
}

QString flagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// One property as its attribute, unless the writer leaves it out.
void writeProperty(QXmlStreamWriter& w, const ObjectProperty& p, const ReportObject& o)
{
    const QString attr = QLatin1String(p.attribute);
    if (auto text = std::get_if<QString ReportObject::*>(&p.field)) {
        w.writeAttribute(attr, o.*(*text));
    } else if (auto number = std::get_if<double ReportObject::*>(&p.field)) {
        w.writeAttribute(attr, num(o.*(*number)));
    } else if (auto flag = std::get_if<bool ReportObject::*>(&p.field)) {
        // False flags are left out unless the table says Always, so on reading they take the
        // reader's default.
        if (o.*(*flag) || p.written == Written::Always)
            w.writeAttribute(attr, flagText(o.*(*flag)));
    } else if (auto choice = std::get_if<ChoiceField>(&p.field)) {
        // The stored index selects the name; the reader only stores indices from the same names
        // table.
        w.writeAttribute(attr, QLatin1String(choice->names[choice->get(o)]));
    } else if (auto sides = std::get_if<SidesField>(&p.field)) {
        QStringList set;
        for (size_t i = 0; i < sides->members.size(); ++i) {
            if (o.*sides->members[i])
                set << QLatin1String(sides->names[i]);
        }
        // Joined with bare commas; the reader trims each part, so spaces would also be accepted.
        if (!set.isEmpty() || p.written == Written::Always)
            w.writeAttribute(attr, set.join(QLatin1Char(',')));
    }
}

void writeObject(QXmlStreamWriter& w, const ReportObject& o)
{
    w.writeStartElement(QLatin1String(kObjectNames[static_cast<int>(o.kind)]));
    const ObjectProperty* elementText = nullptr;
    for (const ObjectProperty& p : objectProperties()) {
        if (!p.belongsTo(o.kind))
            continue;
        if (p.isElementText(o.kind))
            elementText = &p;
        else
            writeProperty(w, p, o);
    }
    writeForeignAttributes(w, o.foreign);
    // Text comes after all attributes and before kept elements, the order objectContent expects.
    if (elementText)
        writeTextContent(w, o, o.*std::get<QString ReportObject::*>(elementText->field));
    writeForeignElements(w, o.foreign);
    w.writeEndElement();
    // Restores formatting for the next siblings after writeTextContent may have turned it off.
    w.setAutoFormatting(true);
}

void writeBand(QXmlStreamWriter& w, const Band& b)
{
    w.writeStartElement(QStringLiteral("band"));
    // Band types are written with the table's spelling, whatever case was read.
    w.writeAttribute(QStringLiteral("type"), QLatin1String(kBandNames[static_cast<int>(b.type)]));
    if (!b.name.isEmpty())
        w.writeAttribute(QStringLiteral("name"), b.name);
    w.writeAttribute(QStringLiteral("height"), num(b.height));
    if (!b.dataset.isEmpty())
        w.writeAttribute(QStringLiteral("dataset"), b.dataset);
    writeForeignAttributes(w, b.foreign);
    for (const ReportObject& o : b.objects)
        writeObject(w, o);
    writeForeignElements(w, b.foreign);
    w.writeEndElement();
}

} // namespace

QString bandTypeName(BandType type)
{
    return QLatin1String(kBandNames[static_cast<int>(type)]);
}

ReportTemplate ReportTemplate::fromXml(const QByteArray& xml, const QString& sourceName,
                                       UnknownElements unknown)
{
    // Whitespace-only input is refused here with the source name, before the parser sees it.
    if (xml.trimmed().isEmpty())
        throw ReportError(QStringLiteral("%1: empty template file").arg(sourceName));
    Reader reader(xml, sourceName, unknown);
    ReportTemplate t = reader.read();
    // Reader errors already carry the source name and line; validate errors get only the source
    // name prefixed here.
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
            // Lines and rectangles are skipped; every other kind's text must parse as template
            // text, and the parse result is discarded.
            if (o.kind == ObjectKind::Line || o.kind == ObjectKind::Rectangle)
                continue;
            try {
                TemplateText::parse(o.text);
            } catch (const ReportError& e) {
                // The object's name is prefixed, so a message reads "source: Total: ..." once
                // fromXml adds the source.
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
    // Version 1 is always written, the only one the reader accepts.
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    writeForeignAttributes(w, foreign);
    writePage(w, page);
    for (const Band& b : bands)
        writeBand(w, b);
    // Kept root elements are written after all bands, so their position among bands is not
    // preserved.
    writeForeignElements(w, foreign);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

void ReportTemplate::saveFile(const QString& path) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file unchanged.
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
    // Linear search through every band; returns the first match.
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
    // The reader does not check band names for uniqueness, so the first band with the name is
    // returned.
    for (const Band& b : bands) {
        if (b.name == name)
            return &b;
    }
    return nullptr;
}

} // namespace posshell::report
