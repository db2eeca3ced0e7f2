#pragma once
// The printer's real-time status (DLE EOT 1 to 4) and the CUPS printer-state-reasons it comes
// to. Plain C++.

#include <cstdint>
#include <string>
#include <vector>

namespace posshell::escpos {

struct PrinterStatus {
    bool offline = false;
    bool coverOpen = false;
    bool paperOut = false;
    bool paperLow = false;
    bool cutterError = false;
    bool unrecoverable = false;

    // The printer cannot print until someone acts (paper, cover, cutter, power).
    bool blocked() const { return paperOut || coverOpen || cutterError || unrecoverable; }
    // The state reasons this status sets, e.g. "media-empty-error"; empty when all is well.
    std::vector<std::string> reasons() const;
    // A short English description for the job's messages ("out of paper, cover open").
    std::string describe() const;
};

// Every state reason the filter may set, to clear the ones no longer true.
const std::vector<std::string>& allReasons();

// The four queries, sent in one write: DLE EOT 1, 2, 3, 4.
const std::string& statusQuery();

// Reads the four one-byte answers, in query order. False when a byte is not a status byte
// (bits 0 and 7 clear, bits 1 and 4 set), as when the printer sends something else.
bool parseStatus(const std::uint8_t answers[4], PrinterStatus& status);

} // namespace posshell::escpos
