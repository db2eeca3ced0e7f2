/*
 * Drives the receipt form `TForm_RM` directly, without the print command around it. Each test
 * writes a template into a temporary home named by `POSSHELL_HOME`, binds JSON user data, loads a
 * template and prepares the pages. The result is then checked in memory on the prepared pages, or
 * through pdftotext, pdfinfo, pdftoppm and zbarimg run on a saved PDF. The fixture's `prepare`
 * keeps the order the print command uses: bind the data first, then load. The cases cover
 * variables and script functions, roll height, a save and reload round trip, the function
 * registry, the modal preview, and data that lacks a band's array.
 */
#include "print/form_rm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace posshell;
using posshell::print::TForm_RM;
using posshell::print::Trm_UserData;

namespace {

// An 80 mm roll page with margins of 2 on the left, top and right and 3 at the bottom. It has a 16
// mm title, a 5 mm row band over "rows", a 2 mm footer and a 96 mm summary. These heights are the
// terms of the page heights the roll test expects.
const char* const kReceipt = R"(<?xml version="1.0" encoding="UTF-8"?>
<report version="1">
  <page width="80" roll="true" margin-left="2" margin-top="2" margin-right="2" margin-bottom="3"/>
  <band type="ReportTitle" name="Title" height="16">
    <memo name="Shop" x="0" y="0" width="76" height="7" size="12" bold="true" align="center">[_shop]</memo>
    <memo name="Order" x="0" y="8" width="76" height="5">单号：[_dh]  收银员：[_cashier]</memo>
  </band>
  <band type="MasterData" name="Rows" dataset="rows" height="5">
    <memo name="RowName" x="0" y="0" width="40" height="5">[rows.name]</memo>
    <memo name="RowQty" x="40" y="0" width="12" height="5" align="right">[rows.qty]</memo>
    <memo name="RowAmount" x="52" y="0" width="24" height="5" align="right">[FormatFloat('0.00', rows.qty * rows.price)]</memo>
  </band>
  <band type="DataFooter" name="RowsEnd" height="2">
    <line name="Rule" x="0" y="1" width="76" height="0"/>
  </band>
  <band type="ReportSummary" name="Summary" height="96">
    <memo name="Total" x="0" y="0" width="76" height="5">合计：[FormatFloat('0.00', _je)]</memo>
    <memo name="Words" x="0" y="6" width="76" height="5">大写：[moneycn(_je)]</memo>
    <memo name="Member" x="0" y="12" width="76" height="5">会员：[COPY_LEFT(_member, 4)]</memo>
    <picture name="PayQr" x="18" y="18" width="40" height="40" source="[CreateQRCode(_url)]"/>
    <barcode name="OrderQr" x="23" y="60" width="30" height="18" type="qr">[_dh]</barcode>
    <barcode name="OrderBar" x="3" y="80" width="70" height="15" type="code128">[_dh]</barcode>
  </band>
</report>
)";

// An exit code of -1 with no output marks a tool that did not finish within 30 seconds.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

ToolRun run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitCode(), p.readAllStandardOutput()};
}

// Quantities cycle 1, 2, 3 (`i % 3 + 1`) at a price of 1.5, so every third row shows 4.50. The
// comma goes before every row but the first, keeping the array valid JSON.
QString receiptJson(int rows)
{
    QString json = QStringLiteral(
        R"({"shop":"好邻居便利店","dh":"NO20240101001","cashier":"王小明","je":123.45,)"
        R"("member":"张三丰VIP","url":"https://pay.example.cn/o/NO20240101001","rows":[)");
    for (int i = 0; i < rows; ++i)
        json += QStringLiteral(R"(%1{"name":"商品%2号","qty":%3,"price":1.5})")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i + 1)
                    .arg(i % 3 + 1);
    return json + QStringLiteral("]}");
}

class Receipt : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString templatePath;
    void SetUp() override
    {
        // Set per test so that files the form writes under the program folder, such as QR images,
        // land in the temporary home; `TearDown` clears it again.
        qputenv("POSSHELL_HOME", home.path().toUtf8());
        templatePath = home.filePath(QStringLiteral("receipt.rmf"));
        QFile f(templatePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kReceipt);
    }
    void TearDown() override { qunsetenv("POSSHELL_HOME"); }
    // What the print command does: bind, then load; here followed by prepare.
    void prepare(TForm_RM& form, int rows, const QString& path = QString())
    {
        // The job id names the subfolder the QR picture is written to.
        form.JobID = QStringLiteral("job1");
        // Data is bound before the template is loaded, as the print command does.
        form.Create_userData(1, Trm_UserData{QString(), receiptJson(rows), QStringLiteral("JSON")});
        form.RMReport1.loadFromFile(path.isEmpty() ? templatePath : path);
        form.RMReport1.prepare();
    }
};

} // namespace

TEST_F(Receipt, PdfShowsVariablesRowsAmountInWordsAndQrCodes)
{
    TForm_RM form;
    // Twelve rows, enough to check every row reaches the single roll page.
    prepare(form, 12);
    const QString pdf = home.filePath(QStringLiteral("receipt.pdf"));
    form.RMReport1.savePreparedPdf(pdf);
    const ToolRun text =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0);
    // Qt's PDF text map names some ideographs by their radical code points (小 as U+2F29, 角 as
    // U+2EC6); the printed glyphs are right. Fold them back before comparing.
    const QString t = QString::fromUtf8(text.out)
                          .normalized(QString::NormalizationForm_KC)
                          .replace(QChar(0x2EC6), QChar(0x89D2));
    for (const char* want : {"好邻居便利店", "单号：NO20240101001", "王小明", "合计：123.45",
                             "大写：壹佰贰拾叁元肆角伍分", "会员：张三"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(want).normalized(QString::NormalizationForm_KC)))
            << want << "\n"
            << text.out.constData();
    // `COPY_LEFT(_member, 4)` keeps only the first four characters, so the longer name from the
    // data must not appear.
    EXPECT_FALSE(t.contains(QStringLiteral("张三丰")));
    for (int i = 1; i <= 12; ++i) {
        EXPECT_TRUE(t.contains(QStringLiteral("商品%1号").arg(i))) << i;
    }
    EXPECT_TRUE(t.contains(QStringLiteral("4.50"))); // 3 x 1.5
    // The QR picture was written into tmp_code/<JobID> under the program folder.
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("tmp_code/job1")))
                  .entryList({QStringLiteral("*.bmp")})
                  .size(),
              1);
    // Both codes decode from the printed page.
    ASSERT_EQ(run(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), pdf,
                   home.filePath(QStringLiteral("page"))})
                  .exitCode,
              0);
    const QStringList pngs = QDir(home.path()).entryList({QStringLiteral("page*.png")});
    // A roll report prepares a single page however many rows it has, so exactly one image is
    // expected.
    ASSERT_EQ(pngs.size(), 1);
    const ToolRun codes =
        run(QStringLiteral("zbarimg"),
            {QStringLiteral("-q"), QStringLiteral("--raw"), home.filePath(pngs[0])});
    const QString decoded = QString::fromUtf8(codes.out);
    EXPECT_TRUE(decoded.contains(QStringLiteral("https://pay.example.cn/o/NO20240101001")))
        << codes.out.constData();
    // Each code is printed on its own line, so the order number appears twice among the decoded
    // lines.
    EXPECT_EQ(decoded.split(QLatin1Char('\n')).count(QStringLiteral("NO20240101001")), 2)
        << codes.out.constData(); // the QR and the Code 128 of the order number
}

TEST_F(Receipt, RollHeightFollowsRowCount)
{
    TForm_RM a;
    prepare(a, 5);
    TForm_RM b;
    prepare(b, 25);
    ASSERT_EQ(a.RMReport1.pages().size(), 1u);
    ASSERT_EQ(b.RMReport1.pages().size(), 1u);
    // Top margin 2 + title 16 + 5 rows × 5 + footer 2 + summary 96 + bottom margin 3 = 144 mm for
    // the page height.
    EXPECT_DOUBLE_EQ(a.RMReport1.pages()[0].size.height(), 2 + 16 + 5 * 5 + 2 + 96 + 3);
    // 25 rows instead of 5 add 20 × 5 = 100 mm, giving 244 mm.
    EXPECT_DOUBLE_EQ(b.RMReport1.pages()[0].size.height() - a.RMReport1.pages()[0].size.height(),
                     20 * 5);
    const QString pdf = home.filePath(QStringLiteral("b.pdf"));
    b.RMReport1.savePreparedPdf(pdf);
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf}).out);
    // 80 x 244 mm in points, rounded
    EXPECT_TRUE(info.contains(QStringLiteral("227 x 692 pts"))) << info.toStdString();
}

TEST_F(Receipt, SavedTemplateReloadsAndRendersIdentically)
{
    TForm_RM first;
    prepare(first, 8);
    const QString saved = home.filePath(QStringLiteral("saved.rmf"));
    // Saved from the same form after preparing, then loaded into a fresh form with the same data;
    // the pages must compare equal pixel for pixel.
    first.RMReport1.saveToFile(saved);
    TForm_RM second;
    prepare(second, 8, saved);
    ASSERT_EQ(first.RMReport1.pages().size(), second.RMReport1.pages().size());
    const QImage a = first.RMReport1.renderImage(0, 203);
    const QImage b = second.RMReport1.renderImage(0, 203);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
}

TEST_F(Receipt, FunctionsAreRegisteredWithHelp)
{
    TForm_RM form;
    const auto& f = form.RMReport1.functions();
    struct Want {
        const char* name;
        const char* category;
        const char* kinds;
        const char* help;
    };
    // Listed in registration order. The kinds string has one letter per argument, S for text and N
    // for a number. The help text has the signature before `|` and the description after it.
    const Want want[] = {
        {"MoneyCn", "字符串", "N", " MoneyCn(mmje: Double):string;|小写金额转大写的函数"},
        {"copy_left", "字符串", "SN",
         "copy_left(str:string;shulian:Integer);|从左边开始获取指定数量的字符串."},
        {"copy_right", "字符串", "SN",
         "copy_right(astr:string;shulian:Integer): string;|从右边开始获取指定数量的字符串."},
        {"intTOcn", "字符串", "SN",
         "intTOcn(intstr: string; index: Integer): "
         "string;|数字转换成大写，根据位置逐位转换,如“1”转成“壹”"},
        {"Create_ID", "字符串", "S", "Create_ID(zt:string):string;|创建随机编号，Create_ID(\"\")"},
        {"CreateQRCode", "二维码", "S",
         "CreateQRCode(ACode: string): string;|生成二维码图片文件,需要QRcode.dll、PtImageRW.dll、"
         "PtQREncode.dll三个插件支持,函数返回二维码图片路径"},
        {"DelIntOrZiMu", "字符串", "S",
         "DelIntOrZiMu(astr: string): string;|去掉字符串里的所有字母和数字"},
        {"replacing", "字符串", "SSS",
         "replacing(Sastr, y_str, m_str: string): String;|替换自定内容里的字符串"},
        {"INI", "字符串", "SSS", "INI(STR,S,E:STRING): String;|截取字符串，S开头符,E结束符"},
    };
    ASSERT_EQ(f.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(f[i].name, QString::fromUtf8(want[i].name)) << i;
        EXPECT_EQ(f[i].category, QString::fromUtf8(want[i].category)) << want[i].name;
        EXPECT_EQ(f[i].argKinds, QString::fromUtf8(want[i].kinds)) << want[i].name;
        EXPECT_EQ(f[i].help, QString::fromUtf8(want[i].help)) << want[i].name;
    }
}

TEST_F(Receipt, FunctionArgumentsInTemplates)
{
    TForm_RM form;
    form.JobID = QStringLiteral("j");
    form.Create_userData(
        1, Trm_UserData{QString(), QStringLiteral(R"({"t":"A-B-C","n":"2024","m":"会员:李四;"})"),
                        QStringLiteral("JSON")});
    // Each call writes a one-memo template and reloads it into the same form. The data bound above
    // stays, and the text of the first item on the first page is returned.
    auto eval = [&](const QString& memo) {
        QFile f(home.filePath(QStringLiteral("f.rmf")));
        f.open(QIODevice::WriteOnly);
        f.write(
            QStringLiteral("<report version=\"1\"><page width=\"80\" roll=\"true\"/><band "
                           "type=\"ReportTitle\" height=\"5\">"
                           "<memo name=\"M\" width=\"70\" height=\"5\">%1</memo></band></report>")
                .arg(memo.toHtmlEscaped())
                .toUtf8());
        f.close();
        form.RMReport1.loadFromFile(f.fileName());
        form.RMReport1.prepare();
        return form.RMReport1.pages()[0].items[0].text;
    };
    // Unquoted arguments are taken as text, and function names match regardless of case, as
    // `Replacing` and `ini` show.
    EXPECT_EQ(eval(QStringLiteral("[replacing(_t, -, /)]")), QStringLiteral("A/B/C"));
    EXPECT_EQ(eval(QStringLiteral("[Replacing(_t, '-', '')]")), QStringLiteral("ABC"));
    // Position 3 of "2024" is the digit 2, converted to its uppercase numeral.
    EXPECT_EQ(eval(QStringLiteral("[intTOcn(_n, 3)]")), QStringLiteral("贰"));
    // Takes the text between the start marker and the end marker.
    EXPECT_EQ(eval(QStringLiteral("[ini(_m, 会员:, ;)]")), QStringLiteral("李四"));
    EXPECT_EQ(eval(QStringLiteral("[DelIntOrZiMu('AB12中文')]")), QStringLiteral("中文"));
    EXPECT_EQ(eval(QStringLiteral("[copy_right(_n, 2)]")), QStringLiteral("24"));
    // A two-character prefix plus 20 generated characters gives 22; an empty prefix gives 20.
    EXPECT_EQ(eval(QStringLiteral("[Create_ID('SN')]")).size(), 22);
    EXPECT_EQ(eval(QStringLiteral("[Create_ID(\"\")]")).size(), 20);
    // A non-integer count makes prepare throw a `ReportError` naming the memo, its band and the
    // offending text.
    try {
        eval(QStringLiteral("[copy_left(_t, two)]"));
        ADD_FAILURE();
    } catch (const report::ReportError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("M (band ReportTitle)"))) << e.what();
        EXPECT_TRUE(e.text().contains(QStringLiteral("must be an integer, not \"two\"")))
            << e.what();
    }
}

TEST_F(Receipt, ModalPreviewShowsThePages)
{
    TForm_RM form;
    form.JobID = QStringLiteral("p");
    form.Create_userData(1, Trm_UserData{QString(), receiptJson(3), QStringLiteral("JSON")});
    form.RMReport1.loadFromFile(templatePath);
    bool shown = false;
    // Close the preview as soon as it is up; its pages have been painted by then.
    QTimer closer;
    // The preview is modal, so this timer is the only way to act while `showPreview` blocks.
    // Rejecting the dialog lets `showPreview` return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            w->reject();
        }
    });
    closer.start(50);
    form.RMReport1.showPreview(QStringLiteral("预览"));
    EXPECT_TRUE(shown);
    // No prepare was called here; showing the preview prepared the report itself.
    EXPECT_EQ(form.RMReport1.pages().size(), 1u);
}

// Receipts leave out arrays they have nothing for: a band on such an array prints no rows and
// its fields read empty, as long as a dataset is still unbound. With all eight bound, an alias
// no dataset carries is a template error.
TEST_F(Receipt, BandOfAnArrayTheDataLacksPrintsNoRows)
{
    TForm_RM form;
    form.JobID = QStringLiteral("n");
    form.Create_userData(
        1,
        Trm_UserData{QString(), QStringLiteral(R"({"shop":"好邻居","dh":"A1","je":0,"url":"u"})"),
                     QStringLiteral("JSON")});
    form.RMReport1.loadFromFile(templatePath);
    form.RMReport1.prepare();
    ASSERT_EQ(form.RMReport1.pages().size(), 1u);
    QStringList texts;
    for (const auto& item : form.RMReport1.pages()[0].items)
        texts << item.text;
    EXPECT_TRUE(texts.contains(QStringLiteral("好邻居")));
    EXPECT_TRUE(texts.contains(QStringLiteral("大写：零元整")));
    // 2 + 16 + 2 + 96 + 3 = 119 mm: the row band never prints, but the footer still does.
    EXPECT_EQ(form.RMReport1.pages()[0].size.height(), 2 + 16 + 2 + 96 + 3); // no row bands

    const QString fieldOutside = home.filePath(QStringLiteral("field.rmf"));
    QFile f(fieldOutside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A field of an array the data lacks reads empty, so only the literal `|` is left.
    f.write(R"(<report version="1"><page width="80" roll="true"/>
      <band type="ReportTitle" name="T" height="5"><memo name="M" width="70" height="5">[[pay.way]]|</memo></band>
    </report>)");
    f.close();
    form.RMReport1.loadFromFile(fieldOutside);
    form.RMReport1.prepare();
    EXPECT_EQ(form.RMReport1.pages()[0].items[0].text, QStringLiteral("|"));

    TForm_RM full;
    // Eight arrays named a1 to a8, each with one object; none is named "rows", so the Rows band
    // now has no dataset to use.
    QString eight = QStringLiteral("{");
    for (int i = 1; i <= 8; ++i)
        eight += QStringLiteral("%1\"a%2\":[{\"x\":1}]")
                     .arg(i > 1 ? QStringLiteral(",") : QString())
                     .arg(i);
    full.Create_userData(1,
                         Trm_UserData{QString(), eight + QLatin1Char('}'), QStringLiteral("JSON")});
    full.RMReport1.loadFromFile(templatePath);
    try {
        // With all eight datasets bound, the unknown alias must make prepare throw.
        full.RMReport1.prepare();
        ADD_FAILURE() << "an alias no dataset carries must fail when all are bound";
    } catch (const report::ReportError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("Rows: unknown dataset \"rows\"")))
            << e.what();
    }
}
