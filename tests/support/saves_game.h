// A random game for the saves model test, made from a seed: an archive (ZIP
// or LZH, flat or with folders, members stored and compressed), what its
// program does in the scratch directory (the operations qlbplay reads), Rezip
// on or off, a fault at some point of the launch, and the answers of the
// next start. The same seed always makes the same game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlb::test {

struct GameMember {
    std::string path;  // '/' between folders
    std::string bytes;
    bool stored = false;  // ZIP: stored rather than deflated
};

enum class GameFault {
    none,
    addWriteFails,  // a write to the archive's temporary file fails (EIO)
    diskFull,       // every write under the home directory fails (ENOSPC) from some point on
    folderSyncFails,  // an fsync under the home directory fails (EIO)
    killAtCall,     // SIGKILL at a chosen write or sync of the launcher
    killAtTime,     // SIGKILL after a chosen delay
    termAtTime,     // SIGTERM after a chosen delay
    hangUpAtTime,   // SIGHUP after a chosen delay
};

// What the next start answers to the offer of a leftover: it keeps it, then
// packs it or throws it away.
enum class LeftoverAnswer { pack, discard };

struct SavesGame {
    uint64_t seed = 0;
    bool lha = false;       // the LZH build, else the ZIP build
    bool withFolders = false;
    bool archiveMissing = false;  // the entry's archive does not exist; run anyway
    std::vector<GameMember> members;
    std::vector<std::string> operations;  // qlbplay's lines
    bool rezipOn = true;
    GameFault fault = GameFault::none;
    int faultSkip = 0;        // matching calls let through first
    int faultDelay_us = 0;    // for the faults at a time
    LeftoverAnswer answer = LeftoverAnswer::pack;

    std::string archiveName() const { return lha ? "GAME.LZH" : "GAME.ZIP"; }
    // The game as text, to replay it by hand or read what it did.
    std::string script() const;
};

SavesGame makeSavesGame(uint64_t seed);
// Writes the game's archive into `home`; what went wrong, "" when nothing.
std::string makeGameArchive(const SavesGame& game, const std::string& home);
std::string faultName(GameFault fault);

// Bytes for a seed: odd seeds give bytes that do not compress.
std::string gameBytes(size_t size, uint32_t seed);

}  // namespace qlb::test
