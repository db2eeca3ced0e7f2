// The ESC/POS driver's parts without CUPS running: the encoder against the simulated
// printer's decoder, the status bytes both ways, and CUPS raster streams in memory.
#include "escpos/encoder.h"
#include "escpos/raster.h"
#include "escpos/status.h"
#include "escpos/threshold.h"
#include "support/escpos_printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace posshell;
using escpos::Cut;
using escpos::Encoder;
using escpos::JobOptions;

namespace {

// Rows of dots (one byte per dot) made by a rule.
std::vector<std::uint8_t> makeDots(int width, int height, const std::function<bool(int, int)>& ink)
{
    // Dots are stored row after row, dot (x, y) at index y*width + x, with 1 for ink.
    std::vector<std::uint8_t> dots(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dots[static_cast<size_t>(y) * width + x] = ink(x, y) ? 1 : 0;
    return dots;
}

// Packs each row most significant bit first: dot x goes to byte x>>3 under bit 0x80>>(x&7). For
// example x=383 goes to byte 47, bit 0x01. The row is zeroed each time because only set bits are
// written. beginJob comes before the rows and endJob after them.
std::string encode(const JobOptions& o, const std::vector<std::uint8_t>& dots, int height)
{
    Encoder e(o);
    e.beginJob();
    std::vector<std::uint8_t> row(static_cast<size_t>(e.headBytes()));
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < o.headDots; ++x)
            if (dots[static_cast<size_t>(y) * o.headDots + x])
                row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        e.addRow(row.data());
    }
    e.endJob();
    return e.out();
}

// One encoder case: head width, number of rows, the rule that places ink, the cut, and whether to
// kick the drawer.
struct EncodeCase {
    const char* name;
    int headDots;
    int height;
    std::function<bool(int, int)> ink;
    Cut cut;
    bool kick;
};

} // namespace

TEST(EscposEncoder, StripsDecodeToTheRowsSent)
{
    // The cases cover a page with no ink, a partial cut with a kick, only the head's last dot, a
    // page taller than one band, and a blank gap of 888 rows, longer than the 255 the case name
    // refers to.
    const EncodeCase cases[] = {
        {"blank page", 576, 300, [](int, int) { return false; }, Cut::Full, false},
        {"text lines", 576, 400, [](int x, int y) { return (y / 20) % 2 && (x * y) % 7 < 3; },
         Cut::Partial, true},
        {"right edge only", 384, 50, [](int x, int) { return x == 383; }, Cut::Full, false},
        {"longer than a band", 576, 700, [](int x, int y) { return (x + y) % 3 == 0; }, Cut::None,
         true},
        {"blank run over 255", 384, 900, [](int, int y) { return y < 3 || y > 890; }, Cut::Full,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dots = makeDots(c.headDots, c.height, c.ink);
        // JobOptions is built in order: head dots, cut, kick.
        const std::string wire = encode({c.headDots, c.cut, c.kick}, dots, c.height);
        test::EscposDecoder d(c.headDots);
        d.feed(wire.data(), wire.size(), {});
        EXPECT_EQ(d.unknownBytes, 0u);
        // Without a cut no strip is completed, so the rows are still in the decoder's current
        // strip.
        const test::Strip& s = c.cut == Cut::None ? d.current_ : d.strips.at(0);
        EXPECT_EQ(s.height(), c.height);
        EXPECT_TRUE(s.dots == dots);
        EXPECT_EQ(s.cut, c.cut == Cut::Full ? "full" : c.cut == Cut::Partial ? "partial" : "");
        EXPECT_EQ(d.kicks, c.kick ? 1 : 0);
        ASSERT_FALSE(s.events.empty());
        // Every strip starts with the printer being initialised.
        EXPECT_EQ(s.events.front(), "init");
        if (c.cut != Cut::None) {
            EXPECT_EQ(s.events.back(), "cut");
        }
        if (c.kick && c.cut != Cut::None) {
            // When a receipt both kicks and cuts, the kick comes just before the cut.
            EXPECT_EQ(s.events[s.events.size() - 2], "kick");
        }
    }
}

TEST(EscposEncoder, BlankRowsTravelAsFeedAndBandsStopAtTheirLastDot)
{
    // 100 rows of a short text line in the first 10 mm, 100 blank rows.
    const int h = 200;
    // Ink only in odd rows below 100 and in dots 0 to 79, which is 10 bytes of each row.
    const auto dots = makeDots(576, h, [](int x, int y) { return y < 100 && x < 80 && y % 2; });
    const std::string wire = encode({576, Cut::Full, false}, dots, h);
    // Plain raster would be 200 rows of 72 bytes; the band carries 10 bytes per inked row.
    EXPECT_LT(wire.size(), 100u * 10 + 100);
    test::EscposDecoder d(576);
    d.feed(wire.data(), wire.size(), {});
    EXPECT_TRUE(d.strips.at(0).dots == dots);
}

// Feeding one byte at a time makes the decoder keep part-read commands between reads.
TEST(EscposEncoder, CommandsCutAcrossReadsDecodeTheSame)
{
    const auto dots = makeDots(384, 60, [](int x, int y) { return (x ^ y) & 4; });
    const std::string wire = encode({384, Cut::Full, true}, dots, 60);
    test::EscposDecoder d(384);
    for (char c : wire)
        d.feed(&c, 1, {});
    EXPECT_TRUE(d.strips.at(0).dots == dots);
    EXPECT_EQ(d.kicks, 1);
}

TEST(EscposStatus, PrinterAnswersBecomeReasons)
{
    struct Case {
        const char* name;
        test::SimulatedStatus printer;
        std::vector<std::string> reasons;
        bool blocked;
    };
    const Case cases[] = {
        {"ready", {}, {}, false},
        {"paper out", {.paperOut = true}, {"media-empty-error"}, true},
        {"paper low", {.paperLow = true}, {"media-low-report"}, false},
        {"cover open", {.coverOpen = true}, {"cover-open-error"}, true},
        {"cutter", {.cutterError = true}, {"cutter-failure-error"}, true},
        {"unrecoverable", {.unrecoverable = true}, {"other-error"}, true},
        {"paper out, cover open",
         {.paperOut = true, .coverOpen = true},
         {"media-empty-error", "cover-open-error"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EscposDecoder d(576);
        // The decoder answers the driver's status query from the simulated status it is given.
        const std::string& q = escpos::statusQuery();
        const std::string answers = d.feed(q.data(), q.size(), c.printer);
        // parseStatus reads four bytes, so anything other than four answers fails here.
        ASSERT_EQ(answers.size(), 4u);
        escpos::PrinterStatus s;
        ASSERT_TRUE(escpos::parseStatus(reinterpret_cast<const std::uint8_t*>(answers.data()), s));
        // Reasons come in a fixed order; paper out is listed before cover open when both hold.
        EXPECT_EQ(s.reasons(), c.reasons);
        // Paper low is reported but does not block printing; each error does.
        EXPECT_EQ(s.blocked(), c.blocked);
    }
    // Four bytes that are not a status answer must be refused.
    const std::uint8_t notStatus[4] = {'O', 'K', 0x12, 0x12};
    escpos::PrinterStatus s;
    EXPECT_FALSE(escpos::parseStatus(notStatus, s));
}

namespace {

// A CUPS raster stream in memory.
struct MemoryStream {
    // write appends to bytes; read hands them back from position at onward, and returns 0 once all
    // have been read.
    std::string bytes;
    size_t at = 0;
    static ssize_t write(void* ctx, unsigned char* data, size_t size)
    {
        static_cast<MemoryStream*>(ctx)->bytes.append(reinterpret_cast<char*>(data), size);
        return static_cast<ssize_t>(size);
    }
    static ssize_t read(void* ctx, unsigned char* data, size_t size)
    {
        auto* m = static_cast<MemoryStream*>(ctx);
        const size_t n = std::min(size, m->bytes.size() - m->at);
        std::memcpy(data, m->bytes.data() + m->at, n);
        m->at += n;
        return static_cast<ssize_t>(n);
    }
};

// 203 dpi both ways and one colour. Bytes per line are rounded up: 464 dots at 1 bit give
// (464+7)/8 = 58, and 640 at 8 bits give 640.
cups_page_header2_t header(unsigned width, unsigned height, unsigned bits, cups_cspace_t space)
{
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 203;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
    h.cupsBytesPerLine = (width * bits + 7) / 8;
    h.cupsColorSpace = space;
    h.cupsNumColors = 1;
    return h;
}

// Decodes what the filter makes of the stream.
escpos::RasterOutcome convert(MemoryStream& m, int headDots, test::EscposDecoder& d)
{
    // Reads back the stream written earlier, from its start since at is 0.
    cups_raster_t* r = cupsRasterOpenIO(&MemoryStream::read, &m, CUPS_RASTER_READ);
    Encoder e({headDots, Cut::Full, false});
    e.beginJob();
    std::string all;
    // Each chunk the filter produces is appended and then cleared, so all holds the whole output
    // in order.
    auto outcome = escpos::convertPages(r, e, [&all](std::string& b) {
        all += b;
        b.clear();
        return true;
    });
    cupsRasterClose(r);
    // endJob after the pages adds the job's closing commands, including the full cut that
    // completes the strip.
    e.endJob();
    all += e.out();
    d.feed(all.data(), all.size(), {});
    return outcome;
}

} // namespace

TEST(EscposRaster, GreyPagesAreThresholdedAndCentredOnTheHead)
{
    // An 80 mm page (640 dots) of grey levels on a 576-dot head: 32 dots each side are beyond
    // the head's reach.
    const unsigned w = 640, h = 40;
    // The grey levels wrap through all 256 values, so the threshold is tried on both sides.
    auto grey = [](unsigned x, unsigned y) {
        return static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    };
    MemoryStream m;
    cups_raster_t* r = cupsRasterOpenIO(&MemoryStream::write, &m, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t hd = header(w, h, 8, CUPS_CSPACE_W);
    ASSERT_TRUE(cupsRasterWriteHeader2(r, &hd));
    std::vector<unsigned char> line(w);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x)
            line[x] = grey(x, y);
        cupsRasterWritePixels(r, line.data(), w);
    }
    cupsRasterClose(r);

    test::EscposDecoder d(576);
    const auto outcome = convert(m, 576, d);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.pages, 1);
    const test::Strip& s = d.strips.at(0);
    ASSERT_EQ(s.height(), static_cast<int>(h));
    int wrong = 0;
    for (unsigned y = 0; y < h; ++y)
        for (int x = 0; x < 576; ++x)
            wrong += s.dot(x, static_cast<int>(y)) != escpos::burnsDot(grey(x + 32, y));
    EXPECT_EQ(wrong, 0);
}

TEST(EscposRaster, NarrowOneBitPagesSitInTheMiddle)
{
    // A 58 mm page (464 dots) of 1-bit black on the 576-dot head: 56 blank dots each side.
    const unsigned w = 464, h = 8;
    MemoryStream m;
    cups_raster_t* r = cupsRasterOpenIO(&MemoryStream::write, &m, CUPS_RASTER_WRITE);
    cups_page_header2_t hd = header(w, h, 1, CUPS_CSPACE_K);
    ASSERT_TRUE(cupsRasterWriteHeader2(r, &hd));
    // In the K colour space a set bit is black, so 0xFF lines are solid ink.
    std::vector<unsigned char> line(hd.cupsBytesPerLine, 0xFF);
    for (unsigned y = 0; y < h; ++y)
        cupsRasterWritePixels(r, line.data(), hd.cupsBytesPerLine);
    cupsRasterClose(r);
    test::EscposDecoder d(576);
    ASSERT_TRUE(convert(m, 576, d).ok);
    const test::Strip& s = d.strips.at(0);
    // (576-464)/2 = 56, so dots 56 to 519 are inked; 55 and 520 are the first blank dots on each
    // side.
    for (int x : {0, 55, 56, 519, 520, 575})
        EXPECT_EQ(s.dot(x, 3), x >= 56 && x < 520) << x;
}

TEST(EscposRaster, PagesItCannotPrintAreRefused)
{
    struct Case {
        const char* name;
        cups_page_header2_t h;
    };
    cups_page_header2_t tooWide = header(640, 4, 8, CUPS_CSPACE_W);
    // 100 bytes cannot hold 640 8-bit pixels, so the header does not match itself.
    tooWide.cupsBytesPerLine = 100;
    const Case cases[] = {
        {"colour", header(64, 4, 24, CUPS_CSPACE_RGB)},
        {"16-bit grey", header(64, 4, 16, CUPS_CSPACE_W)},
        {"width beyond the line", tooWide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(escpos::acceptHeader(c.h, why));
        // Each refusal must also say why.
        EXPECT_FALSE(why.empty());
    }
}
