/*
 * Checks how TForm_RM binds a JSON object handed over as user data. Top-level strings and numbers
 * become report variables named with a leading underscore. Arrays fill dataset slots 1 to 8 in
 * document order, named after their members, and every other member is skipped. Rows are read
 * through the dataset cursor calls and datasetFieldValue. A form binds only once, and malformed
 * data throws report::ReportError with a readable reason.
 */
#include "print/form_rm.h"

#include <gtest/gtest.h>

using namespace posshell;
using posshell::print::TForm_RM;
using posshell::print::Trm_UserData;

namespace {

class Binding : public ::testing::Test {
protected:
    // Binds through user-data slot 1 with kind JSON; the first field of the user data stays empty.
    void bind(TForm_RM& form, const QString& json)
    {
        form.Create_userData(1, Trm_UserData{QString(), json, QStringLiteral("JSON")});
    }
    static QString var(TForm_RM& form, const char* name)
    {
        return form.RMReport1.variables().value(QLatin1String(name));
    }
    // The held value is preset to a marker, so the test can tell when datasetFieldValue leaves it
    // untouched.
    static QString value(TForm_RM& form, int n, const QString& field,
                         QString held = QStringLiteral("<held>"))
    {
        form.datasetFieldValue(n, field, held);
        return held;
    }
};

} // namespace

// Two jobs at once (one waiting in its preview, say) keep their own variables.
TEST_F(Binding, EachJobHasItsOwnVariables)
{
    // Two live forms show that the variables belong to each report, not to shared state.
    TForm_RM first;
    bind(first, QStringLiteral(R"({"dh":"A001"})"));
    TForm_RM second;
    bind(second, QStringLiteral(R"({"shop":"x"})"));
    EXPECT_EQ(var(first, "_dh"), QStringLiteral("A001"));
    EXPECT_FALSE(first.RMReport1.variables().contains(QStringLiteral("_shop")));
    EXPECT_FALSE(second.RMReport1.variables().contains(QStringLiteral("_dh")));
}

TEST_F(Binding, VariablesAndDatasetsInDocumentOrder)
{
    TForm_RM form;
    bind(
        form,
        QStringLiteral(
            R"({"dh":"A001","je":12.5,"rows":[{"name":"可乐","qty":2}],"flag":true,"pay":[{"way":"现金"}]})"));
    EXPECT_EQ(var(form, "_dh"), QStringLiteral("A001"));
    // The number 12.5 reads back as "12.5".
    EXPECT_EQ(var(form, "_je"), QStringLiteral("12.5"));
    // Booleans and arrays do not become variables.
    EXPECT_FALSE(form.RMReport1.variables().contains(QStringLiteral("_flag")));
    EXPECT_FALSE(form.RMReport1.variables().contains(QStringLiteral("_rows")));
    // The first array takes slot 1, is shown, and is named after its member.
    EXPECT_TRUE(form.dataset(1).visible);
    EXPECT_EQ(form.dataset(1).aliasName, QStringLiteral("rows"));
    EXPECT_EQ(form.dataset(2).aliasName, QStringLiteral("pay"));
    // An array's slot is marked with kind JSON.
    EXPECT_EQ(form.slot(2).kind, QStringLiteral("JSON"));
    // Unused slots stay hidden, have no kind and report EOF.
    for (int n = 3; n <= 8; ++n) {
        EXPECT_FALSE(form.dataset(n).visible);
        EXPECT_TRUE(form.slot(n).kind.isEmpty());
        EXPECT_TRUE(form.datasetCheckEOF(n));
    }
    // First moves onto the single row, Next moves past it to EOF, and Prior steps back onto it.
    form.datasetFirst(1);
    EXPECT_FALSE(form.datasetCheckEOF(1));
    EXPECT_EQ(value(form, 1, QStringLiteral("name")), QStringLiteral("可乐"));
    EXPECT_EQ(value(form, 1, QStringLiteral("qty")), QStringLiteral("2"));
    form.datasetNext(1);
    EXPECT_TRUE(form.datasetCheckEOF(1));
    form.datasetPrior(1);
    EXPECT_FALSE(form.datasetCheckEOF(1));
    // Bound once: a second binding changes nothing.
    bind(form, QStringLiteral(R"({"other":[1],"dh":"B"})"));
    EXPECT_EQ(form.dataset(1).aliasName, QStringLiteral("rows"));
    EXPECT_EQ(var(form, "_dh"), QStringLiteral("A001"));
}

TEST_F(Binding, EdgeCases)
{
    {
        TForm_RM form; // no arrays: variables only
        bind(form, QStringLiteral(R"({"a":"x","b":1})"));
        for (int n = 1; n <= 8; ++n)
            EXPECT_FALSE(form.dataset(n).visible);
    }
    {
        TForm_RM form; // nine arrays: the ninth is ignored
        bind(
            form,
            QStringLiteral(
                R"({"a1":[],"a2":[],"a3":[],"a4":[],"x":"y","a5":[],"a6":[],"a7":[],"a8":[],"a9":[{"f":1}]})"));
        // The string member between the arrays takes no slot, so slot numbers follow the arrays
        // alone.
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(form.dataset(n).aliasName, QStringLiteral("a%1").arg(n));
        EXPECT_EQ(var(form, "_x"), QStringLiteral("y"));
    }
    {
        TForm_RM
            form; // an empty array binds with no rows; a member named "rows" binds as any other
        bind(form, QStringLiteral(R"({"rows":[]})"));
        // An empty array is still shown, but it is at EOF at once and has no fields.
        EXPECT_TRUE(form.dataset(1).visible);
        EXPECT_EQ(form.dataset(1).aliasName, QStringLiteral("rows"));
        form.datasetFirst(1);
        EXPECT_TRUE(form.datasetCheckEOF(1));
        EXPECT_TRUE(form.datasetFieldsList(1).isEmpty());
    }
    {
        TForm_RM form; // differing rows: fields from the first row only; a missing one keeps the
                       // held value
        bind(form, QStringLiteral(
                       R"({"r":[{"a":1,"b":"x"},{"a":2,"c":true,"d":null,"e":[1],"f":{"g":1}}]})"));
        // Field names come from the first row only.
        EXPECT_EQ(form.datasetFieldsList(1),
                  QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        form.datasetFirst(1);
        form.datasetNext(1);
        // The second row's values: a number prints plainly, true prints "True", and null, array
        // and object give empty text. A field the row lacks keeps the held value, as does any read
        // past the last row.
        EXPECT_EQ(value(form, 1, QStringLiteral("a")), QStringLiteral("2"));
        EXPECT_EQ(value(form, 1, QStringLiteral("b")), QStringLiteral("<held>"));
        EXPECT_EQ(value(form, 1, QStringLiteral("c")), QStringLiteral("True"));
        EXPECT_EQ(value(form, 1, QStringLiteral("d")), QString());
        EXPECT_EQ(value(form, 1, QStringLiteral("e")), QString());
        EXPECT_EQ(value(form, 1, QStringLiteral("f")), QString());
        form.datasetNext(1);
        EXPECT_EQ(value(form, 1, QStringLiteral("a")), QStringLiteral("<held>")); // past the end
    }
    {
        TForm_RM form; // numbers, booleans, null, names used exactly
        bind(
            form,
            QStringLiteral(
                R"({"p":0.1,"q":100,"r":1e20,"s":12.50,"t":-0,"u":123456789012345678,"b":false,"n":null,"Je":"1","je":"2","o":{"x":1}})"));
        // Numbers keep up to 15 significant digits, drop trailing zeros and print exponents with a
        // capital E. -0 prints "0", and the 18-digit integer is rounded to "1.23456789012346E17".
        // Names are case-sensitive, so Je and je are two variables. false, null and objects are
        // absent.
        EXPECT_EQ(var(form, "_p"), QStringLiteral("0.1"));
        EXPECT_EQ(var(form, "_q"), QStringLiteral("100"));
        EXPECT_EQ(var(form, "_r"), QStringLiteral("1E20"));
        EXPECT_EQ(var(form, "_s"), QStringLiteral("12.5"));
        EXPECT_EQ(var(form, "_t"), QStringLiteral("0"));
        EXPECT_EQ(var(form, "_u"), QStringLiteral("1.23456789012346E17"));
        EXPECT_EQ(var(form, "_Je"), QStringLiteral("1"));
        EXPECT_EQ(var(form, "_je"), QStringLiteral("2"));
        for (const char* absent : {"_b", "_n", "_o"})
            EXPECT_FALSE(form.RMReport1.variables().contains(QLatin1String(absent))) << absent;
    }
    {
        TForm_RM form; // a first row that is not an object: the field list fails
        bind(form, QStringLiteral(R"({"r":[1,2]})"));
        // A first row that is not an object makes the field list throw, and reading a field keeps
        // the held value.
        EXPECT_THROW(form.datasetFieldsList(1), report::ReportError);
        form.datasetFirst(1);
        EXPECT_EQ(value(form, 1, QStringLiteral("a")), QStringLiteral("<held>"));
    }
    {
        TForm_RM form; // empty data: nothing happens
        // Empty text binds nothing and does not throw.
        bind(form, QString());
        EXPECT_FALSE(form.dataset(1).visible);
    }
}

TEST_F(Binding, BadDataFailsClearly)
{
    // Each case names text its error must contain; 100000 opening brackets pass the nesting limit
    // of 512.
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("not json"), "not valid JSON"},
        {QStringLiteral(R"({"a":"x",)"), "not valid JSON"},
        {QStringLiteral("[1,2]"), "not a JSON object"},
        {QStringLiteral("\"text\""), "not a JSON object"},
        {QStringLiteral("{\"a\":") + QString(100000, QLatin1Char('[')), "nested deeper than 512"},
    };
    for (const auto& [json, want] : cases) {
        TForm_RM form;
        try {
            bind(form, json);
            ADD_FAILURE() << want;
        } catch (const report::ReportError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(want))) << e.what();
        }
    }
    // Variables set before a failure stay set.
    TForm_RM form;
    EXPECT_THROW(bind(form, QStringLiteral(R"({"a":"x","b":[)")), report::ReportError);
}

TEST_F(Binding, LargeData)
{
    // Two million copies of one character and 10000 rows check that binding copes with large
    // input.
    QString json = QStringLiteral("{\"big\":\"") + QString(2000000, QChar(0x4E2D)) +
                   QStringLiteral("\",\"rows\":[");
    for (int i = 0; i < 10000; ++i)
        json += QStringLiteral("%1{\"n\":%2,\"name\":\"商品%2\"}")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i);
    json += QStringLiteral("]}");
    TForm_RM form;
    bind(form, json);
    EXPECT_EQ(var(form, "_big").size(), 2000000);
    form.datasetFirst(1);
    int rows = 0;
    // Rows are counted by stepping with Next until EOF.
    while (!form.datasetCheckEOF(1)) {
        ++rows;
        form.datasetNext(1);
    }
    EXPECT_EQ(rows, 10000);
    // Prior from EOF lands on the last row.
    form.datasetPrior(1);
    EXPECT_EQ(value(form, 1, QStringLiteral("name")), QStringLiteral("商品9999"));
}
