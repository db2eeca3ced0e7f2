/*
 * Turns the four real-time status answers into a PrinterStatus, and that status into CUPS state
 * reasons and a message. The filter clears whatever allReasons lists that reasons() did not
 * return.
 */
#include "escpos/status.h"

namespace posshell::escpos {

namespace {

bool bit(std::uint8_t b, int n)
{
    return (b >> n) & 1;
}

} // namespace

std::vector<std::string> PrinterStatus::reasons() const
{
    std::vector<std::string> r;
    // Paper out wins over paper low, so the two reasons never appear together.
    if (paperOut)
        r.emplace_back("media-empty-error");
    else if (paperLow)
        r.emplace_back("media-low-report");
    if (coverOpen)
        r.emplace_back("cover-open-error");
    if (cutterError)
        r.emplace_back("cutter-failure-error");
    if (unrecoverable)
        r.emplace_back("other-error");
    return r;
}

std::string PrinterStatus::describe() const
{
    std::string d;
    auto add = [&d](const char* what) {
        if (!d.empty())
            d += ", ";
        d += what;
    };
    if (paperOut)
        add("out of paper");
    else if (paperLow)
        add("paper low");
    if (coverOpen)
        add("cover open");
    if (cutterError)
        add("cutter error");
    if (unrecoverable)
        add("unrecoverable error");
    // offline shows only when nothing else does, and it raises no state reason.
    if (d.empty())
        d = offline ? "offline" : "ready";
    return d;
}

const std::vector<std::string>& allReasons()
{
    // Holds every reason reasons() can return, plus timed-out-error, which the filter adds itself.
    static const std::vector<std::string> all = {"media-empty-error", "media-low-report",
                                                 "cover-open-error",  "cutter-failure-error",
                                                 "other-error",       "timed-out-error"};
    return all;
}

const std::string& statusQuery()
{
    static const std::string q("\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12);
    return q;
}

bool parseStatus(const std::uint8_t answers[4], PrinterStatus& status)
{
    // 0x16 masked with 0x93 gives 0x12 and passes. Every byte is checked before status is written,
    // so a false return leaves status as it was.
    for (int i = 0; i < 4; ++i)
        if ((answers[i] & 0x93) != 0x12)
            return false;
    const std::uint8_t printer = answers[0], offline = answers[1], error = answers[2],
                       paper = answers[3];
    // Reset first so no flag from an earlier parse survives.
    status = PrinterStatus{};
    status.offline = bit(printer, 3);
    status.coverOpen = bit(offline, 2);
    status.paperOut = bit(offline, 5) || (bit(paper, 5) && bit(paper, 6));
    status.paperLow = bit(paper, 2) && bit(paper, 3);
    status.cutterError = bit(error, 3);
    status.unrecoverable = bit(error, 5);
    return true;
}

} // namespace posshell::escpos
