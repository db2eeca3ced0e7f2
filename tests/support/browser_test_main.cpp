// One QApplication for the process, set up as the shell sets up its own: Qt WebEngine can start
// only once per process, and the market window's scheme must be known before it does.
#include "print/moban.h"

#include <QApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-web-security");
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    posshell::print::registerMarketScheme();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
