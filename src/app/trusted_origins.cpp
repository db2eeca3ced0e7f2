/*
 * Reduces each URL to its scheme, host and port. It keeps the page address and the ini list as
 * such origins, and trusts a URL whose reduced form equals one of them.
 */
#include "app/trusted_origins.h"

#include <QDebug>

#include "platform/program_ini.h"

#include <QStringList>

#include <algorithm>

namespace posshell::app {

TrustedOrigins::Origin TrustedOrigins::originOf(const QUrl& url)
{
    Origin o;
    o.scheme = url.scheme().toLower();
    if (o.scheme == QLatin1String("file"))
        return o; // every file: document is one origin here
    o.host = url.host().toLower();
    int defaultPort = -1;
    if (o.scheme == QLatin1String("http") || o.scheme == QLatin1String("ws"))
        defaultPort = 80;
    else if (o.scheme == QLatin1String("https") || o.scheme == QLatin1String("wss"))
        defaultPort = 443;
    o.port = url.port(defaultPort);
    return o;
}

TrustedOrigins::TrustedOrigins(const QString& pageAddress, const QString& extra)
{
    auto add = [&](const QString& address) {
        const QUrl url(address.trimmed());
        if (!url.isValid() || url.scheme().isEmpty())
            return;
        Origin o = originOf(url);
        if (o.scheme != QLatin1String("file") && o.host.isEmpty())
            return; // about:blank, data: and the like never command the shell
        origins_.push_back(o);
    };
    add(pageAddress);
    // Each item is trimmed inside add, so "a, b" works, and empty items between commas are
    // skipped.
    for (const QString& item : extra.split(QLatin1Char(','), Qt::SkipEmptyParts))
        add(item);
}

TrustedOrigins TrustedOrigins::fromIni(const QString& pageAddress, const platform::IniFile& posIni)
{
    QString extra;
    try {
        extra = posIni.readString(platform::SettingsSection, TrustedOriginsKey);
    } catch (const platform::IniFileError& e) {
        qWarning().noquote() << e.what() << "- only the page's own origin is trusted";
    }
    return TrustedOrigins(pageAddress, extra);
}

QString TrustedOrigins::originText(const QUrl& url)
{
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

bool TrustedOrigins::isTrusted(const QUrl& url) const
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const Origin o = originOf(url);
    // This repeats the checks in add, so a URL that could never have been listed is refused before
    // the search.
    if (o.scheme != QLatin1String("file") && o.host.isEmpty())
        return false;
    return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

} // namespace posshell::app
