#pragma once
// Runs one of the client's event handlers so that a failure inside it is logged and goes no
// further: a page handler that throws must not end the reader's hand-over nor the main loop.

#include <QDebug>

#include <exception>

namespace posshell::mqtt {

template <typename F> void guarded(const char* event, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        qWarning().noquote() << "mqtt:" << event << "handler failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "mqtt:" << event << "handler failed";
    }
}

} // namespace posshell::mqtt
