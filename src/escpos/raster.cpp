/*
 * Converts each accepted page of a CUPS raster stream into encoder rows. acceptHeader vets the
 * page header, and headRow maps one raster line onto a zeroed head row with the threshold rule.
 * convertPages feeds the encoder and drains its bytes to the sink in chunks and at each page end.
 */
#include "escpos/raster.h"

#include "escpos/threshold.h"

#include <algorithm>
#include <vector>

namespace posshell::escpos {

namespace {

// Flushes the encoder's bytes once this many have gathered.
constexpr size_t SinkChunk = size_t{64} * 1024;

bool isGrey(cups_cspace_t space)
{
    // W and SW store luminance, so a high value is white; K stores ink, the reverse.
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

// Sets bit x of a packed row (MSB first).
void burn(std::uint8_t* row, int x)
{
    row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// One raster line to one head row: the line centred on the head.
void headRow(const cups_page_header2_t& h, const std::uint8_t* line, std::uint8_t* row,
             int headDots)
{
    const int width = static_cast<int>(h.cupsWidth);
    // A 640-dot line on a 576-dot head gives offset 32, so raster x 32..607 print; a 384-dot line
    // gives offset -96, so only head dots 96..479 are filled.
    const int offset = (width - headDots) / 2; // raster x of head dot 0
    const int first = std::max(0, -offset);
    const int last = std::min(headDots, width - offset);
    const bool eightBit = h.cupsBitsPerPixel == 8;
    const bool grey = isGrey(h.cupsColorSpace);
    for (int d = first; d < last; ++d) {
        const int x = d + offset;
        bool ink;
        if (eightBit) {
            const std::uint8_t v = line[x];
            ink = burnsDot(grey ? v : static_cast<std::uint8_t>(255 - v));
        } else {
            // 1-bit lines are packed MSB first; in the grey spaces a set bit is white, in K it is
            // ink.
            const bool set = (line[x >> 3] >> (7 - (x & 7))) & 1;
            ink = grey ? !set : set;
        }
        if (ink)
            burn(row, d);
    }
}

} // namespace

bool acceptHeader(const cups_page_header2_t& h, std::string& why)
{
    const cups_cspace_t space = h.cupsColorSpace;
    if (!isGrey(space) && space != CUPS_CSPACE_K) {
        why = "colour space " + std::to_string(static_cast<int>(space)) +
              " is not grey (the PPD asks for 8-bit grey)";
        return false;
    }
    if (h.cupsBitsPerPixel != 1 && h.cupsBitsPerPixel != 8) {
        why = std::to_string(h.cupsBitsPerPixel) + " bits per pixel (1 or 8 are printed)";
        return false;
    }
    if (h.cupsBitsPerColor != h.cupsBitsPerPixel) {
        why = "more than one colour per pixel";
        return false;
    }
    // The last check keeps headRow's reads of line[x] inside cupsBytesPerLine.
    if (h.cupsWidth == 0 || h.cupsBytesPerLine > MaxBytesPerLine ||
        static_cast<std::uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel >
            static_cast<std::uint64_t>(h.cupsBytesPerLine) * 8) {
        why = "width " + std::to_string(h.cupsWidth) + " does not fit " +
              std::to_string(h.cupsBytesPerLine) + " bytes per line";
        return false;
    }
    if (h.cupsHeight > MaxRows) {
        why = std::to_string(h.cupsHeight) + " rows (at most " + std::to_string(MaxRows) + ")";
        return false;
    }
    return true;
}

RasterOutcome convertPages(cups_raster_t* raster, Encoder& encoder, const ByteSink& sink)
{
    RasterOutcome outcome;
    cups_page_header2_t h;
    std::vector<std::uint8_t> line;
    std::vector<std::uint8_t> row(static_cast<size_t>(encoder.headBytes()));
    // Counted in whole bytes of dots, so a 380-dot head is treated as 384 wide for centring.
    const int headDots = encoder.headBytes() * 8;
    while (cupsRasterReadHeader2(raster, &h)) {
        if (!acceptHeader(h, outcome.error))
            return outcome;
        line.assign(h.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) !=
                h.cupsBytesPerLine) {
                // On a short read the rows already encoded are still sent, but the page is not
                // counted, and the sink's result does not change the error returned.
                encoder.endPage();
                sink(encoder.out());
                outcome.error = "page " + std::to_string(outcome.pages + 1) + " ends at row " +
                                std::to_string(y) + " of " + std::to_string(h.cupsHeight);
                return outcome;
            }
            std::fill(row.begin(), row.end(), 0);
            headRow(h, line.data(), row.data(), headDots);
            encoder.addRow(row.data());
            // Draining every SinkChunk bytes keeps out() small on long pages.
            if (encoder.out().size() >= SinkChunk && !sink(encoder.out())) {
                outcome.error = "the printer connection failed";
                return outcome;
            }
        }
        encoder.endPage();
        ++outcome.pages;
        if (!sink(encoder.out())) {
            outcome.error = "the printer connection failed";
            return outcome;
        }
    }
    // A stream with no pages also ends here, as ok with zero pages.
    outcome.ok = true;
    return outcome;
}

} // namespace posshell::escpos
