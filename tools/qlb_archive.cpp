// Packs files with the launcher's own archivers, so the demo's archives are
// made by the same code that unpacks and repacks them:
//   qlb-archive lha|zip ARCHIVE FILE...   (files of the current directory)
// The archivers hold SIGTERM, SIGINT and SIGHUP while their temporary file
// exists, so a run ended by one of them leaves the archive old or new, whole,
// and no temporary file behind.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/archivers/archivers.h"

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "lha") != 0 && std::strcmp(argv[1], "zip") != 0)) {
        std::fprintf(stderr, "usage: %s lha|zip ARCHIVE FILE...\n", argv[0]);
        return 2;
    }
    // As the launcher: a file-size limit makes the write fail with a
    // message, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> files(argv + 3, argv + argc);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    auto say = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    };
    const bool lha = std::strcmp(argv[1], "lha") == 0;
    return lha ? qlb::lhaAdd(argv[2], cwd, files, say) : qlb::zipAdd(argv[2], cwd, files, say);
}
