// The designer's interface in the user's language: run under LANG=zh_CN.UTF-8 (see
// CMakeLists.txt), it is Chinese; under an English locale it is English.
#include "report/designer/designer_window.h"

#include "platform/translations.h"
#include "report/engine.h"

#include <QAction>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace posshell::report;
using namespace posshell::report::designer;

namespace {

// Returns the top-level menu texts in menu-bar order, mnemonic ampersands included, so they
// compare exactly as defined.
QStringList menuTitles(DesignerWindow& w)
{
    QStringList titles;
    for (QAction* a : w.menuBar()->actions())
        titles << a->text();
    return titles;
}

TEST(DesignerLanguage, ChineseUnderAChineseLocaleEnglishOtherwise)
{
    QTemporaryDir dir;
    // User-scope INI settings go to the temporary directory, so the windows below do not read or
    // write the real user settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    // Stops at once, showing the actual locale name, unless the system locale is Chinese, since
    // every Chinese expectation below depends on it.
    ASSERT_EQ(QLocale::system().language(), QLocale::Chinese)
        << "run with LANG=zh_CN.UTF-8: " << QLocale::system().name().toStdString();
    ReportEngine engine;
    {
        // Translations for the system locale are installed before the window whose texts are
        // checked is constructed.
        ASSERT_TRUE(posshell::platform::installTranslations());
        DesignerWindow w(engine, DesignerHooks{});
        // Only the first five titles are compared, so menus added after Help leave the test
        // passing.
        EXPECT_EQ(menuTitles(w).mid(0, 5),
                  (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("编辑(&E)"),
                               QStringLiteral("插入(&I)"), QStringLiteral("视图(&V)"),
                               QStringLiteral("帮助(&H)")}));
        // Actions are found by object name, which stays the same in every language.
        EXPECT_EQ(w.findChild<QAction*>(QStringLiteral("toolUndo"))->text(),
                  QStringLiteral("撤销"));
        EXPECT_EQ(w.findChild<QAction*>(QStringLiteral("actionPreview"))->text(),
                  QStringLiteral("预览(&P)"));
    }
    {
        // The call is expected to return false for English, yet the window built next must show
        // English text, so the Chinese translation installed above must no longer apply.
        EXPECT_FALSE(posshell::platform::installTranslations(QLocale(QLocale::English)));
        DesignerWindow w(engine, DesignerHooks{});
        EXPECT_EQ(menuTitles(w).value(0), QStringLiteral("&File"));
        EXPECT_EQ(w.findChild<QAction*>(QStringLiteral("toolUndo"))->text(),
                  QStringLiteral("Undo"));
    }
}

} // namespace
