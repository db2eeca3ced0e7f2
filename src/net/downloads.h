#pragma once
// "下载": one URL to a file, the page's progress function called while the body arrives, then
// its end template with "[file]" and "[code]". Downloads that the browser starts itself are
// reported to the page's qv_down.

#include "net/http_client.h"
#include "net/net_window.h"

#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "platform/windows_paths.h"

#include <functional>

namespace posshell::net {

// The qv_down call for one report: {end_time:"...",ReceivedBytes:n,id:n,FullPath:"...",Url:"..."}
// with every backslash turned into a slash, each text a script literal. A running download
// reports an empty end time.
QString qvDownScript(const BrowserDownload& download);

// The download client and the progress function name. Main thread.
class Downloads {
public:
    // limits: read at each download (a body that stops arriving for the stall time fails, and
    // so does one still arriving after the total time). drives: how the page's Windows paths
    // map to this system's files.
    Downloads(bridge::Page& page, std::function<DownloadClient::Limits()> limits,
              platform::DriveTable drives)
        : page_(page), limits_(std::move(limits)), drives_(std::move(drives))
    {}

    // "下载". Throws bridge::MemberTypeError for a member that is not a string.
    void download(const bridge::JsonCommand& command);

    // A browser download changed: tells the page.
    void report(const BrowserDownload& download) { page_.runPageScript(qvDownScript(download)); }

    const QString& progressFunction() const { return progressFunction_; }
    // Ends a download in progress (and refuses later ones): the shell is quitting.
    void cancel() { client_.cancel(); }

private:
    // The one place a path from the page becomes a path on this system. Throws
    // platform::PathError for a path with no meaning here.
    QString localPath(const QString& pagePath) const { return drives_.map(pagePath); }

    bridge::Page& page_;
    std::function<DownloadClient::Limits()> limits_;
    platform::DriveTable drives_;
    DownloadClient client_;
    QString progressFunction_;
    bool busy_ = false;
};

} // namespace posshell::net
