/*
 * Turns what CUPS reports about one printer into a JSON object for the page: printerStatusCommand
 * reads the queue name, completion template and variable, queries the queue with a 5 s limit, and
 * delivers printerStatusJson's text through that template and variable.
 */
#include "print/printer_status.h"
#include "print/names.h"

#include "bridge/protocol.h"

#include <nlohmann/json.hpp>

namespace posshell::print {

namespace {
constexpr int QueryTimeoutMs = 5000;
}

QString printerStatusJson(const platform::PrinterState& s)
{
    nlohmann::ordered_json j;
    j["name"] = s.name.toStdString();
    // A printer that was not found is "not-found" when no error text came back and "unreachable"
    // when one did; that error text then takes the place of the message.
    if (s.found)
        j["state"] = s.state.toStdString();
    else
        j["state"] = s.error.isEmpty() ? "not-found" : "unreachable";
    j["state_reasons"] = nlohmann::ordered_json::array();
    for (const QString& r : s.reasons)
        j["state_reasons"].push_back(r.toStdString());
    j["message"] = (s.found ? s.message : s.error).toStdString();
    j["pending_jobs"] = s.pendingJobs;
    return QString::fromStdString(j.dump());
}

void printerStatusCommand(const bridge::JsonCommand& command)
{
    const QString name = command.str(member::Printer);
    const QString tmpl = command.str(member::PrinterStatusDone);
    const QString variable = command.str(bridge::member::Variable);
    const platform::PrinterState state = platform::queryPrinter(name, QueryTimeoutMs);
    command.page().deliver(tmpl, printerStatusJson(state), variable);
}

} // namespace posshell::print
