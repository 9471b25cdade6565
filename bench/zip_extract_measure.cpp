// Extracts one ZIP archive with the built-in pkunzip, for measurements from
// outside (time, peak memory):   zip_extract_measure ARCHIVE TARGET_DIR
#include <cstdio>
#include <string_view>

#include "platform/archivers/archivers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE TARGET_DIR\n", argv[0]);
        return 2;
    }
    return qlb::zipExtract(argv[1], argv[2], [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    });
}
