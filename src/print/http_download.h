#pragma once
// How templates are fetched (the update window and the market): the shell's HTTP client
// (platform/http_client.h) with the template servers' limits. The body goes to a temporary file
// beside the target, which replaces the target only once the whole answer arrived with a success
// status, within the size cap and with the digest asked for. A cut download, an error page, a
// redirect or a full disk leave the previous file as it was.

#include <QString>

namespace posshell::print {

struct DownloadLimits {
    long connectSeconds = 15; // to establish the connection
    long stallSeconds = 30;   // no byte at all for this long ends the download
    long totalSeconds = 600;  // the whole transfer
    // No template is this large; a body that is (a runaway or hostile server) fails before it
    // fills the disk.
    qint64 maxBytes = 64 * 1024 * 1024;
};

struct DownloadResult {
    bool ok = false;
    QString error;          // for the log; never holds the address's query
    bool cancelled = false; // the window was closed or the shell is quitting
};

} // namespace posshell::print
