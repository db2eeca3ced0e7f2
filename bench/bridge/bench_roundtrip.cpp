// The round trip a till feels: 1,000 small commands, one at a time, from a real page through
// each channel to the page's callback, against the same page fetching the same value from a
// loopback HTTP server (libmicrohttpd), in one run. The shell is the real one: main window,
// browser, frame agent and every module bound.
#include "app/form1.h"
#include "app/webpage.h"
#include "app/modules.h"
#include "http_peer.h"
#include "system/registry.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace posshell;

namespace {

const char* const Value = "收银台12.50";

// Each command's promise is resolved by the callback the shell runs; the page times it with its
// own clock (cross-origin isolated: microsecond resolution).
const char* const PageHtml = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body>round trip<script>
var pending = null;
function settle(v) { var r = pending; pending = null; r(v); }
var send = {
  console: function () { return new Promise(function (r) { pending = r;
    console.log("cmd=reg_Read\r\nkey=Software\\Bench\r\nname=v\r\nvariable=rt_v\r\nreturn=settle(rt_v)\r\n"); }); },
  dialog: function () { return new Promise(function (r) { pending = r;
    alert("cmd_body=" + JSON.stringify({cmd: "读ini", "节点": "bench", "键": "v", "值": "settle(\"[val]\")"})); }); },
  fetch: function () { return fetch("/value").then(function (x) { return x.text(); }); }
};
var expected = "%VALUE%";
async function run(kind, n) {
  var times = [];
  for (var i = 0; i < n; i++) {
    var t0 = performance.now();
    var v = await send[kind]();
    times.push(performance.now() - t0);
    if (v !== expected) throw new Error(kind + " answered " + v);
  }
  return times;
}
</script></body></html>)HTML";

// Runs a script whose value is a promise and waits for what it resolves to. The page names its
// title after the settled promise and the title's change wakes this loop, which sleeps meanwhile:
// a loop that polled the page would take a core from the browser's processes, and the page's
// script turn from the commands being timed.
QVariant await(app::TForm1& form, const QString& script)
{
    static int serial = 0;
    const QString mark = QStringLiteral("settled %1").arg(++serial);
    struct State {
        QVariant result;
        QEventLoop* loop = nullptr;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    QWebEnginePage* page = form.browserPage();
    QObject::connect(
        page, &QWebEnginePage::titleChanged, &loop, [page, state, mark](const QString& title) {
            if (title != mark)
                return;
            page->runJavaScript(QStringLiteral("window.__r"), QWebEngineScript::MainWorld,
                                [state](const QVariant& v) {
                                    state->result = v;
                                    if (state->loop)
                                        state->loop->quit();
                                });
        });
    const QString settled = QStringLiteral("document.title = '%1';").arg(mark);
    page->runJavaScript(QStringLiteral("window.__r = undefined; (") + script +
                            QStringLiteral(").then(function (v) { window.__r = {ok: v}; ") +
                            settled +
                            QStringLiteral(" }, function (e) { window.__r = {error: String(e)}; ") +
                            settled + QStringLiteral(" }); 0"),
                        QWebEngineScript::MainWorld);
    loop.exec();
    state->loop = nullptr;
    return state->result;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    qputenv("POSSHELL_REGISTRY", dir.filePath(QStringLiteral("registry.db")).toUtf8());
    system::regWrite(QStringLiteral("Software\\Bench"), QStringLiteral("v"),
                     QString::fromUtf8(Value));

    QString html = QString::fromUtf8(PageHtml);
    html.replace(QLatin1String("%VALUE%"), QString::fromUtf8(Value));
    http_peer* peer = http_peer_start(html.toUtf8().constData(), Value);
    if (!peer) {
        std::fprintf(stderr, "cannot start the HTTP peer\n");
        return 1;
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(http_peer_port(peer));

    app::Config c;
    c.programFolder = c.userFolder = dir.path();
    c.posIniPath = dir.filePath(QStringLiteral("pos.ini"));
    c.qvIniPath = dir.filePath(QStringLiteral("qv.ini"));
    c.cachePath = dir.filePath(QStringLiteral("cache"));
    c.cookiePath = dir.filePath(QStringLiteral("cookies"));
    c.pageAddress = address;
    QWebEngineProfile profile;
    int result = 0;
    {
        app::TForm1 form(c, &profile);
        form.posIni().writeString(QStringLiteral("bench"), QStringLiteral("v"),
                                  QString::fromUtf8(Value));
        // Every module bound as the shell binds them, commands taken from the page's origin only.
        app::ModuleSet modules(form);
        form.show();
        form.loadPage();
        while (!form.hasScriptFrame() || form.scriptFrameUrl() != address)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10; // 100 commands a round
        const char* kinds[] = {"console", "dialog", "fetch"};
        for (const char* kind : kinds) // warm-up
            await(form, QStringLiteral("run('%1', 50)").arg(QLatin1String(kind)));
        std::map<std::string, std::vector<double>> times;
        for (int r = 0; r < rounds && result == 0; ++r) {
            for (const char* kind : kinds) {
                QVariantMap m =
                    await(form, QStringLiteral("run('%1', 100)").arg(QLatin1String(kind))).toMap();
                if (m.contains(QStringLiteral("error"))) {
                    std::fprintf(stderr, "%s\n", qPrintable(m.value("error").toString()));
                    result = 1;
                    break;
                }
                for (const QVariant& t : m.value(QStringLiteral("ok")).toList())
                    times[kind].push_back(t.toDouble());
            }
        }
        if (result == 0) {
            const double fetchP50 = percentile(times["fetch"], 0.5);
            const double fetchP99 = percentile(times["fetch"], 0.99);
            std::printf("round trip, %zu commands each, page clock:\n", times["fetch"].size());
            for (const char* kind : kinds) {
                const double p50 = percentile(times[kind], 0.5);
                const double p99 = percentile(times[kind], 0.99);
                std::printf("  %-8s p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms", kind, p50, p99,
                            percentile(times[kind], 1.0));
                if (std::string(kind) != "fetch")
                    std::printf("  | vs fetch p50 %.2fx p99 %.2fx (goal p50 <= 0.5, p99 <= 2, "
                                "both <= fetch)",
                                p50 / fetchP50, p99 / fetchP99);
                std::printf("\n");
            }
        }
    }
    http_peer_stop(peer);
    return result;
}
