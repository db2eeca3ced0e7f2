#pragma once
// A page that records every script handed to it, and evaluates the simple ones so that tests
// can read a delivered variable back without a browser.

#include "bridge/page.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace posshell::test {

class RecordingPage : public bridge::Page {
public:
    void runPageScript(const QString& script) override { scripts << script; }
    void processPendingEvents() override
    {
        ++pumps;
        if (onPump)
            onPump();
    }

    // The value a sendResultToPage left in a variable: replays the "var x="";" declarations and
    // the "x+="...";" appends (the first one sharing its script with the declaration),
    // unescaping the four escapes EscapeForScript makes.
    QString variable(const QString& name) const;

    // The last script that is not a variable declaration or append.
    QString lastTemplate() const;

    QStringList scripts;
    int pumps = 0;
    std::function<void()> onPump;
};

} // namespace posshell::test
