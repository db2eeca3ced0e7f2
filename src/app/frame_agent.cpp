#include "app/frame_agent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace posshell::app {
namespace {

const QString Marker = QStringLiteral("\x01posshell-frame|");
// DOM events by which the hook in the page's world hands over to the agent.
const QString ConsoleEvent = QStringLiteral("posshell-console");
const QString AddressEvent = QStringLiteral("posshell-address");

QString jsString(const QString& s)
{
    QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    QString out = QString::fromUtf8(json.mid(1, json.size() - 2));
    // JSON allows these two raw, older script parsers did not.
    out.replace(QChar(0x2028), QLatin1String("\\u2028"));
    out.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return out;
}

QWebEngineScript script(const QString& name, QWebEngineScript::ScriptWorldId world, QString code)
{
    code.replace(QLatin1String("%MARKER%"), jsString(Marker));
    code.replace(QLatin1String("%CONSOLE%"), jsString(ConsoleEvent));
    code.replace(QLatin1String("%ADDRESS%"), jsString(AddressEvent));
    QWebEngineScript s;
    s.setName(name);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(world);
    s.setRunsOnSubFrames(true);
    s.setSourceCode(code);
    return s;
}

} // namespace

FrameAgent::FrameAgent()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    for (quint32 w : words)
        token_ += QString::number(w, 16).rightJustified(8, QLatin1Char('0'));
}

QList<QWebEngineScript> FrameAgent::scripts() const
{
    // Console messages reach the shell as the agent re-sends them, tagged; the page's own
    // message is still shown by the browser's console. Events go through the window, which a
    // frame keeps when its first empty document gives way to about:blank. Only messages made of
    // plain values are re-sent, joined by blanks as the browser writes them.
    static const char* hook = R"JS(
(function () {
  if (console.__posshellHooked) return;
  Object.defineProperty(console, "__posshellHooked", { value: true });
  var win = window, dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent;
  function tell(name, detail) {
    try { dispatch.call(win, new Custom(name, { detail: detail })); } catch (e) {}
  }
  ["log", "info", "warn", "error", "debug"].forEach(function (level) {
    var original = console[level];
    if (typeof original !== "function") return;
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) {
        var a = arguments[i], t = typeof a;
        if (a === null || t === "string" || t === "number" || t === "boolean" ||
            t === "undefined" || t === "bigint") parts.push(String(a));
        else { parts = null; break; }
      }
      if (parts) tell(%CONSOLE%, parts.join(" "));
      return original.apply(this, arguments);
    };
  });
  var push = history.pushState, replace = history.replaceState;
  history.pushState = function () { var r = push.apply(this, arguments); tell(%ADDRESS%, ""); return r; };
  history.replaceState = function () { var r = replace.apply(this, arguments); tell(%ADDRESS%, ""); return r; };
})();
)JS";
    // The agent lives in the isolated world: the token and the browser's own objects there are
    // out of the page's reach. Its frame id is random too: it is the key to the frame's channel.
    // It runs code for the shell in the page's world through a script element, which runs at
    // once. The shell reaches it by calling its function from the same isolated world of the top
    // frame (no event a page script could listen to), or, for a frame of another origin that the
    // top may not script, by a message posted to that origin alone, which the agent's listener,
    // registered before any of the page's, takes and stops. Neither carries the token.
    static const char* agent = R"JS(
(function () {
  if (window.__posshellFrameAgent) return;
  var token = "%TOKEN%", marker = %MARKER%;
  var debug = console.debug.bind(console);
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var id = Array.prototype.map.call(words, function (w) { return w.toString(36); }).join("-");
  var top = (window === window.top) ? "1" : "0";
  function origin() {
    var o = "null";
    try { o = String(self.origin); } catch (e) {}
    // file: documents are one origin to the shell, though the browser makes them opaque.
    if (o === "null" && location.protocol === "file:") o = "file://";
    return o;
  }
  function head(kind) { return marker + token + "|" + kind + "|" + id + "|" + top + "|" + origin() + "|"; }
  function report() { debug(head("r") + location.href); }
  function run(code) {
    var s = document.createElement("script");
    s.textContent = code;
    (document.head || document.documentElement).appendChild(s);
    s.remove();
  }
  Object.defineProperty(window, "__posshellFrameAgent", {
    value: function (target, code) {
      if (target !== id || typeof code !== "string") return false;
      run(code);
      return true;
    }
  });
  window.addEventListener(%CONSOLE%, function (e) {
    if (typeof e.detail === "string") debug(head("m") + e.detail);
  }, true);
  window.addEventListener(%ADDRESS%, report, true);
  window.addEventListener("hashchange", report, true);
  window.addEventListener("popstate", report, true);
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (!d || typeof d !== "object" || typeof d.posshellFrame !== "string") return;
    e.stopImmediatePropagation();
    if (d.posshellFrame === id && e.source === window.top && typeof d.code === "string") run(d.code);
  }, true);
  report();
})();
)JS";
    QString agentCode = QString::fromUtf8(agent);
    agentCode.replace(QLatin1String("%TOKEN%"), token_);
    return {script(QStringLiteral("posshell-frame-agent"), QWebEngineScript::ApplicationWorld,
                   agentCode),
            script(QStringLiteral("posshell-console-hook"), QWebEngineScript::MainWorld,
                   QString::fromUtf8(hook))};
}

std::optional<FrameAgent::Parsed> FrameAgent::parse(const QString& text, QChar kind) const
{
    if (!text.startsWith(Marker))
        return std::nullopt;
    QStringView rest = QStringView(text).mid(Marker.size());
    if (!rest.startsWith(token_) || rest.size() < token_.size() + 3 ||
        rest[token_.size()] != u'|' || rest[token_.size() + 1] != kind ||
        rest[token_.size() + 2] != u'|')
        return std::nullopt;
    rest = rest.mid(token_.size() + 3);
    Parsed p;
    const qsizetype a = rest.indexOf(u'|');
    const qsizetype b = a < 0 ? -1 : rest.indexOf(u'|', a + 1);
    const qsizetype c = b < 0 ? -1 : rest.indexOf(u'|', b + 1);
    if (c < 0)
        return std::nullopt;
    p.frameId = rest.left(a).toString();
    p.top = rest.mid(a + 1, b - a - 1) == u"1";
    p.origin = rest.mid(b + 1, c - b - 1).toString();
    p.rest = rest.mid(c + 1).toString();
    return p;
}

std::optional<FrameAgent::Report> FrameAgent::parseReport(const QString& text) const
{
    auto p = parse(text, u'r');
    if (!p)
        return std::nullopt;
    return Report{p->frameId, p->top, p->origin, p->rest};
}

std::optional<FrameAgent::Message> FrameAgent::parseMessage(const QString& text) const
{
    auto p = parse(text, u'm');
    if (!p)
        return std::nullopt;
    return Message{p->frameId, p->top, p->origin, p->rest};
}

QString FrameAgent::dispatchScript(const QString& frameId, const QString& targetOrigin,
                                   const QString& code) const
{
    // Only an http(s) origin can be named as a message's target; a frame of any other origin
    // (file:, opaque) is reached directly or not at all.
    const bool named = targetOrigin.startsWith(QLatin1String("http://")) ||
                       targetOrigin.startsWith(QLatin1String("https://"));
    return QStringLiteral("(function (target, to, code) {"
                          "  var done = false;"
                          "  (function walk(w) {"
                          "    for (var i = 0; i < w.frames.length && !done; i++) {"
                          "      var f = w.frames[i], agent = null;"
                          "      try { agent = f.__posshellFrameAgent; } catch (e) {}"
                          "      if (typeof agent === \"function\") {"
                          "        try { done = agent(target, code) === true; } catch (e) {}"
                          "      } else if (to) {"
                          "        try { f.postMessage({posshellFrame: target, code: code}, to); }"
                          "        catch (e) {}"
                          "      }"
                          "      try { walk(f); } catch (e) {}"
                          "    }"
                          "  })(window);"
                          "})(") +
           jsString(frameId) + QStringLiteral(", ") + jsString(named ? targetOrigin : QString()) +
           QStringLiteral(", ") + jsString(code) + QStringLiteral(");");
}

} // namespace posshell::app
