/*
 * Builds a job's ESC/POS bytes row by row: addRow either buffers a row into the current band or
 * counts it as blank, and each kind of run is flushed before the other starts. A band therefore
 * always goes out before the feed that follows it, and a feed before the next band. endPage and
 * endJob flush what is left, and endJob then appends the kick and the cut.
 */
#include "escpos/encoder.h"

#include <algorithm>

namespace posshell::escpos {

using namespace bytes;

Encoder::Encoder(const JobOptions& options)
    : options_(options), headBytes_((std::max(options.headDots, 8) + 7) / 8)
{
    band_.reserve(static_cast<size_t>(headBytes_) * MaxBandRows);
}

void Encoder::beginJob()
{
    out_.push_back(static_cast<char>(ESC));
    out_.push_back('@');
}

void Encoder::addRow(const std::uint8_t* row)
{
    plainBytes_ += static_cast<std::uint64_t>(headBytes_);
    int width = headBytes_;
    // Trailing zero bytes are trimmed to find how far the row's ink reaches; the full row is still
    // stored in band_.
    while (width > 0 && row[width - 1] == 0)
        --width;
    if (width == 0) {
        flushBand();
        ++blankRows_;
        return;
    }
    flushFeed();
    band_.insert(band_.end(), row, row + headBytes_);
    bandWidth_ = std::max(bandWidth_, width);
    if (++bandRows_ == MaxBandRows)
        flushBand();
}

void Encoder::flushFeed()
{
    while (blankRows_ > 0) {
        // Feeds go out in chunks of at most MaxFeed dots, so 600 blank rows become ESC J 255, 255,
        // 90.
        const int n = std::min(blankRows_, MaxFeed);
        out_.push_back(static_cast<char>(ESC));
        out_.push_back('J');
        out_.push_back(static_cast<char>(n));
        blankRows_ -= n;
    }
}

void Encoder::flushBand()
{
    if (bandRows_ == 0)
        return;
    // GS v 0 m xL xH yL yH: m 0 = normal size; x in bytes, y in dots.
    const char head[] = {static_cast<char>(GS),
                         'v',
                         '0',
                         0,
                         static_cast<char>(bandWidth_ & 0xFF),
                         static_cast<char>(bandWidth_ >> 8),
                         static_cast<char>(bandRows_ & 0xFF),
                         static_cast<char>(bandRows_ >> 8)};
    out_.append(head, sizeof head);
    for (int r = 0; r < bandRows_; ++r) {
        const auto* row = band_.data() + static_cast<size_t>(r) * headBytes_;
        // Each stored row is headBytes_ long, but only the widest inked extent over the band is
        // sent for every row.
        out_.append(reinterpret_cast<const char*>(row), static_cast<size_t>(bandWidth_));
    }
    band_.clear();
    bandRows_ = 0;
    bandWidth_ = 0;
}

void Encoder::endPage()
{
    flushBand();
    flushFeed();
}

void Encoder::endJob()
{
    endPage();
    if (options_.kickDrawer) {
        // ESC p m t1 t2: pin 2 (m = 0), 50 ms on, 500 ms off (2 ms units).
        const char kick[] = {static_cast<char>(ESC), 'p', 0, 25, static_cast<char>(250)};
        out_.append(kick, sizeof kick);
    }
    if (options_.cut != Cut::None) {
        // GS V m n: feed to the cutter, then cut (65 full, 66 partial), n = 0 extra feed.
        out_.push_back(static_cast<char>(GS));
        out_.push_back('V');
        out_.push_back(options_.cut == Cut::Full ? 65 : 66);
        out_.push_back(0);
    }
}

} // namespace posshell::escpos
