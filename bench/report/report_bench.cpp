// posshell's engine on the benchmark receipt: bind + load + prepare, then PDF and PNG at 203 dpi.
// Prints one line of figures per stage (milliseconds per receipt, mean of the runs) and the
// process's peak memory.
#include "print/form_rm.h"
#include "receipt_data.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    // "pdf": bind, prepare and PDF only (for profiling that path alone); a fourth argument
    // keeps a copy of the PDF there.
    const bool pdfOnly = argc > 3 && std::strcmp(argv[3], "pdf") == 0;
    const QString keepPdf = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    QTemporaryDir dir;
    qputenv("POSSHELL_HOME", dir.path().toUtf8());
    const QString templatePath = dir.filePath(QStringLiteral("receipt.rmf"));
    {
        QFile f(templatePath);
        f.open(QIODevice::WriteOnly);
        f.write(benchreport::kReceiptTemplate);
    }
    const QString json = benchreport::receiptJson(rows);
    double prepareMs = 0, pdfMs = 0, pngMs = 0, paintMs = 0;
    double height = 0;
    for (int run = 0; run <= runs; ++run) { // run 0 warms fonts and caches, not counted
        QElapsedTimer t;
        t.start();
        posshell::print::TForm_RM form;
        form.JobID = QStringLiteral("bench");
        form.Create_userData(
            1, posshell::print::Trm_UserData{QString(), json, QStringLiteral("JSON")});
        form.RMReport1.loadFromFile(templatePath);
        form.RMReport1.prepare();
        const double a = t.nsecsElapsed() / 1e6;
        form.RMReport1.savePreparedPdf(dir.filePath(QStringLiteral("r.pdf")));
        const double b = t.nsecsElapsed() / 1e6;
        height = form.RMReport1.pages()[0].size.height();
        if (pdfOnly) {
            if (run > 0) {
                prepareMs += a;
                pdfMs += b - a;
            }
            continue;
        }
        {
            // zlib level 1: a receipt picture is mostly white, the default level costs far more
            // time than it saves bytes.
            QImageWriter png(dir.filePath(QStringLiteral("r.png")), "png");
            png.setQuality(85);
            png.write(form.RMReport1.renderImage(0, 203));
        }
        const double c = t.nsecsElapsed() / 1e6;
        QElapsedTimer p;
        p.start();
        (void)form.RMReport1.renderImage(0, 203);
        paintMs += run ? p.nsecsElapsed() / 1e6 : 0;
        if (run == 0)
            continue;
        prepareMs += a;
        pdfMs += b - a;
        pngMs += c - b;
    }
    if (!keepPdf.isEmpty()) {
        QFile::remove(keepPdf);
        QFile::copy(dir.filePath(QStringLiteral("r.pdf")), keepPdf);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "engine rows=%d runs=%d page_mm=80x%.0f bind_prepare_ms=%.2f pdf_ms=%.2f png203_ms=%.2f "
        "png203_paint_only_ms=%.2f total_pdf_ms=%.2f peak_rss_mib=%.1f\n",
        rows, runs, height, prepareMs / runs, pdfMs / runs, pngMs / runs, paintMs / runs,
        (prepareMs + pdfMs) / runs, ru.ru_maxrss / 1024.0);
    return 0;
}
