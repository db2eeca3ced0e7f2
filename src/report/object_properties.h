#pragma once
// The properties of a report object, one row each: the member that holds it, how the template
// reads it from and writes it to its ".rmf" attribute (or element text), and how the designer's
// property panel edits it. The reader, the writer and the panel all walk this one table, so a new
// property is one new row. Qt Core only: the panel's part names widgets, it does not make them.

#include "report/template.h"

#include <array>
#include <span>
#include <variant>

namespace posshell::report {

// A set of object kinds, one bit each.
using KindSet = unsigned;
constexpr KindSet kindBit(ObjectKind kind)
{
    return 1u << static_cast<unsigned>(kind);
}
constexpr KindSet AllKinds = kindBit(ObjectKind::Memo) | kindBit(ObjectKind::Line) |
                             kindBit(ObjectKind::Rectangle) | kindBit(ObjectKind::Picture) |
                             kindBit(ObjectKind::Barcode);

// One of a fixed list of values (an enumeration member), by its index in the list.
struct ChoiceField {
    std::span<const char* const> names; // in the file, by value
    int (*get)(const ReportObject&);
    void (*set)(ReportObject&, int);
};

// Four flags held in one attribute as a comma list: a memo's frame sides.
struct SidesField {
    std::array<bool ReportObject::*, 4> members;
    std::array<const char*, 4> names; // in the file; "all" and "none" are read too
};

// The member a property lives in; its type says how the file spells it: a text as it is, a
// number in millimetres or points, a flag as true or false, a choice by name, sides as a list.
using PropertyField = std::variant<QString ReportObject::*, double ReportObject::*,
                                   bool ReportObject::*, ChoiceField, SidesField>;

// When the writer puts the attribute into the file.
enum class Written {
    Always,
    WhenSet, // a flag only when true, sides only when one is set
};

// A number the reader refuses outside (above, atMost], with an error naming the value.
struct NumberLimit {
    double above = 0;
    double atMost = 0;
    const char* error = nullptr; // "%1" is the value; no limit when null
};

// The widget the property panel edits a property with.
enum class EditorKind {
    Name,   // line edit; renames the one selected object, keeping names unique
    Number, // spin box
    Check,  // check box; its label is the box's text
    Choice, // drop-down list of items
    Font,   // font family list
    Text,   // text box with the "[expression]" check; typing edits as it goes
    Sides,  // a check box per side, labelled by items
};

struct PropertyEditor {
    EditorKind kind = EditorKind::Text;
    const char* widget = nullptr; // object name of the editor (tests and styles find it)
    // The form row's label, or the check box's text; in the designer's translation context.
    const char* label = nullptr;
    const char* step = nullptr; // what undo calls the edit; the label when null
    bool singleObject = false;  // edits only while one object is selected
    // Number: range, decimals, step of the arrows, and whether it is a length in millimetres.
    double min = 0;
    double max = 0;
    int decimals = 2;
    double singleStep = 1;
    bool millimetres = false;
    std::span<const char* const> items{}; // Choice: one per value; Sides: one per side
};

struct ObjectProperty {
    const char* attribute; // in the file
    KindSet kinds;         // the kinds of object that have it
    PropertyField field;
    Written written = Written::Always;
    // Kinds whose element holds the property as its text rather than in the attribute.
    KindSet elementText = 0;
    // Kinds for which a negative number is refused.
    KindSet notNegative = 0;
    NumberLimit limit{};
    // The object's name: required and unique, it names the object in later errors.
    bool identifies = false;
    // The value when the attribute is missing, where it follows properties read before it;
    // otherwise the value a new ReportObject holds.
    bool (*defaultFlag)(const ReportObject&) = nullptr;
    PropertyEditor editor;

    bool belongsTo(ObjectKind kind) const { return kinds & kindBit(kind); }
    bool isElementText(ObjectKind kind) const { return elementText & kindBit(kind); }
    // What undo calls an edit of it.
    const char* stepName() const { return editor.step ? editor.step : editor.label; }
};

// Every property of report objects, in the order the file writes their attributes and the
// panel shows their editors.
std::span<const ObjectProperty> objectProperties();

} // namespace posshell::report
