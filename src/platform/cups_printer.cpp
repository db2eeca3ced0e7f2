/*
 * Asks the CUPS server about queues and jobs over IPP. Each call opens its own connection to
 * cupsServer() and sets a deadline. An httpSetTimeout callback checks that deadline every 0.25 s,
 * so a blocked exchange gives up once the deadline has passed. queryPrinter resolves the default
 * destination when no name is given, then reads the printer's attributes. waitForJob polls the
 * job's attributes with growing pauses until an end state, a vanished job or the deadline.
 * describeFailedJob turns a JobEnd into one line.
 */
#include "platform/cups_printer.h"

#include <QDebug>

#include <QThread>

#include <cups/cups.h>

#include <chrono>
#include <memory>

namespace posshell::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Read by keepWaiting through a pointer; it must outlive the connection it was given to.
struct Deadline {
    Clock::time_point at;
};

// CUPS calls this when a wait times out: 1 keeps waiting, 0 abandons the exchange.
int keepWaiting(http_t*, void* data)
{
    return Clock::now() < static_cast<Deadline*>(data)->at ? 1 : 0;
}

// Deleters so the connection is closed and IPP messages freed on every return path.
struct HttpCloser {
    void operator()(http_t* h) const { httpClose(h); }
};
struct IppFree {
    void operator()(ipp_t* r) const { ippDelete(r); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppFree>;

Http connect(Deadline& deadline, int timeoutMs)
{
    // Blocking connection, limited to timeoutMs for the connect itself.
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           timeoutMs, nullptr));
    // The callback then runs every 0.25 s of silence, so the deadline also bounds every later
    // read.
    if (http)
        httpSetTimeout(http.get(), 0.25, keepWaiting, &deadline);
    return http;
}

QStringList keywords(ipp_t* response, const char* name)
{
    QStringList out;
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
    for (int i = 0; a && i < ippGetCount(a); ++i) {
        const QString k = QString::fromUtf8(ippGetString(a, i, nullptr));
        if (k != QLatin1String("none"))
            out << k;
    }
    return out;
}

QString text(ipp_t* response, const char* name)
{
    // IPP_TAG_ZERO matches any value type. Only the first value is taken, and a null QString is
    // returned when the attribute is absent.
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? QString::fromUtf8(ippGetString(a, 0, nullptr)) : QString();
}

QString printerUri(const QByteArray& name)
{
    char uri[HTTP_MAX_URI];
    // The queue name is percent-encoded into the path by HTTP_URI_CODING_ALL.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.constData());
    return QString::fromUtf8(uri);
}

QString printerStateName(int state)
{
    // A state outside the listed ones becomes "unknown".
    switch (state) {
    case IPP_PSTATE_IDLE:
        return QStringLiteral("idle");
    case IPP_PSTATE_PROCESSING:
        return QStringLiteral("processing");
    case IPP_PSTATE_STOPPED:
        return QStringLiteral("stopped");
    }
    return QStringLiteral("unknown");
}

QString jobStateName(int state)
{
    switch (state) {
    case IPP_JSTATE_PENDING:
        return QStringLiteral("pending");
    case IPP_JSTATE_HELD:
        return QStringLiteral("held");
    case IPP_JSTATE_PROCESSING:
        return QStringLiteral("processing");
    case IPP_JSTATE_STOPPED:
        return QStringLiteral("stopped");
    case IPP_JSTATE_CANCELED:
        return QStringLiteral("canceled");
    case IPP_JSTATE_ABORTED:
        return QStringLiteral("aborted");
    case IPP_JSTATE_COMPLETED:
        return QStringLiteral("completed");
    }
    return QStringLiteral("unknown");
}

Ipp getPrinterAttributes(http_t* http, const QByteArray& name)
{
    // Only the attributes queryPrinter reads are asked for.
    static const char* const wanted[] = {"printer-name", "printer-state", "printer-state-reasons",
                                         "printer-state-message", "queued-job-count"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(name).toUtf8().constData());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest takes ownership of request and returns null when the exchange fails.
    return Ipp(cupsDoRequest(http, request, "/"));
}

} // namespace

PrinterState queryPrinter(const QString& name, int timeoutMs)
{
    PrinterState out;
    Deadline deadline{Clock::now() + std::chrono::milliseconds(timeoutMs)};
    Http http = connect(deadline, timeoutMs);
    if (!http) {
        out.error = QStringLiteral("the print server cannot be reached: ") +
                    QString::fromUtf8(cupsServer());
        return out;
    }
    QByteArray queue = name.toUtf8();
    // An empty name means the default destination. The name resolved here is then queried like any
    // other.
    if (queue.isEmpty()) {
        cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
        if (!dest) {
            // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are successes. Without a default
            // destination, and when the status is a success or not-found, found stays false and
            // error stays empty.
            if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
                cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
                out.error = QString::fromUtf8(cupsLastErrorString());
            return out;
        }
        queue = dest->name;
        cupsFreeDests(1, dest);
    }
    out.name = QString::fromUtf8(queue);
    Ipp response = getPrinterAttributes(http.get(), queue);
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // A queue that does not exist yields found false and no error.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            out.error = QString::fromUtf8(cupsLastErrorString());
        return out;
    }
    out.found = true;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        out.state = printerStateName(ippGetInteger(a, 0));
    out.reasons = keywords(response.get(), "printer-state-reasons");
    out.message = text(response.get(), "printer-state-message");
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER))
        out.pendingJobs = ippGetInteger(a, 0);
    return out;
}

JobEnd waitForJob(const QString& printer, int jobId, int timeoutMs,
                  const std::function<void()>& pump)
{
    JobEnd out;
    Deadline deadline{Clock::now() + std::chrono::milliseconds(timeoutMs)};
    Http http = connect(deadline, timeoutMs);
    // A failed connection returns Kind::TimedOut, the default.
    if (!http)
        return out;
    static const char* const wanted[] = {"job-state", "job-state-reasons",
                                         "job-printer-state-message", "job-printer-state-reasons"};
    const QByteArray uri = printerUri(printer.toUtf8()).toUtf8();
    // The pause between looks goes 5, 10, 20, 40, 80 ms and then stays at 100 ms.
    int pause = 5;
    while (Clock::now() < deadline.at) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     uri.constData());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(wanted)), nullptr, wanted);
        Ipp response(cupsDoRequest(http.get(), request, "/"));
        // A server that keeps no job history (PreserveJobHistory No) forgets a job once it has
        // ended; it can tell no more than that.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            qInfo().noquote() << "job" << jobId << "on" << printer
                              << "is gone from the server: ended, its history not kept";
            out.kind = JobEnd::Kind::Completed;
            out.state = QStringLiteral("completed");
            return out;
        }
        // With no response or no job-state, state stays 0, below every end state, so the loop
        // looks again.
        int state = 0;
        if (response)
            if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
                state = ippGetInteger(a, 0);
        // In IPP job states, stopped, canceled, aborted and completed are numbered at or above
        // stopped; pending, held and processing are below it.
        if (state >= IPP_JSTATE_STOPPED) {
            out.state = jobStateName(state);
            out.reasons = keywords(response.get(), "job-printer-state-reasons");
            out.message = text(response.get(), "job-printer-state-message");
            out.kind =
                state == IPP_JSTATE_COMPLETED ? JobEnd::Kind::Completed : JobEnd::Kind::Failed;
            if (out.kind == JobEnd::Kind::Failed && out.reasons.isEmpty()) {
                // Older servers keep the reasons on the printer only.
                Ipp p = getPrinterAttributes(http.get(), printer.toUtf8());
                if (p)
                    out.reasons = keywords(p.get(), "printer-state-reasons");
            }
            return out;
        }
        // pump runs before each sleep, so the caller's window is served between looks.
        if (pump)
            pump();
        // Short looks first: a receipt is usually done within a few hundred milliseconds.
        QThread::msleep(pause);
        pause = std::min(pause * 2, 100);
    }
    // The deadline passed without an end state, so kind stays TimedOut.
    return out;
}

QString describeFailedJob(const QString& printer, int jobId, const JobEnd& end)
{
    if (end.kind == JobEnd::Kind::TimedOut)
        return QStringLiteral("job %1 on %2 has not ended in time").arg(jobId).arg(printer);
    QStringList reasons;
    // r is a copy, so stripping the suffix leaves end.reasons as it was. For example,
    // "media-empty-error" becomes "media-empty".
    for (QString r : end.reasons) {
        for (const char* suffix : {"-error", "-warning", "-report"})
            if (r.endsWith(QLatin1String(suffix)))
                r.chop(static_cast<int>(qstrlen(suffix)));
        reasons << r;
    }
    // arg(printer, end.state) fills %2 and %3 in one call.
    QString s = QStringLiteral("job %1 on %2 %3").arg(jobId).arg(printer, end.state);
    if (!reasons.isEmpty())
        s += QStringLiteral(": ") + reasons.join(QLatin1Char(','));
    if (!end.message.isEmpty())
        s += QStringLiteral(" (%1)").arg(end.message);
    return s;
}

} // namespace posshell::platform
