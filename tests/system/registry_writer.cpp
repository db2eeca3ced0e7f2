// Helper process for the concurrent-writers test: writes `count` values named <tag>_<i> and
// rewrites the shared value "last" after each, through the "reg_Write" command, then exits
// 0 when every write answered "1".

#include "system/registry.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_writer TAG COUNT\n");
        return 2;
    }
    const QString tag = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        if (posshell::system::regWrite("Software\\Shared", tag + "_" + n, "value " + n) != "1" ||
            posshell::system::regWrite("software\\shared", "last", tag + n) != "1") {
            std::fprintf(stderr, "write %d of %s failed\n", i, argv[1]);
            return 1;
        }
    }
    return 0;
}
