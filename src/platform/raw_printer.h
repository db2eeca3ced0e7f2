#pragma once
// Raw bytes to the system's default printer through CUPS, the stand-in for the Windows
// spooler's raw documents. Every CUPS exchange is bounded in time, so a server that is down or
// wedged costs at most the given time-out.

#include <QByteArray>
#include <QString>

#include <atomic>

namespace posshell::platform {

enum class RawPrintResult {
    Printed,   // the job was accepted with all its bytes
    NoPrinter, // there is no default destination
    Stopped,   // the default queue is stopped or refuses jobs: nothing was queued
    Failed     // the server could not be reached, refused or did not answer in time
};

struct RawPrintOutcome {
    RawPrintResult result = RawPrintResult::Failed;
    QString printer; // the default destination's name when one was found
    int jobId = 0;
    QString error;
};

// Sends bytes as one raw job titled title (application/vnd.cups-raw) to the default
// destination of the CUPS server that libcups names ($CUPS_SERVER, client.conf, the local
// socket). A stopped queue gets no job, so that it cannot open anything hours later when it
// is started again. Returns within about timeoutMs, or within a quarter second of *cancel
// becoming true (a failure). Any thread.
RawPrintOutcome printRawToDefault(const QString& title, const QByteArray& bytes, int timeoutMs,
                                  const std::atomic<bool>* cancel = nullptr);

} // namespace posshell::platform
