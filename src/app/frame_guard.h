#pragma once
// Refuses, before anything is fetched, the sub-frame and embedded-object loads a page must not
// make. With the browser's same-origin rule off, any frame could reach the top page and speak
// for it, so only documents of trusted origins may be loaded into the page at all, and only at
// the request of a trusted document. With the rule on or off, no frame of a trusted origin loads
// while the top document is not trusted: a foreign top would otherwise reach the trusted
// origin's storage and cookies through it (the rule off), or frame the till's own pages.

#include "app/trusted_origins.h"

#include <QWebEngineUrlRequestInterceptor>

#include <functional>

namespace posshell::app {

class FrameGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // sameOriginRuleOff: the browser runs without its same-origin rule. topTrusted: whether the
    // top document is judged trusted now (by its frame agent's report).
    FrameGuard(const TrustedOrigins& origins, bool sameOriginRuleOff,
               std::function<bool()> topTrusted, QObject* parent = nullptr);

    // Called by the browser on the main thread for every request of the page.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const TrustedOrigins& origins_;
    bool sameOriginRuleOff_;
    std::function<bool()> topTrusted_;
};

} // namespace posshell::app
