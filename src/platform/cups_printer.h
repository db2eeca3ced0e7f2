#pragma once
// What CUPS knows of a printer and of a job: a queue's state with its reasons (out of paper,
// cover open: what the printer's driver reported), and the end of a job the shell sent. Every
// exchange is bounded in time, as for the raw jobs (raw_printer.h).

#include <QString>
#include <QStringList>

#include <functional>

namespace posshell::platform {

struct PrinterState {
    bool found = false;  // the queue exists (for an empty name: there is a default queue)
    QString name;        // the queue's name (the default's when none was asked for)
    QString state;       // "idle", "processing" or "stopped"
    QStringList reasons; // printer-state-reasons without "none", e.g. "media-empty-error"
    QString message;     // printer-state-message, often the driver's last words
    int pendingJobs = 0; // jobs waiting or printing
    QString error;       // the server could not be asked (found is then false)
};

// The named queue, or the default one for an empty name. Returns within about timeoutMs.
PrinterState queryPrinter(const QString& name, int timeoutMs);

struct JobEnd {
    enum class Kind { Completed, Failed, TimedOut } kind = Kind::TimedOut;
    QString state;       // "completed", "aborted", "canceled", "stopped"...
    QStringList reasons; // the printer's reasons when the job ended, without "none"
    QString message;     // what the driver said last (job-printer-state-message)
};

// Waits until job jobId on printer is completed, or has stopped, been aborted or cancelled,
// or timeoutMs has passed; calls pump between looks so the caller's window stays alive.
JobEnd waitForJob(const QString& printer, int jobId, int timeoutMs,
                  const std::function<void()>& pump);

// A failed job in one line for the print status: its state and the printer's reasons without
// their severity suffix, e.g. "job 12 on receipt aborted: media-empty (Printer not ready...)".
QString describeFailedJob(const QString& printer, int jobId, const JobEnd& end);

} // namespace posshell::platform
