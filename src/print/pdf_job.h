#pragma once
// A stored PDF document sent to a CUPS queue as one job, unchanged: what a reprint does. Every
// exchange with the server is bounded in time, so a server that is down or wedged costs at
// most the time-out. Any thread; no window.

#include <QByteArray>
#include <QString>

namespace posshell::print {

struct PdfJob {
    QString printer; // the queue used: the one asked for, else the default destination
    int jobId = 0;   // > 0 once CUPS accepted the whole document
    QString error;   // why not, when jobId is 0
};

// Sends pdf titled title to printer (empty: the default destination of the server libcups
// names: $CUPS_SERVER, client.conf, the local socket).
PdfJob sendPdfJob(const QString& printer, const QString& title, const QByteArray& pdf,
                  int timeoutMs = 30000);

} // namespace posshell::print
