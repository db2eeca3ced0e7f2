#pragma once
// Keeps track of the script frame: the frame of the latest address change, main frame or
// iframe. Qt WebEngine has no per-frame script call, so a small agent injected into every
// document of every frame reports each new document (and history changes) through a marked
// console message, and runs code that a dispatcher in the top frame's isolated world posts to it.

#include <QString>
#include <QWebEngineScript>

#include <optional>

namespace posshell::app {

class FrameAgent {
public:
    // A frame report: which frame now has which address.
    struct Report {
        QString frameId;
        bool top = false;
        QString url;
    };

    FrameAgent(); // with a fresh random token

    // The agent for every frame (MainWorld, DocumentCreation, sub-frames too).
    QWebEngineScript agentScript() const;

    // A console message from the agent, or nothing for any other message.
    std::optional<Report> parseReport(const QString& consoleText) const;

    // Script for the top frame's isolated world that hands code to the frame frameId.
    QString dispatchScript(const QString& frameId, const QString& code) const;

    const QString& token() const { return token_; }

private:
    QString token_;
};

} // namespace posshell::app
