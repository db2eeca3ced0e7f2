// The demo page's device buttons end to end: the real page in the real browser, the devices
// module bound to the window, pseudo-terminals playing the customer display and the scale.
#include "page_fixture.h"

#include "devices/module.h"
#include "support/pty_pair.h"
#include "support/test_environment.h"

#include <QFile>

using posshell::test::PageFixture;
using posshell::test::PtyPair;

namespace {

class Boxes : public posshell::devices::MessageBox {
public:
    void showMessage(const QString& text, const QString& caption) override
    {
        shown << caption + QStringLiteral("|") + text;
    }
    QStringList shown;
};

class DemoDevices : public PageFixture {
protected:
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

} // namespace
