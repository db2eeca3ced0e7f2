/*
 * Fills the one table of report-object properties that objectProperties hands out. Each row ties a
 * file attribute to a ReportObject member, the kinds of object that carry it, how it is read and
 * written, and the panel editor that edits it. A member is reached directly, through a choice of
 * names, or as four side flags. Small helpers build the repeated parts: choice turns an
 * enumeration member into get and set functions over an index, and length and check fill in common
 * editor settings. Labels are marked with QT_TRANSLATE_NOOP in the "Designer" context, so here
 * they stay plain strings, and they are translated where they are shown.
 */
#include "report/object_properties.h"

#include <QtGlobal>

#include <type_traits>

namespace posshell::report {

namespace {

// Single-kind masks, combined in the rows with | and & ~. For example, AllKinds & ~Line refuses a
// negative width or height for every kind but a line, so a line may run leftward or upward.
constexpr KindSet Memo = kindBit(ObjectKind::Memo);
constexpr KindSet Line = kindBit(ObjectKind::Line);
constexpr KindSet Rectangle = kindBit(ObjectKind::Rectangle);
constexpr KindSet Picture = kindBit(ObjectKind::Picture);
constexpr KindSet Barcode = kindBit(ObjectKind::Barcode);

// The spellings the file uses. choice stores an enumeration value as an int index, so each name's
// position in these arrays is taken as its value, and the order must follow the enumerations.
const char* const kHAlign[] = {"left", "center", "right"};
const char* const kVAlign[] = {"top", "center", "bottom"};
const char* const kSymbology[] = {"code128", "ean13", "qr"};

// The panel's items, one per value and in the same order as the file names above. They are marked
// for translation but not translated here.
const char* const kHAlignItems[] = {QT_TRANSLATE_NOOP("Designer", "Left"),
                                    QT_TRANSLATE_NOOP("Designer", "Center"),
                                    QT_TRANSLATE_NOOP("Designer", "Right")};
const char* const kVAlignItems[] = {QT_TRANSLATE_NOOP("Designer", "Top"),
                                    QT_TRANSLATE_NOOP("Designer", "Center"),
                                    QT_TRANSLATE_NOOP("Designer", "Bottom")};
const char* const kSymbologyItems[] = {QT_TRANSLATE_NOOP("Designer", "Code 128"),
                                       QT_TRANSLATE_NOOP("Designer", "EAN-13"),
                                       QT_TRANSLATE_NOOP("Designer", "QR code")};
// The Sides editor's box labels, one per side in the order of SidesField members (left, top,
// right, bottom). They are not marked for translation.
const char* const kSideItems[] = {"L", "T", "R", "B"};

// An enumeration member as a choice among names.
template <auto Member> ChoiceField choice(std::span<const char* const> names)
{
    // The lambdas capture nothing, so they convert to the plain function pointers ChoiceField
    // holds. Member is a template argument, so each instantiation gets its own pair of functions.
    return {names, [](const ReportObject& o) { return static_cast<int>(o.*Member); },
            [](ReportObject& o, int value) {
                // o.*Member yields a reference; remove_cvref_t gives the bare enumeration type
                // that the index is cast back to.
                o.*Member = static_cast<std::remove_cvref_t<decltype(o.*Member)>>(value);
            }};
}

// Editors of lengths in millimetres: positions and sizes (lines run any way), and pens.
constexpr PropertyEditor length(const char* widget, const char* label, const char* step)
{
    // Shared by positions and sizes: ±1000 mm, one decimal, half-millimetre arrow steps, and
    // editable only while one object is selected. The minimum is negative because lines run any
    // way; other kinds are kept non-negative by their rows' notNegative.
    return {.kind = EditorKind::Number,
            .widget = widget,
            .label = label,
            .step = step,
            .singleObject = true,
            .min = -1000,
            .max = 1000,
            .decimals = 1,
            .singleStep = 0.5,
            .millimetres = true};
}

// A check box editor with no range or items; its label becomes the box's own text.
constexpr PropertyEditor check(const char* widget, const char* label)
{
    return {.kind = EditorKind::Check, .widget = widget, .label = label};
}

// One undo step name for all four position and size editors, so each such edit is undone as
// "Geometry".
const char* const kGeometry = QT_TRANSLATE_NOOP("Designer", "Geometry");

// Order matters twice. It is the order the file writes attributes and the panel shows editors, and
// "show-text" defaults from symbology, so "type" must come before it: a missing show-text on a QR
// code reads as false, on EAN-13 as true. "size" refuses 0 or anything above 500, while 500
// passes.
const ObjectProperty kProperties[] = {
    {.attribute = "name",
     .kinds = AllKinds,
     .field = &ReportObject::name,
     .identifies = true,
     .editor = {.kind = EditorKind::Name,
                .widget = "objectName",
                .label = QT_TRANSLATE_NOOP("Designer", "Name"),
                .step = QT_TRANSLATE_NOOP("Designer", "Rename"),
                .singleObject = true}},
    {.attribute = "x",
     .kinds = AllKinds,
     .field = &ReportObject::x,
     .editor = length("objectX", QT_TRANSLATE_NOOP("Designer", "Left"), kGeometry)},
    {.attribute = "y",
     .kinds = AllKinds,
     .field = &ReportObject::y,
     .editor = length("objectY", QT_TRANSLATE_NOOP("Designer", "Top"), kGeometry)},
    {.attribute = "width",
     .kinds = AllKinds,
     .field = &ReportObject::width,
     .notNegative = AllKinds & ~Line,
     .editor = length("objectWidth", QT_TRANSLATE_NOOP("Designer", "Width"), kGeometry)},
    {.attribute = "height",
     .kinds = AllKinds,
     .field = &ReportObject::height,
     .notNegative = AllKinds & ~Line,
     .editor = length("objectHeight", QT_TRANSLATE_NOOP("Designer", "Height"), kGeometry)},
    {.attribute = "line-width",
     .kinds = AllKinds,
     .field = &ReportObject::lineWidth,
     .notNegative = AllKinds,
     .editor = {.kind = EditorKind::Number,
                .widget = "objectLineWidth",
                .label = QT_TRANSLATE_NOOP("Designer", "Pen"),
                .step = QT_TRANSLATE_NOOP("Designer", "Line width"),
                .min = 0,
                .max = 1000,
                .decimals = 2,
                .singleStep = 0.1,
                .millimetres = true}},
    {.attribute = "font",
     .kinds = Memo,
     .field = &ReportObject::fontFamily,
     .editor = {.kind = EditorKind::Font,
                .widget = "objectFont",
                .label = QT_TRANSLATE_NOOP("Designer", "Font")}},
    {.attribute = "size",
     .kinds = Memo,
     .field = &ReportObject::fontSize,
     .notNegative = Memo,
     .limit = {.above = 0, .atMost = 500, .error = "font size %1 is out of range"},
     .editor = {.kind = EditorKind::Number,
                .widget = "objectFontSize",
                .label = QT_TRANSLATE_NOOP("Designer", "Size"),
                .step = QT_TRANSLATE_NOOP("Designer", "Font size"),
                .min = 1,
                .max = 500}},
    {.attribute = "bold",
     .kinds = Memo,
     .field = &ReportObject::bold,
     .written = Written::WhenSet,
     .editor = check("objectBold", QT_TRANSLATE_NOOP("Designer", "Bold"))},
    {.attribute = "italic",
     .kinds = Memo,
     .field = &ReportObject::italic,
     .written = Written::WhenSet,
     .editor = check("objectItalic", QT_TRANSLATE_NOOP("Designer", "Italic"))},
    {.attribute = "align",
     .kinds = Memo,
     .field = choice<&ReportObject::hAlign>(kHAlign),
     .editor = {.kind = EditorKind::Choice,
                .widget = "objectAlign",
                .label = QT_TRANSLATE_NOOP("Designer", "Align"),
                .step = QT_TRANSLATE_NOOP("Designer", "Alignment"),
                .items = kHAlignItems}},
    {.attribute = "valign",
     .kinds = Memo,
     .field = choice<&ReportObject::vAlign>(kVAlign),
     .editor = {.kind = EditorKind::Choice,
                .widget = "objectVAlign",
                .label = QT_TRANSLATE_NOOP("Designer", "Vertical"),
                .step = QT_TRANSLATE_NOOP("Designer", "Alignment"),
                .items = kVAlignItems}},
    {.attribute = "wrap",
     .kinds = Memo,
     .field = &ReportObject::wordWrap,
     .editor = check("objectWrap", QT_TRANSLATE_NOOP("Designer", "Word wrap"))},
    {.attribute = "stretch",
     .kinds = Memo,
     .field = &ReportObject::stretch,
     .written = Written::WhenSet,
     .editor = check("objectStretch", QT_TRANSLATE_NOOP("Designer", "Stretch"))},
    {.attribute = "frame",
     .kinds = Memo,
     .field = SidesField{{&ReportObject::frameLeft, &ReportObject::frameTop,
                          &ReportObject::frameRight, &ReportObject::frameBottom},
                         {"left", "top", "right", "bottom"}},
     .written = Written::WhenSet,
     .editor = {.kind = EditorKind::Sides,
                .widget = "objectFrame",
                .label = QT_TRANSLATE_NOOP("Designer", "Frame"),
                .items = kSideItems}},
    {.attribute = "fill",
     .kinds = Rectangle,
     .field = &ReportObject::fill,
     .written = Written::WhenSet,
     .editor = check("objectFill", QT_TRANSLATE_NOOP("Designer", "Filled"))},
    // a picture's source; the data of a memo or barcode, as its element's text
    {.attribute = "source",
     .kinds = Memo | Picture | Barcode,
     .field = &ReportObject::text,
     .elementText = Memo | Barcode,
     .editor = {.kind = EditorKind::Text,
                .widget = "objectText",
                .label = QT_TRANSLATE_NOOP("Designer", "Text"),
                .singleObject = true}},
    {.attribute = "type",
     .kinds = Barcode,
     .field = choice<&ReportObject::symbology>(kSymbology),
     .editor = {.kind = EditorKind::Choice,
                .widget = "objectSymbology",
                .label = QT_TRANSLATE_NOOP("Designer", "Type"),
                .step = QT_TRANSLATE_NOOP("Designer", "Barcode type"),
                .items = kSymbologyItems}},
    {.attribute = "show-text",
     .kinds = Barcode,
     .field = &ReportObject::showText,
     // a QR code is read by machines; the others print their digits under the bars
     .defaultFlag = [](const ReportObject& o) { return o.symbology != Symbology::QrCode; },
     .editor = check("objectShowText", QT_TRANSLATE_NOOP("Designer", "Show text"))},
};

} // namespace

// The span views a static array, so it stays valid for the whole run and costs no copy.
std::span<const ObjectProperty> objectProperties()
{
    return kProperties;
}

} // namespace posshell::report
