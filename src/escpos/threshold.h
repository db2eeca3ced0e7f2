#pragma once
// The one rule that turns a grey level into a dot of a thermal printer, which prints black or
// nothing. The filter applies it to every raster it receives, and the tests apply it to the
// report engine's own rendering to know what the paper must show: keep it in this one place.

#include <cstdint>

namespace posshell::escpos {

// luminance: 0 black .. 255 white. Mid-grey and darker burns a dot.
constexpr bool burnsDot(std::uint8_t luminance)
{
    return luminance < 128;
}

} // namespace posshell::escpos
