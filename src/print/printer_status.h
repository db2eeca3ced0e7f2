#pragma once
// "打印机状态": what CUPS knows of a printer, as one JSON object for the page, so a cashier page
// can say "load paper" before the cashier presses print and after a receipt failed.

#include "bridge/dialog_channel.h"
#include "platform/cups_printer.h"

#include <QString>

namespace posshell::print {

// {"name":..,"state":"idle"|"processing"|"stopped"|"not-found"|"unreachable",
//  "state_reasons":[..],"message":..,"pending_jobs":n}
QString printerStatusJson(const platform::PrinterState& state);

// Members: 打印机 (queue name; empty: the default queue), 事件_打印机状态 (template, "[val]" =
// the variable holding the JSON text), variable. Waits at most 5 s for CUPS.
void printerStatusCommand(const bridge::JsonCommand& command);

} // namespace posshell::print
