#pragma once
// Which documents may command the shell: the cashier page's own origin, plus the origins an
// administrator lists in pos.ini, section 系统设置, key trusted_origins (comma-separated, e.g.
// "https://pay.example.com, http://192.168.1.5:8080"). A file: page address trusts file:
// documents. Anything else (another site the page navigated to, an iframe of an advert) is
// ignored and logged.

#include "platform/inifile.h"
#include "platform/program_ini.h"

#include <QString>
#include <QUrl>

#include <vector>

namespace posshell::app {

inline const QString TrustedOriginsKey = QStringLiteral("trusted_origins");

class TrustedOrigins {
public:
    // pageAddress: the address the shell loads; extra: the comma-separated list.
    TrustedOrigins(const QString& pageAddress, const QString& extra);
    // Reads the list from pos.ini.
    static TrustedOrigins fromIni(const QString& pageAddress, const platform::IniFile& posIni);

    // Same scheme, host and port (the scheme's default when absent) as a trusted origin.
    bool isTrusted(const QUrl& url) const;
    // The same for an origin as the browser writes it ("http://127.0.0.1:8080", "null").
    bool isTrustedOrigin(const QString& origin) const { return isTrusted(QUrl(origin)); }

    // The origin of url as text, for the log.
    static QString originText(const QUrl& url);

private:
    struct Origin {
        QString scheme;
        QString host;
        int port = -1;
        bool operator==(const Origin&) const = default;
    };
    static Origin originOf(const QUrl& url);

    std::vector<Origin> origins_;
};

} // namespace posshell::app
