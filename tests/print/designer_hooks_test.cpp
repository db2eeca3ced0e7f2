// The real report designer opened with the print command's hooks: the "模板市场" menu with
// "选择模板" is there, the help menu is not, and the designer's Save goes through SaveTemplate
// (the template is uploaded to a local template cloud and its reply shown).
#include "command_fixture.h"
#include "http_server.h"
#include "print/template_designer.h"
#include "report/designer/designer.h"
#include "report/template.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>

using namespace posshell;

// The designer is run for real and looked at from a timer, because runDesigner blocks until its
// window is closed.
TEST(DesignerWithHooks, MarketMenuShownAndSaveUploads)
{
    test::HttpServer server;
    // The upload endpoint answers "ok", which must come back as the only message.
    server.put(QStringLiteral("update.php"), "ok");
    QTemporaryDir dir;
    // F and K later appear as file_id and user_key in the upload query.
    const print::TemplateContext context{QStringLiteral("F"), QStringLiteral("K"),
                                         dir.filePath(QStringLiteral("Report/F"))};
    QDir().mkpath(context.TemplateDir);
    const QString path = context.TemplateDir + QStringLiteral("/receipt.rmf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::kReceiptTemplate);
    }
    QStringList messages;
    print::TemplateDesignerSetup setup;
    setup.services.cloudServer = server.url(QString());
    setup.uploadLimits = {5, 20};
    setup.message = [&](QWidget*, const QString& t) { messages << t; };
    setup.askReplace = [](QWidget*, const QString&) { return false; };
    const print::TemplateDesigner designer(std::move(setup));
    report::ReportEngine engine;
    engine.loadFromFile(path);

    QStringList menus;
    QStringList marketItems;
    bool saved = false;
    // Polls every 50 ms until a visible main window exists, then stops, so the checks and the save
    // run only once.
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<QMainWindow*>(w);
            if (!window || !window->isVisible())
                continue;
            timer.stop();
            // Only visible menus are recorded, so a hidden help menu counts as absent.
            for (QAction* a : window->menuBar()->actions()) {
                if (!a->isVisible())
                    continue;
                menus << a->text();
                if (a->text() == QStringLiteral("模板市场") && a->menu())
                    for (QAction* item : a->menu()->actions())
                        marketItems << item->text();
            }
            // An edit, so that there is something to save.
            auto* surface = dynamic_cast<report::designer::DesignerSurface*>(window);
            // Editing the Shop memo gives the designer a change, so Save has something to write.
            if (surface && surface->setObjectText(QStringLiteral("Shop"), QStringLiteral("Edited")))
                surface->refreshCaptionAndButtons();
            for (QAction* a : window->findChildren<QAction*>()) {
                // The Save action is found by its standard shortcut and triggered at most once.
                if (a->shortcut() == QKeySequence(QKeySequence::Save) && !saved) {
                    saved = true;
                    a->trigger();
                }
            }
            // Closing the window makes runDesigner return so the expectations below can run.
            window->close();
            return;
        }
    });
    timer.start();
    report::designer::runDesigner(engine, path, designer.hooks(context));

    EXPECT_TRUE(menus.contains(QStringLiteral("模板市场"))) << menus.join(',').toStdString();
    EXPECT_EQ(menus.filter(QStringLiteral("Help"), Qt::CaseInsensitive), QStringList());
    EXPECT_EQ(menus.filter(QStringLiteral("帮助")), QStringList());
    EXPECT_EQ(marketItems, QStringList{QStringLiteral("选择模板")});
    ASSERT_TRUE(saved);
    ASSERT_EQ(server.requests().size(), 1u);
    // The upload must be a POST to update.php under /rm, with the key, file id and file name in
    // the query.
    EXPECT_TRUE(server.requests()[0].startsWith(
        "POST /rm/update.php?user_key=K&file_id=F&file_name=receipt.rmf "));
    EXPECT_EQ(messages, QStringList{QStringLiteral("ok")});
    // Reloading the file from disk shows that the edit was saved locally as well as uploaded.
    EXPECT_EQ(report::ReportTemplate::loadFile(path).findObject(QStringLiteral("Shop"))->text,
              QStringLiteral("Edited"));
}
