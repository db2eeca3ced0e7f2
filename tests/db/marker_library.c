/* A library that leaves a mark when anything loads it: its constructor writes the file named by
   POSSHELL_MARKER_FILE. Tests use it to prove that page input never loads a library. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void posshell_marker_loaded(void)
{
    const char* path = getenv("POSSHELL_MARKER_FILE");
    if (!path)
        return;
    FILE* f = fopen(path, "w");
    if (f) {
        fputs("loaded\n", f);
        fclose(f);
    }
}
