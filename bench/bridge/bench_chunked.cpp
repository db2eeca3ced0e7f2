// Shell time of a 10 MB command sent as "cmd_begin", "cmd_list=" chunks of the browser's dialog
// size and "cmd_end", against parsing the same JSON text alone, measured in the same run.
#include "bridge/dialog_channel.h"
#include "bridge/protocol.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace posshell;

namespace {

class NullPage : public bridge::Page {
public:
    void runPageScript(const QString&) override {}
    void processPendingEvents() override {}
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    // A print-like command: sale lines with quotes, escapes and Chinese text, 10 MB as UTF-8.
    QString lines;
    const QString row =
        QStringLiteral("{\\\"商品\\\":\\\"矿泉水 550ml\\\",\\\"数量\\\":2,"
                       "\\\"金额\\\":\\\"3.00\\\",\\\"备注\\\":\\\"a\\\\\\\\b\\\"},");
    while (lines.toUtf8().size() < 10 * 1024 * 1024)
        lines += row.repeated(1000);
    const QString json =
        QStringLiteral("{\"cmd\":\"复制\",\"内容\":\"[") + lines + QStringLiteral("]\"}");
    const QString body = bridge::framing::Body + json;
    const int piece = 10240 - bridge::framing::PrefixLength; // a dialog's text is cut at 10240

    NullPage page;
    bridge::DialogChannel channel(page);
    qsizetype received = 0;
    channel.bind(bridge::cmd::Copy,
                 [&](const bridge::JsonCommand& c) { received = c.str("内容").size(); });

    std::vector<double> ours, ref;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        channel.processCommandText(bridge::framing::Begin);
        for (qsizetype at = 0; at < body.size(); at += piece)
            channel.processCommandText(bridge::framing::List + body.mid(at, piece));
        channel.processCommandText(bridge::framing::End);
        ours.push_back(t.nsecsElapsed() / 1e6);
        if (received == 0) {
            std::fprintf(stderr, "the command did not run\n");
            return 1;
        }

        t.restart();
        QByteArray utf8 = json.toUtf8();
        auto parsed = nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
        ref.push_back(t.nsecsElapsed() / 1e6);
        if (!parsed.is_object())
            return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double o = median(ours), r = median(ref);
    std::printf("chunked command %.1f MB in %lld chunks: %.0f ms shell time (goal well under "
                "1000 ms: %.2f of it) | parse alone %.0f ms | ratio %.2fx | peak RSS %ld MiB\n",
                json.toUtf8().size() / 1048576.0, (long long)(body.size() / piece + 1), o,
                o / 1000.0, r, o / r, usage.ru_maxrss / 1024);
    return 0;
}
