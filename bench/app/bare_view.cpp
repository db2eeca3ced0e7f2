// The reference for start-up: a bare QWebEngineView loading the same page.
#include <QApplication>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
        std::fprintf(stderr, "page load finished: %s\n", ok ? "ok" : "failed");
    });
    view.resize(517, 439);
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
