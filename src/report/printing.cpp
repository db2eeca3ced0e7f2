// Printing through the system's printers (CUPS) and the modal preview. These need a
// QApplication; everything else in the engine works without one.
#include "report/engine.h"

#include <QDebug>
#include <QTemporaryFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <memory>

namespace posshell::report {

namespace {

void setPrinterPage(QPrinter& printer, const PreparedPage& page)
{
    printer.setPageSize(
        QPageSize(page.size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Paints every prepared page; false when the printer refused a page.
bool paintAll(const ReportEngine& engine, QPrinter& printer, QPainter& p)
{
    const auto& pages = engine.pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            setPrinterPage(printer, pages[i]);
            if (!printer.newPage())
                return false;
        }
        engine.paintPage(p, static_cast<int>(i), printer.resolution(), printer.resolution());
    }
    return true;
}

} // namespace

namespace {

// Without the print dialog the pages go to CUPS as one PDF job, the format Qt's own printing
// sends as well; asking CUPS once for the queue keeps a receipt's print in milliseconds.
void printDirect(const ReportEngine& engine, const PrintSettings& settings)
{
    const QByteArray wanted = settings.printerName.toUtf8();
    std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> dest(
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, wanted.isEmpty() ? nullptr : wanted.constData(),
                         nullptr),
        [](cups_dest_t* d) { cupsFreeDests(1, d); });
    if (!dest) {
        if (wanted.isEmpty())
            throw ReportError(QStringLiteral("no printer is set up"));
        throw ReportError(
            QStringLiteral("printer \"%1\" is not available").arg(settings.printerName));
    }
    const QString name = QString::fromUtf8(dest->name);
    QTemporaryFile pdf;
    if (!pdf.open())
        throw ReportError(QStringLiteral("cannot print on \"%1\": no temporary file").arg(name));
    pdf.close();
    engine.savePreparedPdf(pdf.fileName());
    const int job =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, QFile::encodeName(pdf.fileName()).constData(),
                       settings.documentName.toUtf8().constData(), 0, nullptr);
    if (job <= 0)
        throw ReportError(QStringLiteral("printing on \"%1\" failed: %2")
                              .arg(name, QString::fromUtf8(cupsLastErrorString())));
    qInfo().noquote() << "report: printed" << engine.pages().size() << "page(s) on" << name
                      << "as job" << job;
    if (settings.printed && pdf.open())
        settings.printed->push_back({name, job, pdf.readAll()});
}

} // namespace

bool ReportEngine::print(const PrintSettings& settings)
{
    prepare();
    if (!settings.showPrintDialog) {
        printDirect(*this, settings);
        return true;
    }
    QPrinter printer(QPrinter::HighResolution);
    QString name = settings.printerName;
    if (name.isEmpty())
        name = QPrinterInfo::defaultPrinterName();
    if (name.isEmpty())
        throw ReportError(QStringLiteral("no printer is set up"));
    if (QPrinterInfo::printerInfo(name).isNull())
        throw ReportError(QStringLiteral("printer \"%1\" is not available").arg(name));
    printer.setPrinterName(name);
    printer.setDocName(settings.documentName);
    printer.setFullPage(true);
    setPrinterPage(printer, pages_.front());
    if (settings.showPrintDialog) {
        QPrintDialog dialog(&printer);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    if (!printer.isValid())
        throw ReportError(
            QStringLiteral("printer \"%1\" is not available").arg(printer.printerName()));
    QPainter p;
    if (!p.begin(&printer))
        throw ReportError(QStringLiteral("cannot print on \"%1\"").arg(printer.printerName()));
    const bool ok = paintAll(*this, printer, p);
    const bool ended = p.end();
    if (!ok || !ended || printer.printerState() == QPrinter::Error)
        throw ReportError(QStringLiteral("printing on \"%1\" failed").arg(printer.printerName()));
    qInfo().noquote() << "report: printed" << pages_.size() << "page(s) on"
                      << printer.printerName();
    if (settings.printed) {
        // Qt's print path keeps its job to itself: the prepared pages stand for it.
        QByteArray document;
        QTemporaryFile pdf;
        try {
            if (pdf.open()) {
                pdf.close();
                savePreparedPdf(pdf.fileName());
                if (pdf.open())
                    document = pdf.readAll();
            }
        } catch (const ReportError& e) {
            // Printed all the same; only the record lacks the document.
            qWarning().noquote() << "report: no copy of the printed document:" << e.what();
        }
        settings.printed->push_back({printer.printerName(), 0, document});
    }
    return true;
}

void ReportEngine::showPreview(const QString& title)
{
    prepare();
    QPrinter printer(QPrinter::HighResolution);
    if (QPrinterInfo::defaultPrinterName().isEmpty())
        printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setFullPage(true);
    setPrinterPage(printer, pages_.front());
    QPrintPreviewDialog dialog(&printer);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter* target) {
                         setPrinterPage(*target, pages_.front());
                         QPainter p(target);
                         paintAll(*this, *target, p);
                     });
    dialog.exec();
}

} // namespace posshell::report
