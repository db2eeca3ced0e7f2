#pragma once
// Reads the CUPS raster stream a job arrives in (libcups' raster reader) and turns each page
// into ESC/POS with the Encoder. Grey pages (8 bits) go through the one threshold rule; 1-bit
// pages are taken as they are. A page wider than the print head is centred on it, as the roll
// is centred under the head: what lies beyond the head's reach is not printed, and nothing is
// scaled.

#include "escpos/encoder.h"

#include <cups/raster.h>

#include <functional>
#include <string>

namespace posshell::escpos {

struct RasterOutcome {
    bool ok = false;
    int pages = 0;
    std::string error; // why the stream was refused or cut short
};

// Writes (and empties) the bytes; false when the output failed (the job ends there).
using ByteSink = std::function<bool(std::string& bytes)>;

// Largest page accepted: longer lines, or more rows than the longest roll page (3276 mm at
// 203 dpi is 26,200 rows) with room to spare, are refused as not a receipt.
inline constexpr unsigned MaxBytesPerLine = 1u << 16;
inline constexpr unsigned MaxRows = 1u << 16;

// A header this filter prints, or the reason it does not.
bool acceptHeader(const cups_page_header2_t& h, std::string& why);

// Converts every page of the stream; sink gets the bytes in pieces as they are made. The job's
// start and end (initialise, kick, cut) are the caller's.
RasterOutcome convertPages(cups_raster_t* raster, Encoder& encoder, const ByteSink& sink);

} // namespace posshell::escpos
