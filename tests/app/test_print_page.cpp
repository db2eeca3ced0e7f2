// "打印" raised by a real page in the main window: the sale saved as PDF and the completion
// script run in the page; the preview hides the main window and it comes back afterwards; a
// status that quotes an attacker's template or sale data reaches the page as data.
#include "page_fixture.h"

#include "print/module.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

using posshell::test::PageFixture;
namespace print = posshell::print;

namespace {

const char* const kTemplate = R"(<report version="1">
  <page width="58" roll="true" margin-left="2" margin-right="2"/>
  <band type="ReportTitle" name="Title" height="8"><memo name="Shop" width="54" height="7">[_shop]</memo></band>
  <band type="MasterData" name="Rows" dataset="rows" height="5"><memo name="Name" width="54" height="5">[rows.name]</memo></band>
</report>)";

// The main window as the print command sees it, over the real form.
class FormPrintWindow : public print::PrintWindow {
public:
    explicit FormPrintWindow(QWidget& form) : form_(form) {}
    void hideMainWindow() override { form_.hide(); }
    void showMainWindow() override { form_.show(); }
    void showMessage(const QString& text, const QString& caption) override
    {
        messages << caption + QStringLiteral("|") + text;
    }
    QStringList messages;

private:
    QWidget& form_;
};

class PrintPage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        openPage(QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                                "<body>till</body></html>"));
        form->show();
        window = std::make_unique<FormPrintWindow>(*form);
        module = std::make_unique<print::Module>(*window);
        env.bind(*module, form->console(), form->dialogs(), *form);
        QDir().mkpath(env.dir.filePath(QStringLiteral("Report/shop")));
        QFile t(env.dir.filePath(QStringLiteral("Report/shop/r58.rmf")));
        t.open(QIODevice::WriteOnly);
        t.write(kTemplate);
    }
    void TearDown() override
    {
        form->dialogs().unbindAll();
        module.reset();
        PageFixture::TearDown();
    }
    // Raises the command from the page; the completion script stores the status.
    void raise(const QString& op, const QString& savefile)
    {
        eval(
            QStringLiteral(
                "window.done = ''; alert('cmd_body=' + JSON.stringify({cmd: '打印', '操作': '%1',"
                " mb_file: 'r58', FileID: 'shop', UserKEY: 'k', savefile: '%2',"
                " body: JSON.stringify({shop: '好邻居', rows: [{name: '矿泉水'}, {name: '面包'}]}),"
                " '事件_打印结束': \"window.done = '[val]'\"})); 0")
                .arg(op, savefile));
    }

    posshell::test::TestEnvironment env;
    std::unique_ptr<FormPrintWindow> window;
    std::unique_ptr<print::Module> module;
};

} // namespace

TEST_F(PrintPage, SavesTheSaleAndTellsThePage)
{
    const QString pdf = env.dir.filePath(QStringLiteral("sale.pdf"));
    raise(QStringLiteral("保存"), pdf);
    ASSERT_TRUE(waitForValue(QStringLiteral("window.done"), QStringLiteral("005")));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    // Some glyphs come back as the look-alike Kangxi radicals; NFKC folds them.
    const QString printed =
        QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    EXPECT_TRUE(printed.contains(QStringLiteral("好邻居")) &&
                printed.contains(QStringLiteral("面包")))
        << printed.toStdString();
    EXPECT_TRUE(window->messages.isEmpty());
}

TEST_F(PrintPage, PreviewHidesTheMainWindowUntilClosed)
{
    bool hiddenDuringPreview = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            hiddenDuringPreview = !form->isVisible();
            w->close();
        }
    });
    closer.start(100);
    raise(QStringLiteral("预览"), QString());
    ASSERT_TRUE(waitForValue(QStringLiteral("window.done"), QStringLiteral("005")));
    EXPECT_TRUE(hiddenDuringPreview);
    EXPECT_TRUE(form->isVisible());
    // A failing save: the window stays, the page learns the stage and the message.
    raise(QStringLiteral("保存"), env.dir.filePath(QStringLiteral("no/such/folder/x.pdf")));
    ASSERT_TRUE(
        waitFor([&] { return eval(QStringLiteral("window.done")).toString().startsWith("004:"); }));
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(window->messages.size(), 1);
    EXPECT_TRUE(window->messages.front().startsWith(QStringLiteral("打印失败|004:")));
}

namespace {

// A template whose page width, or whose QR code's data, is the attacker's text: the first fails
// to load, the second to prepare, and either way the status quotes the text.
QString attackTemplate(const QString& width)
{
    QString w = width;
    w.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    return QStringLiteral("<report version=\"1\">\n  <page width=\"") + w +
           QStringLiteral(
               "\" roll=\"true\"/>\n  <band type=\"ReportTitle\" name=\"T\" height=\"30\">"
               "<barcode name=\"Q\" width=\"25\" height=\"25\" type=\"qr\">[_qr]"
               "</barcode></band>\n</report>\n");
}

} // namespace

TEST_F(PrintPage, AStatusQuotingTheAttackersTextStaysData)
{
    // The kit's old way to read a status: the value in a comment, read back through toString.
    const QString commentTemplate = QStringLiteral(
        "window.done = (function(){//[val]\n}).toString().replace(/^[^]*?\\/\\/|\\n\\}$/g,\"\")");
    const QString breakOut = QStringLiteral("}).x;window.pwned=1;(function(){//");
    const QString tooLongForQr(3000, QLatin1Char('a'));
    struct Case {
        QString width; // the template's page width
        QString qr;    // the sale's QR data
        QString completion;
        bool exact; // the completion puts the status in a literal: the page gets it exactly
    };
    const Case cases[] = {
        {"+1;window.pwned=1;//", "x", "window.done = \"[val]\"", true},
        {"'+(window.pwned=1)+'", "x", "window.done = '[val]'", true},
        {"${window.pwned=1}", "x", "window.done = `[val]`", true},
        {"1\n" + breakOut, "x", commentTemplate, false},
        {"1" + QString(QChar(0x2028)) + breakOut, "x", commentTemplate, false},
        {"58", tooLongForQr + "\n" + breakOut, commentTemplate, false},
        {"58", tooLongForQr + "\n\"+(window.pwned=1)+\"${window.pwned=1}", "window.done = `[val]`",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completion.toStdString() + " / " + c.width.toStdString());
        QFile t(env.dir.filePath(QStringLiteral("Report/shop/attack.rmf")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write(attackTemplate(c.width).toUtf8());
        t.close();
        const QJsonObject command{
            {"cmd", QStringLiteral("打印")},
            {"操作", QStringLiteral("保存")},
            {"mb_file", QStringLiteral("attack")},
            {"FileID", QStringLiteral("shop")},
            {"UserKEY", QStringLiteral("k")},
            {"body", QString::fromUtf8(
                         QJsonDocument(QJsonObject{{"qr", c.qr}}).toJson(QJsonDocument::Compact))},
            {"事件_打印结束", c.completion}};
        const QString text =
            QStringLiteral("cmd_body=") +
            QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact));
        eval(QStringLiteral("window.done = undefined; window.pwned = undefined; alert(%1); 0")
                 .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text})
                                            .toJson(QJsonDocument::Compact)
                                            .mid(1)
                                            .chopped(1))));
        ASSERT_TRUE(
            waitFor([&] { return eval(QStringLiteral("window.done !== undefined")).toBool(); }));
        const QString status = module->command().PrintStatus();
        EXPECT_TRUE(status.startsWith(QLatin1String("002-1:")) ||
                    status.startsWith(QLatin1String("003:")))
            << status.toStdString();
        EXPECT_FALSE(eval(QStringLiteral("window.pwned === 1")).toBool());
        if (c.exact) {
            EXPECT_EQ(eval(QStringLiteral("window.done")).toString(), status);
        }
    }
}
