// Which documents may command the shell.

#include "app/trusted_origins.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using posshell::app::TrustedOrigins;

namespace {

// One row of the table: the page pos.ini names, the extra origins as one comma-separated string
// (entries may carry spaces around them), the address asked about, and the expected answer.
struct OriginCase {
    const char* page;
    const char* extra;
    const char* url;
    bool trusted;
};

class Origins : public ::testing::TestWithParam<OriginCase> {};

TEST_P(Origins, Decide)
{
    const OriginCase& c = GetParam();
    // Each row builds its own TrustedOrigins from page and extra, so no row depends on another.
    TrustedOrigins t(QString::fromUtf8(c.page), QString::fromUtf8(c.extra));
    EXPECT_EQ(t.isTrusted(QUrl(QString::fromUtf8(c.url))), c.trusted) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Origins,
    ::testing::Values(
        OriginCase{"https://shop.example.com/pos.php?V=1", "",
                   "https://shop.example.com/other/page", true},
        OriginCase{"https://shop.example.com/pos.php", "", "https://SHOP.example.com:443/", true},
        OriginCase{"https://shop.example.com/pos.php", "", "http://shop.example.com/", false},
        OriginCase{"https://shop.example.com/pos.php", "", "https://shop.example.com:8443/", false},
        OriginCase{"https://shop.example.com/pos.php", "", "https://evil.example.com/", false},
        OriginCase{"https://shop.example.com/pos.php", "", "https://shop.example.com.evil.net/",
                   false},
        OriginCase{"https://shop.example.com/pos.php", "", "about:blank", false},
        OriginCase{"https://shop.example.com/pos.php", "", "file:///tmp/a.html", false},
        OriginCase{"https://shop.example.com/pos.php", "", "", false},
        OriginCase{"http://127.0.0.1:8080/index.html", "", "http://127.0.0.1:8080", true},
        OriginCase{"http://127.0.0.1:8080/index.html", "", "http://127.0.0.1:8081", false},
        OriginCase{"file:///opt/pos/demo/index.html", "", "file:///home/x/other.html", true},
        OriginCase{"file:///opt/pos/demo/index.html", "", "http://127.0.0.1/", false},
        OriginCase{"https://a.example.com/", " https://pay.example.com , http://10.0.0.5:8080",
                   "https://pay.example.com/x", true},
        OriginCase{"https://a.example.com/", " https://pay.example.com , http://10.0.0.5:8080",
                   "http://10.0.0.5:8080/y", true},
        OriginCase{"https://a.example.com/", " https://pay.example.com , http://10.0.0.5:8080",
                   "http://10.0.0.5/y", false},
        OriginCase{"", "", "https://a.example.com/", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// fromIni takes the extra list from the trusted_origins key of section 系统设置 in pos.ini. A host in
// neither the list nor the page stays untrusted.
TEST(Origins, ExtraListComesFromPosIni)
{
    QTemporaryDir dir;
    posshell::platform::IniFile ini(dir.filePath(QStringLiteral("pos.ini")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("系统设置"), QStringLiteral("trusted_origins"),
                                QStringLiteral("https://pay.example.com")));
    TrustedOrigins t = TrustedOrigins::fromIni(QStringLiteral("https://a.example.com/"), ini);
    EXPECT_TRUE(t.isTrusted(QUrl(QStringLiteral("https://pay.example.com/cb"))));
    EXPECT_FALSE(t.isTrusted(QUrl(QStringLiteral("https://b.example.com/"))));
}

} // namespace
