// Delivers 1 MB and 10 MB values with SendResultToPage into a real page and compares with one
// runJavaScript of the whole escaped value, measured in the same run.
#include "app/form1.h"
#include "app/webpage.h"
#include "bridge/textops.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace posshell;

namespace {

// Waits until every script handed over so far has run: scripts run in order.
void drain(app::TForm1& form)
{
    // The script "0" is queued behind every earlier one, so its callback firing means they have
    // all run. Events are pumped in 5 ms slices until then, because the callback is delivered
    // through the event loop.
    bool done = false;
    form.browserPage()->runJavaScript(QStringLiteral("0"), QWebEngineScript::MainWorld,
                                      [&](const QVariant&) { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Takes the upper middle element after sorting: with the five runs gathered here, index 2 of
    // 0..4 is the median.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    // The page, ini files, cache and cookies all live in one temporary directory that is removed
    // when dir goes out of scope.
    QTemporaryDir dir;
    QFile page(dir.filePath(QStringLiteral("index.html")));
    page.open(QIODevice::WriteOnly);
    page.write("<html><body>bench</body></html>");
    page.close();

    app::Config c;
    c.programFolder = c.userFolder = dir.path();
    c.posIniPath = dir.filePath(QStringLiteral("pos.ini"));
    c.qvIniPath = dir.filePath(QStringLiteral("qv.ini"));
    c.cachePath = dir.filePath(QStringLiteral("cache"));
    c.cookiePath = dir.filePath(QStringLiteral("cookies"));
    c.pageAddress = QUrl::fromLocalFile(page.fileName()).toString();
    QWebEngineProfile profile;
    app::TForm1 form(c, &profile);
    form.show();
    form.loadPage();
    // Timing starts only once the script frame exists and is showing the bench page, so no timed
    // script is run by another document.
    while (!form.hasScriptFrame() || form.scriptFrameUrl() != c.pageAddress)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    drain(form);

    // A value with the characters that need escaping, and Chinese text.
    const QString unit = QStringLiteral("收银\"台\\01\r\n商品,12.50;");
    for (int mb : {1, 10}) {
        // Worked size for 1 MB: 1048576 / 2 = 524288 units. The 18-unit string is repeated 524288
        // / 18 + 1 = 29128 times (524304 units) and then cut to exactly 524288.
        const qsizetype units = qsizetype(mb) * 1024 * 1024 / 2; // UTF-16: 2 bytes per unit
        QString value = unit.repeated(units / unit.size() + 1).left(units);
        std::vector<double> ours, ref;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            form.sendResultToPage(QStringLiteral("window.len=[val].length;"),
                                  QStringLiteral("[val]"), value, QStringLiteral("v"));
            drain(form);
            ours.push_back(t.nsecsElapsed() / 1e6);

            // The reference escapes the whole value here and hands over one script, so the ratio
            // sets sendResultToPage against a single runJavaScript of the same text.
            t.restart();
            form.runPageScript(QStringLiteral("var r=\"") + bridge::escapeForScript(value) +
                               QStringLiteral("\";window.len=r.length;"));
            drain(form);
            ref.push_back(t.nsecsElapsed() / 1e6);
        }
        double o = median(ours), r = median(ref);
        std::printf("delivery %2d MB: SendResultToPage %8.1f ms (%6.1f MB/s) | one runJavaScript "
                    "%8.1f ms (%6.1f MB/s) | ratio %.2fx (goal <= 1.5x)\n",
                    mb, o, mb * 1000.0 / o, r, mb * 1000.0 / r, o / r);
    }
    return 0;
}
