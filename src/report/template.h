#pragma once
// The report template: page setup, bands and the objects on them, read from and written to the
// ".rmf" XML format described in docs/rmf-format.md. Qt Core only.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace posshell::report {

// An element the template format does not define (or a text between such elements: empty
// name), kept as read so that a designer writes back what a newer program or a hand put there.
struct XmlNode {
    QString name;
    QString text;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<XmlNode> children;
    bool operator==(const XmlNode&) const = default;
};

// What an element of the template carried beyond the documented attributes and children. The
// engine ignores it; the template writes it back.
struct ForeignXml {
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<XmlNode> elements;
    bool empty() const { return attributes.empty() && elements.empty(); }
    bool operator==(const ForeignXml&) const = default;
};

// Page setup in millimetres. A roll page (58 or 80 mm receipt paper) is one page whose height
// follows the content; its height attribute is then the least height.
struct PageSetup {
    double width = 210;
    double height = 297;
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;
    bool roll = false;
    ForeignXml foreign;
};

enum class BandType { ReportTitle, PageHeader, MasterData, DataFooter, ReportSummary, PageFooter };
enum class ObjectKind { Memo, Line, Rectangle, Picture, Barcode };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };
enum class Symbology { Code128, Ean13, QrCode };

// One object on a band. Geometry is in millimetres relative to the band's top left corner.
struct ReportObject {
    ObjectKind kind = ObjectKind::Memo;
    QString name;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // memo text, picture source (a path, or "[expression]" giving one) or barcode data;
    // "[expression]" parts are evaluated
    QString text;
    // memo
    QString fontFamily = QStringLiteral("Noto Sans CJK SC");
    double fontSize = 9; // points
    bool bold = false;
    bool italic = false;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool stretch = false;
    // frame sides of a memo, and the pen of lines, rectangles and frames
    bool frameLeft = false;
    bool frameTop = false;
    bool frameRight = false;
    bool frameBottom = false;
    double lineWidth = 0.2;
    // rectangle
    bool fill = false;
    // barcode
    Symbology symbology = Symbology::Code128;
    bool showText = true;
    ForeignXml foreign;
};

// A horizontal strip of objects, printed once, per page or per dataset row.
struct Band {
    BandType type = BandType::MasterData;
    QString name;
    double height = 0;
    QString dataset; // alias of the dataset a MasterData band walks
    std::vector<ReportObject> objects;
    ForeignXml foreign;
};

// What reading does with an element the format does not define. Printing refuses it (a template
// meant for another program must not print half); a designer keeps it and writes it back.
enum class UnknownElements { Refuse, Keep };
// How deep kept elements may nest (counted from the outermost kept one); a deeper file is
// refused with an error.
constexpr int MaxKeptDepth = 200;

// A whole template: what the designer edits and the engine prepares from.
class ReportTemplate {
public:
    PageSetup page;
    std::vector<Band> bands;
    ForeignXml foreign; // of the <report> element

    // Reads a template; sourceName names it in errors. Throws ReportError for an empty,
    // truncated or foreign file, unknown elements (unless kept) or attribute values (naming the
    // object) and expressions that do not parse. Unknown attributes are always kept.
    static ReportTemplate fromXml(const QByteArray& xml, const QString& sourceName,
                                  UnknownElements unknown = UnknownElements::Refuse);
    static ReportTemplate loadFile(const QString& path,
                                   UnknownElements unknown = UnknownElements::Refuse);
    QByteArray toXml() const;
    // Written atomically: a failed save leaves the old file. Throws ReportError.
    void saveFile(const QString& path) const;

    // The first object of that name over all bands, or nullptr.
    ReportObject* findObject(const QString& name);
    const Band* findBand(const QString& name) const;

    // Parses every text with expressions; throws ReportError naming the first bad object.
    void validate() const;
};

QString bandTypeName(BandType type);

} // namespace posshell::report
