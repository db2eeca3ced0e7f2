#pragma once
// Refuses, before anything is fetched, every sub-frame and embedded-object load of an origin
// that is not trusted. With the browser's same-origin rule off, any frame could reach the top
// page and speak for it, so only trusted documents may be loaded into the page at all.

#include "app/trusted_origins.h"

#include <QWebEngineUrlRequestInterceptor>

namespace posshell::app {

class FrameGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    FrameGuard(const TrustedOrigins& origins, QObject* parent = nullptr);

    // Called by the browser on the main thread for every request of the page.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const TrustedOrigins& origins_;
};

} // namespace posshell::app
