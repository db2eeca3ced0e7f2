#pragma once
// Worker threads (MQTT reader, serial readers, HTTP connections) hand work to the main thread
// and wait until it has run there.

#include <functional>

namespace posshell::bridge {

// Runs fn on the main thread and returns when it has run. Called on the main thread, runs fn
// directly. Without a running application object fn runs on the calling thread.
void runOnMainThread(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once.
void postToMainThread(std::function<void()> fn);

} // namespace posshell::bridge
