#pragma once
// Binds every module's handlers into the main window's command channels, once, at start-up.

namespace posshell::app {

class TForm1;

void bindModules(TForm1& form);

} // namespace posshell::app
