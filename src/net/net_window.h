#pragma once
// What the local servers and downloads need of the main window and its browser.

#include "bridge/host.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

namespace posshell::net {

// One state change of a download the browser started.
struct BrowserDownload {
    quint32 id = 0;    // the browser's identifier, the same for every report of one download
    QDateTime endTime; // when it finished, failed or was cancelled; null while running
    qint64 receivedBytes = 0;
    QString fullPath; // the file it is written to
    QUrl url;
};

// Implemented by the application over TForm1 and its browser profile; tests implement it with a
// recorder. Boxes and their caption come from the host.
class NetWindow : public bridge::Host {
public:
    // Every download the browser starts is let through after the user picks the place in the
    // save-as dialog (the browser's suggested name proposed); report is called on the main
    // thread for each of its state changes. An empty report stops the watching.
    virtual void watchDownloads(std::function<void(const BrowserDownload&)> report) = 0;
};

} // namespace posshell::net
