// Packs files with the launcher's own archivers, so the demo's archives are
// made by the same code that unpacks and repacks them, and unpacks them as a
// launch does (the benches set it beside the other archivers):
//   qlb-archive lha|zip ARCHIVE FILE...   (files of the current directory)
//   qlb-archive lha|zip -e ARCHIVE DIR    (every member into DIR, paths dropped)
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
        std::fprintf(stderr, "usage: %s lha|zip ARCHIVE FILE...\n       %s lha|zip -e ARCHIVE DIR\n", argv[0],
                     argv[0]);
        return 2;
    }
    // As the launcher: a file-size limit makes the write fail with a
    // message, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool lha = std::strcmp(argv[1], "lha") == 0;
    auto quiet = [](std::string_view) {};
    if (std::strcmp(argv[2], "-e") == 0) {
        if (argc != 5) return 2;
        return lha ? qlb::lhaExtract(argv[3], argv[4], quiet) : qlb::zipExtract(argv[3], argv[4], quiet);
    }
    std::vector<std::string> files(argv + 3, argv + argc);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    auto say = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    };
    return lha ? qlb::lhaAdd(argv[2], cwd, files, say) : qlb::zipAdd(argv[2], cwd, files, say);
}
