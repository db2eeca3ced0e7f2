// Console messages: the field grammar and the channel's command selection, with every command
// bound to a handler that reads its fields and answers the page.

#include "bridge/console_channel.h"
#include "bridge/textops.h"
#include "fuzz_support.h"

using namespace posshell;

namespace {

struct Harness {
    fuzz::CheckingPage page;
    bridge::ConsoleChannel channel{page};
    Harness()
    {
        auto answer = [this](const bridge::ConsoleMessage& m) {
            page.expect(m.variable());
            m.answer(m.field(QStringLiteral("key")) + m.field(QStringLiteral("value")));
        };
        for (const auto* group :
             {&bridge::ConsoleChannel::firstGroup(), &bridge::ConsoleChannel::secondGroup()})
            for (const QString& name : *group)
                channel.bind(name, answer);
        channel.bindExecuteSql([](const bridge::ConsoleMessage& m) {
            return !m.field(QStringLiteral("sql")).isEmpty();
        });
        channel.bindParameterQuery(answer);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    // The field grammar: a value found is exactly what stands between "key=" and the next CR LF.
    for (const QString& key : {QStringLiteral("cmd"), QStringLiteral("variable"),
                               QStringLiteral("return"), QStringLiteral("d")}) {
        const QString v = bridge::getCommandField(text, key);
        if (!v.isEmpty() && (v.contains(QLatin1String("\r\n")) ||
                             !text.contains(key + QLatin1Char('=') + v + QLatin1String("\r\n"))))
            fuzz::fail();
    }
    h.channel.handle(text);
    return 0;
}
