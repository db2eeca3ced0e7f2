// Every text escaped by escapeForScript, put between double quotes, single quotes or backquotes
// in a real script engine, is a literal holding exactly that text: nothing ends it early.
#include "bridge/textops.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <gtest/gtest.h>

using posshell::bridge::escapeForScript;

TEST(EscapeForScript, ARealScriptEngineReadsBackTheText)
{
    QString every;
    for (char32_t c = 0; c < 0x10000; ++c)
        every += QChar(static_cast<char16_t>(c));
    const QString texts[] = {
        every,
        QStringLiteral("002-1:x.rmf, line 2: page: attribute width=\"1\n}));"
                       "window.pwned=1;String((function(){//\" is not a valid size"),
        QStringLiteral("'+1;pwned=1;//") + QChar(0x2028) + QStringLiteral("pwned=2"),
        QStringLiteral("${pwned=3}`;pwned=4;`"),
        QStringLiteral("\\"),
        QStringLiteral("😀") + QChar(0xdbff),
    };
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QJSEngine engine;
    for (const QString& text : texts) {
        for (const char* quote : {"\"", "'", "`"}) {
            const QString q = QString::fromLatin1(quote);
            const QJSValue v = engine.evaluate(QStringLiteral("var pwned = 0; ") + q +
                                               escapeForScript(text) + q);
            ASSERT_FALSE(v.isError()) << quote << v.toString().toStdString();
            EXPECT_EQ(v.toString(), text) << quote;
            EXPECT_EQ(engine.globalObject().property(QStringLiteral("pwned")).toInt(), 0);
        }
    }
}
