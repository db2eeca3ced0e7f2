/*
 * Sends raw bytes as one job to the CUPS default printer within a time limit. printRawToDefault
 * connects to the configured server and looks up the default destination. It reports NoPrinter or
 * Stopped before making any job, then creates the job, streams the bytes as CUPS_FORMAT_RAW and
 * finishes the document. A Deadline shared with libcups through httpSetTimeout lets the time limit
 * or the caller's cancel flag end any wait. Failures fill out.error with the step and the last
 * CUPS error text.
 */
#include "platform/raw_printer.h"

#include <cups/cups.h>

#include <chrono>

namespace posshell::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
    Clock::time_point at;
    const std::atomic<bool>* cancel = nullptr;
    // A null cancel means only the time limit counts; otherwise setting the flag ends the call at
    // the next check.
    bool passed() const { return Clock::now() >= at || (cancel && cancel->load()); }
};

// libcups asks this whenever a read or write has waited a full time-out period: keep waiting
// only while the call's overall time is not used up and nobody cancelled it.
int keepWaiting(http_t*, void* data)
{
    return static_cast<Deadline*>(data)->passed() ? 0 : 1;
}

QString lastError(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") +
           QString::fromUtf8(cupsLastErrorString());
}

struct HttpCloser {
    void operator()(http_t* h) const { httpClose(h); }
};

struct DestFree {
    void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};

} // namespace

RawPrintOutcome printRawToDefault(const QString& title, const QByteArray& bytes, int timeoutMs,
                                  const std::atomic<bool>* cancel)
{
    RawPrintOutcome out;
    Deadline deadline{Clock::now() + std::chrono::milliseconds(timeoutMs), cancel};
    std::unique_ptr<http_t, HttpCloser> http(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr));
    if (!http) {
        out.error = QStringLiteral("the print server cannot be reached: ") +
                    QString::fromUtf8(cupsServer());
        return out;
    }
    // Short periods so that the deadline is looked at often.
    httpSetTimeout(http.get(), 0.25, keepWaiting, &deadline);

    std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
    if (!dest) {
        const ipp_status_t status = cupsLastError();
        // A request cut off by the deadline leaves no status of its own: it is a failure too.
        const bool answered = !deadline.passed() && httpError(http.get()) == 0;
        // The lookup counts as answered only when the deadline has not passed and the connection
        // has no error. Then OK or NOT_FOUND with no destination means the server has no default
        // printer; any other case is reported as an error.
        if (answered && (status == IPP_STATUS_OK || status == IPP_STATUS_ERROR_NOT_FOUND)) {
            out.result = RawPrintResult::NoPrinter;
            return out;
        }
        out.error = lastError("default printer");
        return out;
    }
    out.printer = QString::fromUtf8(dest->name);
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    // The printer-state option holds the state number as text, so it is compared with
    // IPP_PSTATE_STOPPED formatted the same way.
    if ((state && QByteArray(state) == QByteArray::number(IPP_PSTATE_STOPPED)) ||
        (accepting && QByteArray(accepting) == "false")) {
        out.result = RawPrintResult::Stopped;
        return out;
    }

    const QByteArray name = title.toUtf8();
    const int job = cupsCreateJob(http.get(), dest->name, name.constData(), 0, nullptr);
    if (job <= 0) {
        out.error = lastError("create job");
        return out;
    }
    out.jobId = job;
    bool sent = cupsStartDocument(http.get(), dest->name, job, name.constData(), CUPS_FORMAT_RAW,
                                  1) == HTTP_STATUS_CONTINUE;
    if (sent)
        sent = cupsWriteRequestData(http.get(), bytes.constData(),
                                    static_cast<size_t>(bytes.size())) == HTTP_STATUS_CONTINUE;
    if (!sent) {
        out.error = lastError("send job");
        // The job already exists on the server, so it is cancelled rather than left queued without
        // its data.
        cupsCancelJob2(http.get(), dest->name, job, 0);
        return out;
    }
    // Statuses above the successful IPP range are errors; anything up to
    // IPP_STATUS_OK_EVENTS_COMPLETE counts as printed.
    if (cupsFinishDocument(http.get(), dest->name) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        out.error = lastError("finish job");
        return out;
    }
    out.result = RawPrintResult::Printed;
    return out;
}

} // namespace posshell::platform
