// Printing through the system's printers (CUPS) and the modal preview. These need a
// QApplication; everything else in the engine works without one.
#include "report/engine.h"

#include "platform/cups_printer.h"

#include <QDebug>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>
#include <cups/raster.h>

#include <cmath>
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

// Receipt printers of posshell's own ESC/POS driver print 203 dpi raster; their PPDs' model
// names start with this.
const char* const EscposModel = "posshell ESC/POS";
constexpr int EscposDpi = 203;

struct DestFree {
    void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

bool isEscposQueue(const cups_dest_t* dest)
{
    const char* model = cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
    return model && qstrncmp(model, EscposModel, qstrlen(EscposModel)) == 0;
}

// The pages as the CUPS raster stream of an ESC/POS queue: each page rendered by the engine
// at the printer's resolution in 8-bit grey, the very image the preview and the JPEG export
// draw, so the filter's one threshold gives the dots the page shows.
QByteArray rasterPages(const ReportEngine& engine)
{
    QByteArray out;
    auto write = [](void* ctx, unsigned char* data, size_t size) -> ssize_t {
        static_cast<QByteArray*>(ctx)->append(reinterpret_cast<const char*>(data),
                                              static_cast<qsizetype>(size));
        return static_cast<ssize_t>(size);
    };
    cups_raster_t* raster = cupsRasterOpenIO(write, &out, CUPS_RASTER_WRITE_COMPRESSED);
    for (size_t i = 0; i < engine.pages().size(); ++i) {
        const QImage image = engine.renderImage(static_cast<int>(i), EscposDpi)
                                 .convertToFormat(QImage::Format_Grayscale8);
        cups_page_header2_t h{};
        qstrncpy(h.MediaClass, "PwgRaster", sizeof h.MediaClass);
        h.HWResolution[0] = h.HWResolution[1] = EscposDpi;
        h.PageSize[0] = static_cast<unsigned>(std::lround(image.width() * 72.0 / EscposDpi));
        h.PageSize[1] = static_cast<unsigned>(std::lround(image.height() * 72.0 / EscposDpi));
        h.cupsPageSize[0] = static_cast<float>(image.width() * 72.0 / EscposDpi);
        h.cupsPageSize[1] = static_cast<float>(image.height() * 72.0 / EscposDpi);
        h.ImagingBoundingBox[2] = h.PageSize[0];
        h.ImagingBoundingBox[3] = h.PageSize[1];
        h.NumCopies = 1;
        h.cupsWidth = static_cast<unsigned>(image.width());
        h.cupsHeight = static_cast<unsigned>(image.height());
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 8;
        h.cupsBytesPerLine = h.cupsWidth;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_W;
        h.cupsNumColors = 1;
        if (!cupsRasterWriteHeader2(raster, &h))
            break;
        for (int y = 0; y < image.height(); ++y)
            cupsRasterWritePixels(raster, const_cast<unsigned char*>(image.constScanLine(y)),
                                  h.cupsBytesPerLine);
    }
    cupsRasterClose(raster);
    return out;
}

// "12.5" or "58": a size in millimetres as CUPS' custom media names write it.
QByteArray millimetres(double mm)
{
    return QByteArray::number(std::round(mm * 100) / 100, 'g', 8);
}

// The media naming the page's own size on this queue: one of its sizes when it has one that
// size, a custom size when it takes them (a roll), or nothing (a sheet printer without that
// size: the page then prints at 100% on the queue's paper, as a custom size it cannot take
// would make cups-filters produce an empty page).
QByteArray mediaFor(cups_dest_t* dest, const QSizeF& mm)
{
    const int w = static_cast<int>(std::lround(mm.width() * 100));
    const int h = static_cast<int>(std::lround(mm.height() * 100));
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (!info)
        return {};
    QByteArray media;
    ipp_attribute_t* supported = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "media");
    // Only a standard size counts as a named one (libcups makes up names for the others, in a
    // buffer the next look-up overwrites).
    const pwg_media_t* standard = pwgMediaForSize(w, h);
    const bool named = standard && qstrncmp(standard->pwg, "custom_", 7) != 0;
    const int namedW = named ? standard->width : 0, namedH = named ? standard->length : 0;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    for (int i = 0; supported && i < ippGetCount(supported); ++i) {
        const char* value = ippGetString(supported, i, nullptr);
        const pwg_media_t* m = value ? pwgMediaForPWG(value) : nullptr;
        if (!m)
            continue;
        if (qstrncmp(value, "custom_min_", 11) == 0) {
            minW = m->width;
            minH = m->length;
        } else if (qstrncmp(value, "custom_max_", 11) == 0) {
            maxW = m->width;
            maxH = m->length;
        } else if (named && media.isEmpty() && m->width == namedW && m->length == namedH) {
            media = value;
        }
    }
    cupsFreeDestInfo(info);
    // The range's ends come from PPD points and may be a hundredth of a millimetre short.
    const int slack = 50;
    if (media.isEmpty() && maxW > 0 && w >= minW - slack && w <= maxW + slack &&
        h >= minH - slack && h <= maxH + slack)
        media = "Custom." + millimetres(mm.width()) + "x" + millimetres(mm.height()) + "mm";
    return media;
}

int submit(const cups_dest_t* dest, const QString& title, const char* format,
           const QByteArray& data, int numOptions, cups_option_t* options)
{
    const QByteArray name = title.toUtf8();
    const int job =
        cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, name.constData(), numOptions, options);
    if (job <= 0)
        return 0;
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, job, name.constData(), format,
                                  1) == HTTP_STATUS_CONTINUE;
    if (sent)
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.constData(),
                                    static_cast<size_t>(data.size())) == HTTP_STATUS_CONTINUE;
    if (!sent) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, job, 0);
        return 0;
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return 0;
    return job;
}

// Without the print dialog the pages go to CUPS as one job: PDF, the format Qt's own printing
// sends as well, or raster for an ESC/POS queue. A PDF job carries the first page's size as
// its media where the queue has it (mediaFor), upright, at 100%: left to itself CUPS turns a
// receipt that is wider than long to fit the queue's paper and shrinks it. Asking CUPS once for the
// queue keeps a receipt's print in milliseconds.
void printDirect(const ReportEngine& engine, const PrintSettings& settings)
{
    const QByteArray wanted = settings.printerName.toUtf8();
    Dest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, wanted.isEmpty() ? nullptr : wanted.constData(),
                               nullptr));
    if (!dest) {
        if (wanted.isEmpty())
            throw ReportError(QStringLiteral("no printer is set up"));
        throw ReportError(
            QStringLiteral("printer \"%1\" is not available").arg(settings.printerName));
    }
    const QString name = QString::fromUtf8(dest->name);
    int job = 0;
    // What the journal keeps: the PDF the queue received, or for an ESC/POS queue (which gets
    // raster) the same pages as PDF, which that queue prints again through pdftoraster.
    QByteArray document;
    auto pdfOf = [&engine] { return engine.preparedPdf(); };
    if (isEscposQueue(dest.get())) {
        job = submit(dest.get(), settings.documentName, "application/vnd.cups-raster",
                     rasterPages(engine), 0, nullptr);
        if (settings.printed)
            document = pdfOf();
    } else {
        document = pdfOf();
        cups_option_t* options = nullptr;
        int n = 0;
        const QByteArray media = mediaFor(dest.get(), engine.pages().front().size);
        if (!media.isEmpty())
            n = cupsAddOption("media", media.constData(), n, &options);
        n = cupsAddOption("orientation-requested", "3", n, &options);
        n = cupsAddOption("print-scaling", "none", n, &options);
        n = cupsAddOption("fit-to-page", "false", n, &options);
        n = cupsAddOption("pdfAutoRotate", "false", n, &options);
        job = submit(dest.get(), settings.documentName, CUPS_FORMAT_PDF, document, n, options);
        cupsFreeOptions(n, options);
    }
    if (job <= 0)
        throw ReportError(QStringLiteral("printing on \"%1\" failed: %2")
                              .arg(name, QString::fromUtf8(cupsLastErrorString())));
    qInfo().noquote() << "report: printed" << engine.pages().size() << "page(s) on" << name
                      << "as job" << job;
    if (settings.printed)
        settings.printed->push_back({name, job, document});
    if (settings.jobTimeoutMs <= 0)
        return;
    const platform::JobEnd end =
        platform::waitForJob(name, job, settings.jobTimeoutMs, settings.whileWaiting);
    if (end.kind != platform::JobEnd::Kind::Completed)
        throw ReportError(platform::describeFailedJob(name, job, end));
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
        try {
            document = preparedPdf();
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
