// Printing through the system's printers (CUPS) and the modal preview. These need a
// QApplication; everything else in the engine works without one.
#include "report/engine.h"

#include <QDebug>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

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

bool ReportEngine::print(const PrintSettings& settings)
{
    prepare();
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
