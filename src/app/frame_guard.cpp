#include "app/frame_guard.h"

#include <QDebug>

namespace posshell::app {

FrameGuard::FrameGuard(const TrustedOrigins& origins, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), origins_(origins)
{}

void FrameGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeObject)
        return;
    const QUrl url = info.requestUrl();
    if (origins_.isTrusted(url))
        return;
    info.block(true);
    if (url.host().isEmpty() && !url.isLocalFile()) {
        qWarning().noquote() << "frame not loaded:" << url.scheme()
                             << "documents have no origin that could be trusted";
        return;
    }
    qWarning().noquote() << "frame not loaded: origin" << TrustedOrigins::originText(url)
                         << "is not trusted; to trust it, add it to trusted_origins in section"
                         << platform::SettingsSection << "of pos.ini";
}

} // namespace posshell::app
