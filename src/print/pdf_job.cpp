/*
 * Sends an already rendered PDF to a CUPS queue as one job through libcups, with a single deadline
 * covering the connection, the destination lookup, the job creation and the data transfer. The
 * unique_ptr deleters close the connection and free the destination on every return. Each failure
 * fills PdfJob::error and leaves jobId at 0; only a finished document sets jobId.
 */
#include "print/pdf_job.h"

#include <cups/cups.h>

#include <chrono>
#include <memory>

namespace posshell::print {
namespace {

using Clock = std::chrono::steady_clock;

// libcups asks this whenever a read or write has waited a full period: keep waiting only while
// the call's overall time is not used up.
int keepWaiting(http_t*, void* data)
{
    // Returning 0 ends the wait, and the read or write in progress fails.
    return Clock::now() < *static_cast<Clock::time_point*>(data) ? 1 : 0;
}

struct HttpCloser {
    void operator()(http_t* h) const { httpClose(h); }
};

struct DestFree {
    // cupsGetNamedDest returns a single destination, hence the count of 1.
    void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};

QString lastError(const QString& what)
{
    // Appends libcups's text for the last failure on this thread.
    return what + QStringLiteral(": ") + QString::fromUtf8(cupsLastErrorString());
}

} // namespace

PdfJob sendPdfJob(const QString& printer, const QString& title, const QByteArray& pdf,
                  int timeoutMs)
{
    PdfJob out;
    // One deadline for every step below, checked by keepWaiting.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_ptr<http_t, HttpCloser> http(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr));
    if (!http) {
        out.error = QStringLiteral("the print server cannot be reached: ") +
                    QString::fromUtf8(cupsServer());
        return out;
    }
    // keepWaiting is asked after every quarter second of silence, so the deadline is overrun by at
    // most about that much.
    httpSetTimeout(http.get(), 0.25, keepWaiting, &deadline);
    const QByteArray wanted = printer.toUtf8();
    std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http.get(), wanted.isEmpty() ? nullptr : wanted.constData(), nullptr));
    if (!dest) {
        out.error = printer.isEmpty()
                        ? QStringLiteral("no printer is set up")
                        : QStringLiteral("printer \"%1\" is not available").arg(printer);
        return out;
    }
    out.printer = QString::fromUtf8(dest->name);
    const QByteArray name = title.toUtf8();
    // A job id of 0 or less means the server created no job.
    const int job = cupsCreateJob(http.get(), dest->name, name.constData(), 0, nullptr);
    if (job <= 0) {
        out.error = lastError(QStringLiteral("printing on \"%1\" failed").arg(out.printer));
        return out;
    }
    // The final 1 marks this as the job's last document.
    bool sent = cupsStartDocument(http.get(), dest->name, job, name.constData(), CUPS_FORMAT_PDF,
                                  1) == HTTP_STATUS_CONTINUE;
    if (sent)
        sent = cupsWriteRequestData(http.get(), pdf.constData(), static_cast<size_t>(pdf.size())) ==
               HTTP_STATUS_CONTINUE;
    if (!sent) {
        out.error = lastError(QStringLiteral("printing on \"%1\" failed").arg(out.printer));
        // A job that was created but not filled is cancelled rather than left on the queue.
        cupsCancelJob2(http.get(), dest->name, job, 0);
        return out;
    }
    // Any status above IPP_STATUS_OK_EVENTS_COMPLETE is outside the successful range.
    if (cupsFinishDocument(http.get(), dest->name) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        out.error = lastError(QStringLiteral("printing on \"%1\" failed").arg(out.printer));
        return out;
    }
    out.jobId = job;
    return out;
}

} // namespace posshell::print
