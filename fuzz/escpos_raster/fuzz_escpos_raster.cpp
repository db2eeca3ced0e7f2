// The ESC/POS filter's reading of a CUPS raster stream (libcups' reader and the filter's page
// checks and conversion). Input: first byte selects the head (even: 576 dots, odd: 384), the
// rest is the stream. Beyond "no crash": the ESC/POS made of it is well formed (only
// initialise, raster bands no wider than the head, feeds, kick, cut), and it moves the paper
// by exactly the rows of the pages that were converted whole.
#include "escpos/encoder.h"
#include "escpos/raster.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Input {
    const std::uint8_t* data;
    size_t size;
    size_t at = 0;
};

ssize_t readInput(void* ctx, unsigned char* buffer, size_t length)
{
    auto* in = static_cast<Input*>(ctx);
    const size_t n = std::min(length, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<ssize_t>(n);
}

// Rows the commands move the paper by; aborts on anything the encoder must never send.
std::uint64_t checkedRows(const std::string& out, int headBytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(out.data());
    const size_t n = out.size();
    std::uint64_t rows = 0;
    size_t i = 0;
    auto need = [&](size_t k) {
        if (i + k > n)
            std::abort();
    };
    while (i < n) {
        need(2);
        if (p[i] == 0x1B && p[i + 1] == '@') {
            i += 2;
        } else if (p[i] == 0x1B && p[i + 1] == 'J') {
            need(3);
            if (p[i + 2] == 0)
                std::abort();
            rows += p[i + 2];
            i += 3;
        } else if (p[i] == 0x1B && p[i + 1] == 'p') {
            need(5);
            i += 5;
        } else if (p[i] == 0x1D && p[i + 1] == 'v') {
            need(8);
            const int x = p[i + 4] | (p[i + 5] << 8), y = p[i + 6] | (p[i + 7] << 8);
            if (p[i + 2] != '0' || p[i + 3] != 0 || x < 1 || x > headBytes || y < 1)
                std::abort();
            need(8 + static_cast<size_t>(x) * y);
            rows += static_cast<std::uint64_t>(y);
            i += 8 + static_cast<size_t>(x) * y;
        } else if (p[i] == 0x1D && p[i + 1] == 'V') {
            need(4);
            i += 4;
        } else {
            std::abort();
        }
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    using namespace posshell::escpos;
    const JobOptions options{(data[0] & 1) ? 384 : 576, Cut::Full, (data[0] & 2) != 0};
    Input in{data + 1, size - 1};
    cups_raster_t* raster = cupsRasterOpenIO(readInput, &in, CUPS_RASTER_READ);
    if (!raster)
        return 0;
    Encoder encoder(options);
    encoder.beginJob();
    std::string out;
    const RasterOutcome outcome = convertPages(raster, encoder, [&out](std::string& b) {
        out += b;
        b.clear();
        return true;
    });
    cupsRasterClose(raster);
    encoder.endJob();
    out += encoder.out();
    const std::uint64_t rows = checkedRows(out, encoder.headBytes());
    // Every row read moved the paper once: as many rows as the plain raster would have.
    if (rows != encoder.plainRasterBytes() / static_cast<std::uint64_t>(encoder.headBytes()))
        std::abort();
    (void)outcome;
    return 0;
}
