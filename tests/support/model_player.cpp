// The program of the saves model test's games: a host program that does in
// its current directory what the file QLB_MODEL_SCRIPT says, one operation
// a line, fields separated by tabs, and then writes what it left there (every
// plain file, by path, with its bytes) to the file QLB_MODEL_LEFT names:
//
//   write PATH SIZE SEED    create or rewrite (its folders made first)
//   append PATH SIZE SEED
//   delete PATH
//   rename FROM TO
//   touch PATH SECONDS      set the modification time
//   mkdir PATH              with the folders above it
//   rmtree PATH             a folder and everything in it
//   sleep MILLISECONDS      a program that plays for a while
//
// An operation that fails is passed over, as a program would carry on. The
// left file holds, for each file, its path, a line feed, its size in
// decimal, a line feed, its bytes and a line feed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Seeds with the low bit set give bytes that do not compress, the others
// text that does.
std::string bytesOf(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    static const char kText[] = "SAVE GAME LEVEL 01 SCORE 000100 ";
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (seed & 1) != 0 ? static_cast<char>(state >> 24) : kText[(i + seed / 2) % (sizeof kText - 1)];
    }
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes, bool append) {
    std::error_code ignored;
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void apply(const std::vector<std::string>& op) {
    std::error_code ignored;
    const std::string& verb = op[0];
    if ((verb == "write" || verb == "append") && op.size() == 4) {
        writeFile(op[1], bytesOf(std::stoul(op[2]), static_cast<uint32_t>(std::stoul(op[3]))), verb == "append");
    } else if (verb == "delete" && op.size() == 2) {
        ::unlink(op[1].c_str());
    } else if (verb == "rename" && op.size() == 3) {
        ::rename(op[1].c_str(), op[2].c_str());
    } else if (verb == "touch" && op.size() == 3) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::stoll(op[2]));
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, op[1].c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (verb == "mkdir" && op.size() == 2) {
        fs::create_directories(op[1], ignored);
    } else if (verb == "rmtree" && op.size() == 2) {
        fs::remove_all(op[1], ignored);
    } else if (verb == "sleep" && op.size() == 2) {
        ::usleep(static_cast<useconds_t>(std::stoul(op[1]) * 1000));
    } else {
        std::fprintf(stderr, "qlbplay: cannot read the operation \"%s\"\n", verb.c_str());
    }
}

}  // namespace

int main() {
    // A game that saves on a hang-up or a termination: what it does is
    // always done whole, so that its report is the truth.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    const char* script = std::getenv("QLB_MODEL_SCRIPT");
    const char* left = std::getenv("QLB_MODEL_LEFT");
    if (script == nullptr || left == nullptr) {
        std::fprintf(stderr, "qlbplay: QLB_MODEL_SCRIPT and QLB_MODEL_LEFT name its script and its report\n");
        return 2;
    }
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (!fields.empty()) apply(fields);
    }

    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(".", error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::string path = fs::relative(it->path(), ".").generic_string();
        std::ifstream file(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        files[path] = bytes.str();
    }
    // Written beside and renamed, so that a reader never sees half a report.
    const std::string temporary = std::string(left) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& [path, bytes] : files) out << path << '\n' << bytes.size() << '\n' << bytes << '\n';
    }
    std::rename(temporary.c_str(), left);
    return 0;
}
