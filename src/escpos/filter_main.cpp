// rastertoposshell: the CUPS filter of posshell's ESC/POS driver. It reads the job as CUPS
// raster (from pdftoraster for PDF jobs, or straight from the shell, which renders receipts
// itself) and writes ESC/POS for the backend. Around the job it asks the printer for its
// real-time status through the backend's back channel and tells CUPS what it found with STATE:
// lines, so a printer out of paper or with its cover open fails the job with that reason
// instead of swallowing it.
//
// Invoked by cupsd: rastertoposshell job user title copies options [file]
#include "escpos/encoder.h"
#include "escpos/names.h"
#include "escpos/raster.h"
#include "escpos/status.h"

#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/sidechannel.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace posshell::escpos;

namespace {

using Clock = std::chrono::steady_clock;

// How long the printer may take to answer the status query: before the job, while the backend
// connects (CUPS' socket backend first asks the printer's SNMP agent for a few seconds unless
// its URI says snmp=false) and the printer answers; after the job, while the printer takes in
// everything sent before the query.
constexpr double StatusBeforeSeconds = 5.0;
constexpr double StatusAfterSeconds = 10.0;
// A printer that takes no byte for this long has stopped: the job fails instead of hanging.
constexpr int WriteStallMs = 15000;

bool writeAll(const char* data, size_t size)
{
    while (size > 0) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&p, 1, WriteStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendBytes(std::string& bytes)
{
    const bool ok = writeAll(bytes.data(), bytes.size());
    bytes.clear();
    return ok;
}

// Sends DLE EOT 1-4 and waits for the four answers. False when the printer did not answer
// (no back channel, not an ESC/POS printer, or not there any more).
bool queryStatus(double seconds, PrinterStatus& status)
{
    std::uint8_t stale[64];
    while (cupsBackChannelRead(reinterpret_cast<char*>(stale), sizeof stale, 0.0) > 0) {
    }
    std::string query = statusQuery();
    if (!sendBytes(query))
        return false;
    std::uint8_t answers[4];
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (got < 4) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        const ssize_t n =
            cupsBackChannelRead(reinterpret_cast<char*>(answers + got), 4 - got, left);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno == EBADF)
            return false; // no back channel, or the backend closed it
    }
    return parseStatus(answers, status);
}

// Sets the reasons this status raises and clears the filter's others.
void reportState(const PrinterStatus& status, bool answering)
{
    auto set = status.reasons();
    if (!answering)
        set.emplace_back("timed-out-error");
    std::string add, remove;
    for (const auto& r : allReasons()) {
        bool on = false;
        for (const auto& s : set)
            on = on || s == r;
        std::string& list = on ? add : remove;
        list += (list.empty() ? "" : ",") + r;
    }
    if (!remove.empty())
        std::fprintf(stderr, "STATE: -%s\n", remove.c_str());
    if (!add.empty())
        std::fprintf(stderr, "STATE: +%s\n", add.c_str());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The queue's settings: the PPD's defaults with the job's options over them.
JobOptions readOptions(const char* optionText)
{
    JobOptions o;
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(optionText, 0, &options);
    const char* cut = nullptr;
    const char* kick = nullptr;
    if (const char* path = std::getenv("PPD")) {
        if (ppd_file_t* ppd = ppdOpenFile(path)) {
            ppdMarkDefaults(ppd);
            cupsMarkOptions(ppd, count, options);
            if (ppd_attr_t* a = ppdFindAttr(ppd, option::HeadDots, nullptr); a && a->value)
                o.headDots = std::atoi(a->value);
            static std::string cutChoice, kickChoice;
            if (ppd_choice_t* c = ppdFindMarkedChoice(ppd, option::CutMode))
                cut = (cutChoice = c->choice).c_str();
            if (ppd_choice_t* c = ppdFindMarkedChoice(ppd, option::DrawerKick))
                kick = (kickChoice = c->choice).c_str();
            ppdClose(ppd);
        }
    }
    if (const char* v = cupsGetOption(option::CutMode, count, options))
        cut = v;
    if (const char* v = cupsGetOption(option::DrawerKick, count, options))
        kick = v;
    if (cut && std::strcmp(cut, option::CutPartial) == 0)
        o.cut = Cut::Partial;
    else if (cut && std::strcmp(cut, option::CutNone) == 0)
        o.cut = Cut::None;
    o.kickDrawer = kick && std::strcmp(kick, option::KickBeforeCut) == 0;
    if (o.headDots < 8 || o.headDots > 4096)
        o.headDots = 576;
    cupsFreeOptions(count, options);
    return o;
}
#pragma GCC diagnostic pop

int fail(const PrinterStatus& status, bool answering, const char* what)
{
    reportState(status, answering);
    std::fprintf(stderr, "ERROR: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    setbuf(stderr, nullptr);
    const JobOptions options = readOptions(argv[5]);
    int fd = STDIN_FILENO;
    if (argc == 7 && (fd = open(argv[6], O_RDONLY)) < 0) {
        std::fprintf(stderr, "ERROR: cannot open %s: %s\n", argv[6], std::strerror(errno));
        return 1;
    }

    PrinterStatus before;
    const bool speaks = queryStatus(StatusBeforeSeconds, before);
    if (!speaks) {
        std::fputs("WARNING: the printer gives no status; printing without it\n", stderr);
    } else if (before.blocked()) {
        const std::string msg = "Printer not ready: " + before.describe();
        return fail(before, true, msg.c_str());
    } else {
        reportState(before, true);
    }

    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    Encoder encoder(options);
    encoder.beginJob();
    const RasterOutcome outcome = convertPages(raster, encoder, sendBytes);
    cupsRasterClose(raster);
    if (fd != STDIN_FILENO)
        close(fd);
    if (!outcome.ok) {
        const std::string msg = "Job not printed: " + outcome.error;
        return fail(PrinterStatus{}, true, msg.c_str());
    }
    for (int page = 1; page <= outcome.pages; ++page)
        std::fprintf(stderr, "PAGE: %d 1\n", page);
    encoder.endJob();
    if (!sendBytes(encoder.out()))
        return fail(PrinterStatus{}, false, "The printer stopped taking data");

    if (!speaks)
        return 0;
    PrinterStatus after;
    if (!queryStatus(StatusAfterSeconds, after))
        return fail(PrinterStatus{}, false, "The printer stopped answering during the job");
    if (after.blocked()) {
        const std::string msg = "Receipt not complete: " + after.describe();
        return fail(after, true, msg.c_str());
    }
    reportState(after, true);
    std::fprintf(stderr, "INFO: printed %d page(s)\n", outcome.pages);
    return 0;
}
