// Faults injected into the writes and syncs of the process, without hooks in
// the code under test: linked into a test binary, this module's `write`,
// `pwrite`, `fsync` and `fdatasync` take the place of the C library's and
// pass every call through unless an armed fault matches it. Built as a
// shared object for LD_PRELOAD, it is armed from the environment instead
// (see fault_injection.cpp).
#pragma once

#include <cerrno>
#include <string>
#include <vector>

namespace qlb::test::faults {

// Which calls a fault watches; several may be or-ed.
enum Call : unsigned {
    write = 1,
    pwrite = 2,  // pwrite and pwrite64
    fsync = 4,
    fdatasync = 8,
    anyWrite = write | pwrite,
    anySync = fsync | fdatasync,
};

enum class Effect {
    fail,     // the call does nothing and fails with `error`
    shorten,  // a write moves only the first half of its bytes (none of one byte)
    corrupt,  // a write moves all its bytes with one of them inverted
    kill,     // the process is killed (SIGKILL) instead of making the call
};

struct Fault {
    unsigned calls = anyWrite;
    // Part of the host path of the call's descriptor; "" matches every
    // descriptor, including pipes and terminals.
    std::string pathContains;
    Effect effect = Effect::fail;
    int error = EIO;
    int skip = 0;    // matching calls let through before the first that fires
    int times = 1;   // matching calls that fire after the skip; -1: every one
    // The path must be `pathContains` itself, not merely hold it (a
    // folder's own sync, not those of the files in it).
    bool wholePath = false;
};

// What one firing did, for a test's failure message.
struct Fired {
    unsigned call = 0;
    std::string path;
};

// Adds a fault; faults armed earlier are tried first, and a call fires at
// most one fault.
void arm(const Fault& fault);
// Removes every fault and forgets what fired.
void disarmAll();
// How many calls fired a fault since the last `disarmAll`.
int fired();
std::vector<Fired> firings();

// Disarms everything when the scope ends, so a failed assertion cannot leave
// a fault armed for the next test.
class Armed {
public:
    explicit Armed(const Fault& fault) { arm(fault); }
    ~Armed() { disarmAll(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// A call's name in messages ("fsync").
std::string callName(unsigned call);

}  // namespace qlb::test::faults
