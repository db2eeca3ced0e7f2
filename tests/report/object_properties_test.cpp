// The table of object properties: each row is whole (its editor fits its member, names are
// unique), and each property of each kind it belongs to reads back what was written, so a row
// added to the table is checked here without a test of its own.
#include "report/object_properties.h"
#include "report/value.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace posshell::report;

namespace {

const ObjectKind kKinds[] = {ObjectKind::Memo, ObjectKind::Line, ObjectKind::Rectangle,
                             ObjectKind::Picture, ObjectKind::Barcode};

// Whether the editor kind edits a member of the field's type.
bool editorFits(const ObjectProperty& p)
{
    // Any editor kind without a case here falls through to false, so a new EditorKind fails every
    // row that uses it until a case is added.
    switch (p.editor.kind) {
    case EditorKind::Name:
    case EditorKind::Text:
    case EditorKind::Font:
        return std::holds_alternative<QString ReportObject::*>(p.field);
    case EditorKind::Number:
        // An empty range fails even when the member type matches, e.g. min 0 with max 0.
        return std::holds_alternative<double ReportObject::*>(p.field) &&
               p.editor.min < p.editor.max;
    case EditorKind::Check:
        return std::holds_alternative<bool ReportObject::*>(p.field);
    case EditorKind::Choice:
        // The choice editor's items must pair one to one with the field's names; three items
        // against two names fails.
        return std::holds_alternative<ChoiceField>(p.field) &&
               p.editor.items.size() == std::get<ChoiceField>(p.field).names.size();
    case EditorKind::Sides:
        // The sides editor needs one item per member, the same pairing as a choice.
        return std::holds_alternative<SidesField>(p.field) &&
               p.editor.items.size() == std::get<SidesField>(p.field).members.size();
    }
    return false;
}

TEST(ObjectProperties, EveryRowIsWhole)
{
    std::set<std::string> widgets;
    int names = 0;
    for (const ObjectProperty& p : objectProperties()) {
        SCOPED_TRACE(p.attribute);
        // ASSERT ends the test at the first row with a null pointer, before any null is built into
        // a std::string for the sets below.
        ASSERT_TRUE(p.attribute && p.editor.widget && p.editor.label);
        EXPECT_NE(p.kinds, 0u);
        // elementText and notNegative are masks of the same bits as kinds, so each must be a
        // subset: kinds holding only the Memo bit with elementText holding the Line bit leaves a
        // nonzero remainder.
        EXPECT_EQ(p.elementText & ~p.kinds, 0u);
        EXPECT_EQ(p.notNegative & ~p.kinds, 0u);
        EXPECT_TRUE(editorFits(p));
        // Widget names are unique across the whole table, not only among the rows of one kind.
        EXPECT_TRUE(widgets.insert(p.editor.widget).second) << "widget used twice";
        const bool flagOrSides = std::holds_alternative<bool ReportObject::*>(p.field) ||
                                 std::holds_alternative<SidesField>(p.field);
        // Only a flag or a set of sides may be written other than always.
        EXPECT_TRUE(p.written == Written::Always || flagOrSides);
        EXPECT_TRUE(!p.limit.error || std::holds_alternative<double ReportObject::*>(p.field));
        EXPECT_TRUE(!p.defaultFlag || std::holds_alternative<bool ReportObject::*>(p.field));
        // identifies is added as 0 or 1, so the check after the loop demands exactly one
        // identifying row, and that row must belong to every kind.
        names += p.identifies;
        EXPECT_TRUE(!p.identifies || p.kinds == AllKinds);
    }
    EXPECT_EQ(names, 1);
    // Attribute names need only be unique among the rows of one kind, so one attribute may recur
    // in rows whose kinds do not overlap.
    for (ObjectKind kind : kKinds) {
        std::set<std::string> attributes;
        int texts = 0;
        for (const ObjectProperty& p : objectProperties()) {
            if (!p.belongsTo(kind))
                continue;
            EXPECT_TRUE(attributes.insert(p.attribute).second) << p.attribute;
            texts += p.isElementText(kind);
        }
        // A kind may have no element text at all, but never two.
        EXPECT_LE(texts, 1) << "one element text per kind";
    }
}

// Sets the property to a value away from a new object's, one the reader accepts.
void setOtherValue(const ObjectProperty& p, ReportObject& o)
{
    if (auto text = std::get_if<QString ReportObject::*>(&p.field)) {
        // Texts other than the identifying one carry &, <, > and quotes, so the round trip through
        // the XML must escape and unescape them.
        o.*(*text) = p.identifies ? QStringLiteral("Other") : QStringLiteral("a & <b> \"c\"");
    } else if (auto number = std::get_if<double ReportObject::*>(&p.field)) {
        // A limited number takes its upper bound, which the reader accepts; any other takes 12.25,
        // which has a short exact binary form, so the == in sameValue can hold after the text
        // round trip.
        o.*(*number) = p.limit.error ? p.limit.atMost : 12.25;
    } else if (auto flag = std::get_if<bool ReportObject::*>(&p.field)) {
        // Flipping whatever a new object holds moves the flag away from its default in either
        // direction.
        o.*(*flag) = !(o.*(*flag));
    } else if (auto choice = std::get_if<ChoiceField>(&p.field)) {
        // This picks the index of the last name, e.g. 2 for three names.
        choice->set(o, static_cast<int>(choice->names.size()) - 1);
    } else if (auto sides = std::get_if<SidesField>(&p.field)) {
        // Sets the first and third sides, so the field needs at least three members.
        o.*sides->members[0] = o.*sides->members[2] = true;
    }
}

// Whether two objects hold the same value of the property.
bool sameValue(const ObjectProperty& p, const ReportObject& a, const ReportObject& b)
{
    if (auto text = std::get_if<QString ReportObject::*>(&p.field))
        return a.*(*text) == b.*(*text);
    if (auto number = std::get_if<double ReportObject::*>(&p.field))
        return a.*(*number) == b.*(*number);
    if (auto flag = std::get_if<bool ReportObject::*>(&p.field))
        return a.*(*flag) == b.*(*flag);
    if (auto choice = std::get_if<ChoiceField>(&p.field))
        return choice->get(a) == choice->get(b);
    // Every alternative not handled above is taken as sides; std::get throws
    // std::bad_variant_access if the field holds anything else.
    const auto& sides = std::get<SidesField>(p.field);
    for (auto member : sides.members) {
        if (a.*member != b.*member)
            return false;
    }
    return true;
}

TEST(ObjectProperties, EachPropertyReadsBackWhatWasWritten)
{
    for (const ObjectProperty& p : objectProperties()) {
        for (ObjectKind kind : kKinds) {
            // A property is tried once for each kind it belongs to, so a row shared by several
            // kinds is checked through each kind's object.
            if (!p.belongsTo(kind))
                continue;
            SCOPED_TRACE(std::string(p.attribute) + " of kind " +
                         std::to_string(static_cast<int>(kind)));
            // The smallest template that holds an object: one title band holding one named object
            // of the kind being tried, with a size of 1 by 1.
            ReportTemplate t;
            Band band;
            band.type = BandType::ReportTitle;
            ReportObject o;
            o.kind = kind;
            o.name = QStringLiteral("O");
            o.width = o.height = 1;
            setOtherValue(p, o);
            band.objects.push_back(o);
            t.bands.push_back(band);
            const QByteArray xml = t.toXml();
            const ReportTemplate back = ReportTemplate::fromXml(xml, QStringLiteral("t.rmf"));
            ASSERT_EQ(back.bands.at(0).objects.size(), 1u);
            const ReportObject& read = back.bands[0].objects[0];
            // An empty foreign list means the reader understood every attribute the writer
            // produced, and kept none of them aside as unknown.
            EXPECT_TRUE(read.foreign.empty()) << xml.toStdString();
            EXPECT_TRUE(sameValue(p, read, o)) << xml.toStdString();
            // This catches a test value that equals a new object's value, which would let the
            // round trip pass whether or not the property was written.
            EXPECT_FALSE(sameValue(p, read, ReportObject{})) << "not away from a new object's";
        }
    }
}

} // namespace
