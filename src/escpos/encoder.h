#pragma once
// ESC/POS for a receipt printer's raster mode: what the filter sends for a job. Plain C++, no
// CUPS and no Qt, so the encoder is tested and fuzzed on its own.
//
// A job is: ESC @ (initialise; the printer's code page and its other settings stay as set up
// on the printer), then each page's rows top to bottom, then the optional drawer kick, then the
// cut. Rows are packed 1 bit per dot, most significant bit first, 1 = burn. Runs of blank rows
// travel as paper feed (ESC J), the other rows as raster bands (GS v 0) cut short at their
// last byte holding a dot, so the wire carries little more than the ink.

#include <cstdint>
#include <string>
#include <vector>

namespace posshell::escpos {

enum class Cut { Full, Partial, None };

struct JobOptions {
    int headDots = 576; // dots across the print head: 576 (80 mm paper), 384 (58 mm)
    Cut cut = Cut::Full;
    bool kickDrawer = false; // pulse drawer pin 2 before the cut
};

// ESC/POS command bytes the encoder and the status query use.
namespace bytes {
inline constexpr std::uint8_t ESC = 0x1B, GS = 0x1D, DLE = 0x10, EOT = 0x04;
} // namespace bytes

// Collects the bytes of one job; the filter drains out() as it goes.
class Encoder {
public:
    explicit Encoder(const JobOptions& options);

    void beginJob();
    // One row of headBytes() bytes.
    void addRow(const std::uint8_t* row);
    // Ends the page: bands and feeds still held are written.
    void endPage();
    void endJob();

    int headBytes() const { return headBytes_; }
    // The bytes produced so far and not yet taken.
    std::string& out() { return out_; }
    // Raster bytes that a plain encoding (every row whole, no feeds) would have sent.
    std::uint64_t plainRasterBytes() const { return plainBytes_; }

    // Longest band the encoder sends at once; printers' receive buffers hold far more.
    static constexpr int MaxBandRows = 128;
    // ESC J feeds at most this many dots per command.
    static constexpr int MaxFeed = 255;

private:
    void flushBand();
    void flushFeed();

    JobOptions options_;
    int headBytes_;
    std::vector<std::uint8_t> band_; // rows of the band being gathered
    int bandRows_ = 0;
    int bandWidth_ = 0; // bytes up to the last one holding a dot, over the band's rows
    int blankRows_ = 0;
    std::uint64_t plainBytes_ = 0;
    std::string out_;
};

} // namespace posshell::escpos
