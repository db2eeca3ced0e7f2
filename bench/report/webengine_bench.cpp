// The reference: Qt WebEngine loading the same receipt as HTML and printing it with
// printToPdf on an 80 mm page. Prints milliseconds per receipt (mean of the runs after the
// first, which also starts the browser) and peak memory of this process and its children.
#include "receipt_data.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPageLayout>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <sys/resource.h>

#include <cstdio>

// Arguments are rows, runs and page height in millimetres. The PDF page height is fixed up front
// rather than fitted to the content.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // The page is 1100 mm tall unless the third argument says otherwise.
    const double heightMm = argc > 3 ? std::atof(argv[3]) : 1100;
    QTemporaryDir dir;
    const QString html = benchreport::receiptHtml(rows);
    const QPageLayout layout(QPageSize(QSizeF(80, heightMm), QPageSize::Millimeter),
                             QPageLayout::Portrait, QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    double first = 0, total = 0;
    bool allOk = true;
    // One page object serves every run, so only run 0 pays for starting the browser. Its time goes
    // to first_ms, kept out of the mean.
    QWebEnginePage page;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        bool ok = false;
        // Printing starts only after the HTML has loaded. A failed load quits the loop with ok
        // still false.
        auto c1 = QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool loaded) {
            if (!loaded) {
                loop.quit();
                return;
            }
            page.printToPdf(dir.filePath(QStringLiteral("w%1.pdf").arg(run)), layout);
        });
        // Ends the run once the PDF is written and records whether printing succeeded.
        auto c2 = QObject::connect(&page, &QWebEnginePage::pdfPrintingFinished, &loop,
                                   [&](const QString&, bool success) {
                                       ok = success;
                                       loop.quit();
                                   });
        page.setHtml(html);
        // Blocks until one of the two handlers quits the loop. The measured time therefore covers
        // both load and print.
        loop.exec();
        // Without these, the next run's setHtml would also fire this run's lambdas, which refer to
        // a loop and flag that no longer exist.
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        allOk = allOk && ok;
        const double ms = t.nsecsElapsed() / 1e6;
        if (run == 0)
            first = ms;
        else
            total += ms;
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
    std::printf("webengine rows=%d runs=%d ok=%d first_ms=%.2f pdf_ms=%.2f peak_rss_mib=%.1f "
                "children_peak_rss_mib=%.1f\n",
                rows, runs, allOk ? 1 : 0, first, total / runs, self.ru_maxrss / 1024.0,
                children.ru_maxrss / 1024.0);
    // A non-zero exit code means at least one load or print failed.
    return allOk ? 0 : 1;
}
