/*
 * Grows a random game from a seed and can put its archive on disk. makeSavesGame takes its choices
 * from a single Dice, so the order of the draws is part of the result: one more or one fewer
 * shifts the choices after it for the same seed. A Tree runs alongside: the archive's members go
 * in first, then addOperation picks its targets from it and keeps it in step with the lines it
 * adds. makeGameArchive and script read the finished game and draw nothing.
 */
#include "support/saves_game.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include <zip.h>

#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::test {

namespace {

// Draws advance one shared engine, so even a draw whose result is ignored changes what follows.
// Ranges must not be empty: below(0) would ask for 0 to -1, which the distribution does not allow,
// so both forms of pick need a container with something in it.
class Dice {
public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    // 0 <= result < n
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    uint32_t word() { return static_cast<uint32_t>(engine_()); }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<size_t>(below(static_cast<int>(from.size())))];
    }
    template <typename T>
    T pick(const std::set<T>& from) {
        auto it = from.begin();
        std::advance(it, below(static_cast<int>(from.size())));
        return *it;
    }

private:
    std::mt19937_64 engine_;
};

std::string letters(Dice& dice, int count, bool upper) {
    std::string name;
    for (int i = 0; i < count; ++i) {
        const int k = dice.below(36);
        // Of the 36 values, 0 to 25 are letters and 26 to 35 digits: k = 28 gives '2'.
        char c = k < 26 ? static_cast<char>('a' + k) : static_cast<char>('0' + k - 26);
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    return name;
}

std::string dosName(Dice& dice, bool upper = true) {
    std::string name = letters(dice, dice.between(1, 8), upper);
    if (dice.chance(0.8)) name += "." + letters(dice, dice.between(1, 3), upper);
    return name;
}

std::string longName(Dice& dice) {
    static const std::vector<std::string> kWords = {"saved", "game", "slot", "Level", "player one", "config"};
    std::string name = dice.pick(kWords) + " " + std::to_string(dice.between(1, 99));
    if (dice.chance(0.5)) name += dice.chance(0.5) ? ".sav" : ".dat";
    return name;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// "A/B/C" gives "A/B", then "A", then "", which is what ends the loops that climb from a path to
// its top folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string flipCase(std::string name) {
    for (char& c : name) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (std::islower(static_cast<unsigned char>(c))) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

// One time in ten each: empty, one to three bytes, or 20000 to 70000; otherwise 4 to 4000. The
// largest exceed the 65536-byte buffer in readZip, so they take more than one read there.
size_t someSize(Dice& dice) {
    switch (dice.below(10)) {
        case 0: return 0;
        case 1: return static_cast<size_t>(dice.between(1, 3));
        case 2: return static_cast<size_t>(dice.between(20000, 70000));
        default: return static_cast<size_t>(dice.between(4, 4000));
    }
}

// What the generator believes is in the scratch directory, to aim the
// operations at names that are there; qlbplay's report is the truth.
struct Tree {
    std::set<std::string> files;
    std::set<std::string> folders;  // "" is the directory itself

    void addFile(const std::string& path) {
        files.insert(path);
        for (std::string folder = folderOf(path); !folder.empty(); folder = folderOf(folder)) folders.insert(folder);
    }
    // The slash after the folder keeps neighbours out: removing "A" takes "A/X" but not "AB/X".
    // erase hands back the next iterator, since the erased one is no longer valid.
    void removeUnder(const std::string& folder) {
        for (auto it = files.begin(); it != files.end();) {
            it = it->rfind(folder + "/", 0) == 0 ? files.erase(it) : std::next(it);
        }
        for (auto it = folders.begin(); it != folders.end();) {
            it = (*it == folder || it->rfind(folder + "/", 0) == 0) ? folders.erase(it) : std::next(it);
        }
    }
    // Gives "", the scratch directory itself, in about four of ten draws and whenever no folder is
    // known, which also keeps pick away from an empty set.
    std::string someFolder(Dice& dice) const {
        if (folders.empty() || dice.chance(0.4)) return "";
        return dice.pick(folders);
    }
};

// Tabs part the fields because names from longName hold blanks.
std::string writeOp(const char* verb, const std::string& path, size_t size, uint32_t seed) {
    return std::string(verb) + "\t" + path + "\t" + std::to_string(size) + "\t" + std::to_string(seed);
}

// One roll of 100 picks the kind, each test taking what the ones before it left: below 26 a new
// file, 26 to 37 a rewrite, 38 to 47 an append, and so on. With no files known the first branch
// runs whatever the roll, so the later ones can pick from tree.files. A call may add two lines,
// when a file replaces a folder, or none, when a twin would have the same name or there is no
// folder to replace.
void addOperation(Dice& dice, Tree& tree, std::vector<std::string>& ops) {
    const int kind = dice.below(100);
    if (kind < 26 || tree.files.empty()) {
        // A new file: mostly DOS names, some as a host program writes them.
        std::string name;
        const int style = dice.below(10);
        if (style < 6) name = dosName(dice);
        else if (style < 8) name = longName(dice);
        else name = dosName(dice, false);
        const std::string path = joinPath(tree.someFolder(dice), name);
        ops.push_back(writeOp("write", path, someSize(dice), dice.word()));
        tree.addFile(path);
    } else if (kind < 38) {
        ops.push_back(writeOp("write", dice.pick(tree.files), someSize(dice), dice.word()));
    } else if (kind < 48) {
        ops.push_back(writeOp("append", dice.pick(tree.files), someSize(dice), dice.word()));
    } else if (kind < 55) {
        const std::string path = dice.pick(tree.files);
        ops.push_back("delete\t" + path);
        tree.files.erase(path);
    } else if (kind < 62) {
        const std::string from = dice.pick(tree.files);
        const std::string to = joinPath(dice.chance(0.7) ? folderOf(from) : tree.someFolder(dice), dosName(dice));
        ops.push_back("rename\t" + from + "\t" + to);
        // Erase before adding: should the new name equal the old one, the other order would drop a
        // file that is still there.
        tree.files.erase(from);
        tree.addFile(to);
    } else if (kind < 68) {
        // An old time, as a program that restores a file's date would set.
        ops.push_back("touch\t" + dice.pick(tree.files) + "\t" + std::to_string(315532800 + dice.below(1 << 28)));
    } else if (kind < 80) {
        // A save folder: mostly one level, now and then far past DOS's 64
        // characters of path.
        const int depth = dice.chance(0.75) ? dice.between(1, 2) : dice.between(3, 40);
        std::string folder;
        for (int level = 0; level < depth; ++level) {
            // Builds from the outermost level inwards. At 40 levels even one-character names make
            // 79 characters with their slashes.
            folder = joinPath(folder, dice.chance(0.8) ? letters(dice, dice.between(1, 8), true) : longName(dice));
        }
        if (dice.chance(0.15)) {
            ops.push_back("mkdir\t" + folder);  // and nothing in it
            for (std::string f = folder; !f.empty(); f = folderOf(f)) tree.folders.insert(f);
        } else {
            const std::string path = joinPath(folder, dosName(dice));
            ops.push_back(writeOp("write", path, someSize(dice), dice.word()));
            tree.addFile(path);
        }
    } else if (kind < 86) {
        // A name DOS hides.
        const std::string path = joinPath(tree.someFolder(dice), "." + letters(dice, dice.between(1, 8), false));
        ops.push_back(writeOp("write", path, someSize(dice), dice.word()));
        tree.addFile(path);
    } else if (kind < 93) {
        // A twin: the name of a file beside it in the other case.
        const std::string of = dice.pick(tree.files);
        const std::string twin = joinPath(folderOf(of), flipCase(nameOf(of)));
        // A name without letters, such as "12.3", has no other case; writing it would hit the same
        // file, so no operation is added.
        if (twin == of) return;
        ops.push_back(writeOp("write", twin, someSize(dice), dice.word()));
        tree.addFile(twin);
    } else if (!tree.folders.empty()) {
        // A file where a folder was.
        const std::string folder = dice.pick(tree.folders);
        // The folder must go first, since a plain file cannot be written under a name that a
        // directory holds. The tree follows in the same order, so the name moves from folders to
        // files.
        ops.push_back("rmtree\t" + folder);
        tree.removeUnder(folder);
        ops.push_back(writeOp("write", folder, someSize(dice), dice.word()));
        tree.addFile(folder);
    }
}

}  // namespace

std::string gameBytes(size_t size, uint32_t seed) {
    static const char kText[] = "LEVEL DATA 0001 TILES GRASS WATER ";
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. An even seed instead starts the 34-character text at offset seed / 2, so seed 4
        // begins "VEL DATA"; the - 1 leaves out the closing null.
        bytes[i] = (seed & 1) != 0 ? static_cast<char>(state >> 24) : kText[(i + seed / 2) % (sizeof kText - 1)];
    }
    return bytes;
}

std::string faultName(GameFault fault) {
    switch (fault) {
        case GameFault::none: return "none";
        case GameFault::addWriteFails: return "add write fails";
        case GameFault::diskFull: return "disk full";
        case GameFault::folderSyncFails: return "folder sync fails";
        case GameFault::killAtCall: return "SIGKILL at a call";
        case GameFault::killAtTime: return "SIGKILL at a time";
        case GameFault::termAtTime: return "SIGTERM at a time";
        case GameFault::hangUpAtTime: return "SIGHUP at a time";
    }
    return "?";
}

SavesGame makeSavesGame(uint64_t seed) {
    // Multiplying by an odd number and adding one is one-to-one modulo 2^64, so different seeds
    // give the engine different starts; seed 0 gives it 1.
    Dice dice(seed * 0x9E3779B97F4A7C15ull + 1);
    SavesGame game;
    game.seed = seed;
    game.lha = dice.chance(0.5);
    game.withFolders = dice.chance(0.4);
    game.archiveMissing = dice.chance(0.04);
    Tree tree;
    // Without an archive the tree starts empty, so the first operation is bound to be a new file.
    if (!game.archiveMissing) {
        std::vector<std::string> folders = {""};
        if (game.withFolders) {
            for (int i = dice.between(1, 3); i > 0; --i) {
                std::string folder = letters(dice, dice.between(2, 8), true);
                if (dice.chance(0.3)) folder += "/" + letters(dice, dice.between(2, 8), true);
                folders.push_back(folder);
            }
        }
        std::set<std::string> taken;
        for (int i = dice.between(1, 6); i > 0; --i) {
            const std::string path = joinPath(dice.pick(folders), dosName(dice));
            std::string key = path;
            for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The key is in capitals, so names that differ in case count as one member. A repeat
            // uses up its turn, so there may be fewer members than rolled, but the first is never
            // refused and at least one remains.
            if (!taken.insert(key).second) continue;
            game.members.push_back({path, gameBytes(someSize(dice), dice.word()), dice.chance(0.4)});
            tree.addFile(path);
        }
    }
    for (int i = dice.between(1, 12); i > 0; --i) addOperation(dice, tree, game.operations);
    game.rezipOn = !dice.chance(0.12);
    const int fault = dice.below(100);
    if (fault < 45) game.fault = GameFault::none;
    else if (fault < 55) game.fault = GameFault::addWriteFails;
    else if (fault < 63) game.fault = GameFault::diskFull;
    else if (fault < 71) game.fault = GameFault::folderSyncFails;
    else if (fault < 81) game.fault = GameFault::killAtCall;
    else if (fault < 88) game.fault = GameFault::killAtTime;
    else if (fault < 95) game.fault = GameFault::termAtTime;
    else game.fault = GameFault::hangUpAtTime;
    // About half the draws put the fault within the first three matching calls, the others
    // anywhere in the first forty. This and the delay are drawn whatever the fault, so the draws
    // after them stay in step.
    game.faultSkip = dice.chance(0.5) ? dice.below(3) : dice.below(40);
    game.faultDelay_us = dice.below(60000);
    game.answer = dice.chance(0.6) ? LeftoverAnswer::pack : LeftoverAnswer::discard;
    return game;
}

std::string makeGameArchive(const SavesGame& game, const std::string& home) {
    const std::string path = home + "/" + game.archiveName();
    if (game.lha) {
        // lhaAdd is given files on disk, so the members are laid out in a temporary directory that
        // goes away on return. The stored flag plays no part here.
        TempDir source;
        std::vector<std::string> names;
        for (const GameMember& m : game.members) {
            source.write(m.path, m.bytes);
            names.push_back(m.path);
        }
        return lhaAdd(path, source.path(), names, [](std::string_view) {}) == 0 ? "" : "lha a failed";
    }
    // The ZIP archive comes from libzip, stored or deflated member by member.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return "libzip cannot create " + path;
    for (const GameMember& m : game.members) {
        // The last argument leaves the buffer with the game: libzip does not free it and reads it
        // as late as zip_close, so the member's bytes must stay in place until then.
        zip_source_t* source = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
        zip_int64_t index = zip_file_add(archive, m.path.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            // libzip takes over the source when the add succeeds, so it is freed by hand on
            // failure alone; zip_discard then drops the archive without writing it.
            zip_source_free(source);
            zip_discard(archive);
            return "libzip cannot add " + m.path;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0);
    }
    // The members are compressed and written here, so a full disk shows up at this call rather
    // than at the adds.
    return zip_close(archive) == 0 ? "" : "libzip cannot write " + path;
}

std::string SavesGame::script() const {
    std::ostringstream out;
    out << "seed " << seed << ": " << (lha ? "LZH" : "ZIP") << (withFolders ? " with folders" : " flat")
        << (archiveMissing ? ", archive missing" : "") << ", Rezip " << (rezipOn ? "on" : "off") << ", fault "
        << faultName(fault);
    // Both a delay and a call count were drawn; the one without effect on this fault is left out
    // of the text.
    if (fault == GameFault::killAtTime || fault == GameFault::termAtTime || fault == GameFault::hangUpAtTime) {
        out << " after " << faultDelay_us << " us";
    } else if (fault != GameFault::none) {
        out << " after " << faultSkip << " calls";
    }
    out << ", leftover " << (answer == LeftoverAnswer::pack ? "packed" : "thrown away") << "\n";
    for (const GameMember& m : members) {
        out << "  member " << m.path << " (" << m.bytes.size() << " bytes" << (m.stored ? ", stored" : "") << ")\n";
    }
    for (const std::string& op : operations) {
        std::string line = op;
        std::replace(line.begin(), line.end(), '\t', ' ');
        out << "  " << line << "\n";
    }
    return out.str();
}

}  // namespace qlb::test
