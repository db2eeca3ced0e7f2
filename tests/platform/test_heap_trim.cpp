#include "platform/heap_trim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using posshell::platform::HeapTrimmer;

namespace {

// Anonymous memory the process holds, in KiB.
long anonymousKb()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    const std::string key = "Anonymous:";
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

} // namespace

// What a busy hour leaves behind: blocks freed below one still in use. The allocator keeps them
// for reuse until the heap is trimmed.
TEST(HeapTrimmer, GivesFreedMemoryInTheMiddleOfTheHeapBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
#endif
    constexpr int Blocks = 2000;
    constexpr size_t BlockSize = 32 * 1024; // below the size glibc maps on its own
    std::vector<char*> blocks;
    for (int i = 0; i < Blocks; ++i) {
        blocks.push_back(static_cast<char*>(malloc(BlockSize)));
        std::fill_n(blocks.back(), BlockSize, char(i));
    }
    char* pin = static_cast<char*>(malloc(64)); // keeps the heap's top in use
    pin[0] = 1;
    for (char* b : blocks)
        free(b);
    const long held = anonymousKb();
    ASSERT_GT(held, 0);

    HeapTrimmer::trimNow();

    const long after = anonymousKb();
    EXPECT_LT(after, held - long(Blocks * BlockSize / 1024) / 2)
        << "held " << held << " KiB before the trim, " << after << " KiB after";
    free(pin);
}
