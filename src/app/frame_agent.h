#pragma once
// Knows, for every document of every frame, its frame, origin and address, and which frame a
// console message came from. Qt WebEngine has no per-frame script call and tells neither a
// console message's frame nor its origin, so an agent injected into every document runs in the
// isolated world (page scripts cannot reach its variables, nor its random per-process token):
// it reports each new document and address change, re-sends each console message of its frame
// tagged with the frame's origin, and runs code that a dispatcher in the top frame's isolated
// world hands to it. A small hook in the page's own world hands console messages and history
// changes over to it through DOM events; a page can only ever speak for its own frame. The token
// never leaves the isolated worlds: it travels only in console messages the agents write.

#include <QList>
#include <QString>
#include <QWebEngineScript>

#include <optional>

namespace posshell::app {

class FrameAgent {
public:
    // A frame report: which frame now has which document. origin is the document's origin as
    // the browser serialises it: a frame made without navigation (about:blank, srcdoc) has its
    // creator's, a data: frame or a sandboxed one has "null".
    struct Report {
        QString frameId;
        bool top = false;
        QString origin;
        QString url;
    };
    // A console message of the page, with the frame that wrote it.
    struct Message {
        QString frameId;
        bool top = false;
        QString origin;
        QString text;
    };

    FrameAgent(); // with a fresh random token

    // The agent (ApplicationWorld) and the console hook (MainWorld), both for every document of
    // every frame at document creation.
    QList<QWebEngineScript> scripts() const;

    // A console message from the agent, or nothing for any other message.
    std::optional<Report> parseReport(const QString& consoleText) const;
    std::optional<Message> parseMessage(const QString& consoleText) const;

    // Script for the top frame's isolated world that hands code to the frame frameId, whose
    // document is of origin targetOrigin: called directly where the top may script the frame,
    // else posted to targetOrigin alone when that is an http(s) origin; no frame of another
    // origin, and no frame of an opaque origin, receives it, and no page script sees it.
    QString dispatchScript(const QString& frameId, const QString& targetOrigin,
                           const QString& code) const;

    const QString& token() const { return token_; }

private:
    struct Parsed {
        QString frameId;
        bool top = false;
        QString origin;
        QString rest;
    };
    std::optional<Parsed> parse(const QString& text, QChar kind) const;

    QString token_;
};

} // namespace posshell::app
