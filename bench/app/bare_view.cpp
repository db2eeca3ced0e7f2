// The reference for start-up: a bare QWebEngineView loading the same page.
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineView>

#include <cstdio>

namespace {

// The same steps as the shell's start-up timeline (posshell.startup at debug level), counted
// from main: with BARE_VIEW_TIMELINE set, on standard error.
QElapsedTimer sinceMain;

void step(const char* what)
{
    if (qEnvironmentVariableIsSet("BARE_VIEW_TIMELINE"))
        std::fprintf(stderr, "bare view: %8.1f ms after main  %s\n", sinceMain.nsecsElapsed() / 1e6,
                     what);
}

} // namespace

int main(int argc, char** argv)
{
    sinceMain.start();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    step("application made");
    if (argc < 2)
        return 2;
    QWebEngineView view;
    step("view and browser profile made");
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
        step("first page loaded");
        std::fprintf(stderr, "page load finished: %s\n", ok ? "ok" : "failed");
    });
    view.resize(517, 439);
    view.show();
    step("view shown");
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    step("page load started");
    return app.exec();
}
