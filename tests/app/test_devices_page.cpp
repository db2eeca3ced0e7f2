// The demo page's device buttons end to end: the real page in the real browser, the devices
// module bound to the window, pseudo-terminals playing the customer display and the scale.
#include "page_fixture.h"

#include "app/modules.h"
#include "devices/module.h"
#include "support/pty_pair.h"
#include "support/test_environment.h"

#include <QFile>
#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>

using posshell::test::PageFixture;
using posshell::test::PtyPair;

namespace {

class Boxes : public posshell::bridge::Host {
public:
    void showMessage(const QString& text, const QString& caption) override
    {
        shown << caption + QStringLiteral("|") + text;
    }
    QStringList shown;
};

class DemoDevices : public PageFixture {
protected:
    // The demo page, with the page kit beside it.
    void openDemo()
    {
        QFile demo(QStringLiteral(POSSHELL_DEMO_PAGE));
        ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
        ASSERT_TRUE(QFile::copy(QStringLiteral(POSSHELL_PAGE_KIT),
                                dir.filePath(QStringLiteral("posshell.js"))));
        QString html = QString::fromUtf8(demo.readAll());
        html.replace(QStringLiteral("src=\"../page/posshell.js\""),
                     QStringLiteral("src=\"posshell.js\""));
        openPage(html);
    }
    // Runs the demo's device button with this caption.
    void click(const QString& caption)
    {
        eval(QStringLiteral(
                 "deviceCommands.filter(function (c) { return c[0] === '%1'; })[0][1](); 0")
                 .arg(caption));
    }
};

TEST_F(DemoDevices, ButtonsDriveTheDisplayAndTheScale)
{
    QFile demo(QStringLiteral(POSSHELL_DEMO_PAGE));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // The demo loads the page kit from the source tree's page/; here it lies beside the page.
    ASSERT_TRUE(QFile::copy(QStringLiteral(POSSHELL_PAGE_KIT),
                            dir.filePath(QStringLiteral("posshell.js"))));
    QString html = QString::fromUtf8(demo.readAll());
    html.replace(QStringLiteral("src=\"../page/posshell.js\""),
                 QStringLiteral("src=\"posshell.js\""));
    openPage(html);
    ASSERT_EQ(eval(QStringLiteral("typeof posshell")).toString(), QStringLiteral("object"));
    posshell::test::TestEnvironment env;
    Boxes boxes;
    posshell::devices::Module module(boxes);
    env.bind(module, form->console(), form->dialogs(), *form);

    PtyPair display;
    PtyPair scale;
    eval(QStringLiteral("document.getElementById('displayPort').value = '%1';"
                        "document.getElementById('scalePort').value = '%2'; 0")
             .arg(display.path(), scale.path()));

    click(QStringLiteral("客显 连接"));
    eval(QStringLiteral("addItem('面包', 2, 7.50); 0"));
    click(QStringLiteral("客显 合计"));
    EXPECT_EQ(display.receive(14), QByteArray("\x0C\x1B"
                                              "s2\x1B"
                                              "QA15.00\r"));

    click(QStringLiteral("电子秤 连接"));
    ASSERT_TRUE(scale.send("ST,+001.250kg\r\n"));
    EXPECT_TRUE(waitForValue(QStringLiteral("document.getElementById('weight').textContent"),
                             QStringLiteral("ST,+001.250kg")));
    click(QStringLiteral("电子秤 取重"));
    EXPECT_EQ(scale.receive(1), QByteArray("P"));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('\n')).toStdString();

    form->dialogs().unbindAll();
    form->console().unbindAll();
    module.shutdown();
}

// The demo's scanner: each scan (text and Enter in the input panel's box) adds a row, and the
// box is empty again for the next scan.
TEST_F(DemoDevices, TheScannerBoxIsEmptiedAfterEachScan)
{
    ASSERT_NO_FATAL_FAILURE(openDemo());
    posshell::app::ModuleSet modules(*form);
    eval(QStringLiteral(
        "demoCommands.filter(function (c) { return c[0] === '显示面板'; })[0][1](); 0"));
    ASSERT_TRUE(waitFor([&] { return part<QWidget>("inputPanel")->isVisible(); }));
    const QStringList codes{QStringLiteral("6901234567892"), QStringLiteral("4006381333931")};
    for (const QString& code : codes) {
        part<QLineEdit>("textBox")->setFocus();
        part<QLineEdit>("textBox")->setText(code);
        // Enter as the scanner sends it, through the box's own key handling.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(part<QLineEdit>("textBox"), &enter);
        ASSERT_TRUE(waitFor([&] { return part<QLineEdit>("textBox")->text().isEmpty(); }))
            << code.toStdString();
    }
    EXPECT_TRUE(waitForValue(QStringLiteral("items.map(function (i) { return i.name; }).join()"),
                             QStringLiteral("条码 6901234567892,条码 4006381333931")));
}

} // namespace
