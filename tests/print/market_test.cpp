// The market's signed address and the decoding of its template links.
#include "print/digest.h"
#include "print/market.h"

#include <gtest/gtest.h>

using namespace posshell::print;

TEST(Market, SignedAddressSortsItemsAndSigns)
{
    // Base address, signing key, and a third service left empty because the market address does
    // not use it.
    const TemplateServices s{QStringLiteral("http://127.0.0.1:8"), QStringLiteral("sig"), {}};
    const QString rnd = QStringLiteral("ABC");
    // Items sorted by name with `ver=1.1` added; the empty user key and id are left out. The sign
    // is the MD5 of this query followed by `&key=` and the key.
    const QString q1 = QStringLiteral("mb_type=ReportMachine&rndstr=ABC&ver=1.1");
    EXPECT_EQ(marketAddress(s, {}, {}, QStringLiteral("ReportMachine"), rnd),
              QStringLiteral("http://127.0.0.1:8/moban.asp?") + q1 + QStringLiteral("&sign=") +
                  TextMD5(q1 + QStringLiteral("&key=sig")));
    // With a key and id, `mb_id` and `user_key` join the sorted items. The space in "K 1" goes
    // unencoded into both the address and the signed text.
    const QString q2 =
        QStringLiteral("mb_id=F1&mb_type=ReportMachine&rndstr=ABC&user_key=K 1&ver=1.1");
    EXPECT_EQ(marketAddress(s, QStringLiteral("K 1"), QStringLiteral("F1"),
                            QStringLiteral("ReportMachine"), rnd),
              QStringLiteral("http://127.0.0.1:8/moban.asp?") + q2 + QStringLiteral("&sign=") +
                  TextMD5(q2 + QStringLiteral("&key=sig")));
    const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5));
    // yyMMddhhmmss of the time, then the number zero-padded to eight digits: 240102030405 followed
    // by 00000042, hashed.
    EXPECT_EQ(marketRandomText(t, 42), TextMD5(QStringLiteral("24010203040500000042")));
}

TEST(Market, LinksDecodeAndSplit)
{
    // Escapes decode as UTF-8 and `+` as a space. The invalid `%zz` and the `%00` are both
    // dropped, leaving "12".
    EXPECT_EQ(
        decodeMarketLink(QStringLiteral("kvrx://moban/?mbbt=%E5%B0%8F%E7%A5%A8+80&x=%zz1%002")),
        QStringLiteral("kvrx://moban/?mbbt=小票 80&x=12"));
    // Items split on `&`, tab and newline, but a double-quoted item stays whole with its `&`. The
    // `?x=1` inside `mb` stays in place, while "A & B" splits into two items.
    const QStringList items = splitLinkParams(
        QStringLiteral("mb=http://h/a.rmf?x=1&mbbt=A & B&MRMB=1\tVCL_0=Memo1\n\"T_0=a&b\""));
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("mb=http://h/a.rmf?x=1"), QStringLiteral("mbbt=A "),
                           QStringLiteral(" B"), QStringLiteral("MRMB=1"),
                           QStringLiteral("VCL_0=Memo1"), QStringLiteral("T_0=a&b")}));
    // Names match regardless of case, and the value keeps its trailing space. An absent name gives
    // a null string.
    EXPECT_EQ(linkParam(items, QStringLiteral("mrmb")), QStringLiteral("1"));
    EXPECT_EQ(linkParam(items, QStringLiteral("mbbt")), QStringLiteral("A "));
    EXPECT_EQ(linkParam(items, QStringLiteral("none")), QString());
}
