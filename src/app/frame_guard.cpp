/*
 * Judges each sub-frame and embedded-object request before it is fetched. A trusted target loads
 * only while the top document is trusted and, with the same-origin rule off, only when its
 * requester is not of an untrusted origin. With the rule off an untrusted target never loads.
 * Every refusal is logged with its reason.
 */
#include "app/frame_guard.h"

#include <QDebug>

namespace posshell::app {

FrameGuard::FrameGuard(const TrustedOrigins& origins, bool sameOriginRuleOff,
                       std::function<bool()> topTrusted, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), origins_(origins),
      sameOriginRuleOff_(sameOriginRuleOff), topTrusted_(std::move(topTrusted))
{}

void FrameGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const auto type = info.resourceType();
    // Top-level navigations, scripts, images and all other resource types pass untouched here.
    if (type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeObject)
        return;
    const QUrl url = info.requestUrl();
    if (origins_.isTrusted(url)) {
        // With the rule off every frame that exists is trusted unless the top is not: a request
        // from a document of an untrusted origin means a foreign top, even before its report
        // has arrived.
        const QUrl initiator = info.initiator();
        // An initiator without a host, such as a file: or opaque document, never counts as
        // foreign, so the outcome then rests on topTrusted_ alone.
        const bool foreignInitiator =
            sameOriginRuleOff_ && !initiator.host().isEmpty() && !origins_.isTrusted(initiator);
        if (topTrusted_() && !foreignInitiator)
            return;
        info.block(true);
        if (foreignInitiator)
            qWarning().noquote() << "frame not loaded:" << TrustedOrigins::originText(url)
                                 << "asked for by a document of the untrusted origin"
                                 << TrustedOrigins::originText(initiator);
        else
            qWarning().noquote() << "frame not loaded:" << TrustedOrigins::originText(url)
                                 << "is trusted, but the top document is not";
        return;
    }
    // With the rule on, a frame of an untrusted origin is left to the browser's own origin
    // separation.
    if (!sameOriginRuleOff_)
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
