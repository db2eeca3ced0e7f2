#include "app/frame_agent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace posshell::app {
namespace {

const QString Marker = QStringLiteral("\x01posshell-frame|");

QString jsString(const QString& s)
{
    QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    QString out = QString::fromUtf8(json.mid(1, json.size() - 2));
    // JSON allows these two raw, older script parsers did not.
    out.replace(QChar(0x2028), QLatin1String("\\u2028"));
    out.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return out;
}

} // namespace

FrameAgent::FrameAgent()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    for (quint32 w : words)
        token_ += QString::number(w, 16).rightJustified(8, QLatin1Char('0'));
}

QWebEngineScript FrameAgent::agentScript() const
{
    // The agent keeps its own references to console.debug and eval before page scripts run,
    // and listens first (capture phase) for the dispatcher's messages, which it keeps from the
    // page's own listeners.
    static const char* source = R"JS(
(function () {
  if (window.__posshellFrameAgent) return;
  Object.defineProperty(window, "__posshellFrameAgent", { value: true });
  var token = "%TOKEN%", marker = %MARKER%;
  var debug = console.debug.bind(console);
  var globalEval = eval;
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var top = (window === window.top);
  function report() { debug(marker + token + "|" + id + "|" + (top ? "1" : "0") + "|" + location.href); }
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (!d || typeof d !== "object" || d.posshellToken !== token) return;
    e.stopImmediatePropagation();
    if (d.target === id) globalEval(d.code);
  }, true);
  var push = history.pushState, replace = history.replaceState;
  history.pushState = function () { var r = push.apply(this, arguments); report(); return r; };
  history.replaceState = function () { var r = replace.apply(this, arguments); report(); return r; };
  window.addEventListener("hashchange", report, true);
  window.addEventListener("popstate", report, true);
  report();
})();
)JS";
    QString code = QString::fromUtf8(source);
    code.replace(QLatin1String("%TOKEN%"), token_);
    code.replace(QLatin1String("%MARKER%"), jsString(Marker));
    QWebEngineScript s;
    s.setName(QStringLiteral("posshell-frame-agent"));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(true);
    s.setSourceCode(code);
    return s;
}

std::optional<FrameAgent::Report> FrameAgent::parseReport(const QString& text) const
{
    if (!text.startsWith(Marker))
        return std::nullopt;
    QStringView rest = QStringView(text).mid(Marker.size());
    if (!rest.startsWith(token_) || rest.size() <= token_.size() || rest[token_.size()] != u'|')
        return std::nullopt;
    rest = rest.mid(token_.size() + 1);
    qsizetype a = rest.indexOf(u'|');
    if (a < 0)
        return std::nullopt;
    qsizetype b = rest.indexOf(u'|', a + 1);
    if (b < 0)
        return std::nullopt;
    Report r;
    r.frameId = rest.left(a).toString();
    r.top = rest.mid(a + 1, b - a - 1) == u"1";
    r.url = rest.mid(b + 1).toString();
    return r;
}

QString FrameAgent::dispatchScript(const QString& frameId, const QString& code) const
{
    return QStringLiteral("(function (m) {"
                          "  (function walk(w) {"
                          "    for (var i = 0; i < w.frames.length; i++) {"
                          "      var f = w.frames[i];"
                          "      try { f.postMessage(m, '*'); } catch (e) {}"
                          "      try { walk(f); } catch (e) {}"
                          "    }"
                          "  })(window);"
                          "})({posshellToken: \"") +
           token_ + QStringLiteral("\", target: ") + jsString(frameId) +
           QStringLiteral(", code: ") + jsString(code) + QStringLiteral("});");
}

} // namespace posshell::app
