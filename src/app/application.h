#pragma once
// Start-up of the process: command line, environment checks, the browser profile, the main
// window and the message loop.

namespace posshell::app {

// Returns the process's exit code.
int run(int argc, char** argv);

} // namespace posshell::app
