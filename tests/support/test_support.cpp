/*
 * Gives tests a directory that cleans up after itself, a launcher machine whose DOS layer sits on
 * such a directory, and helpers for test names and for running DOSBox unseen. A TestMachine links
 * its state to its platform when built; a test then fills in entries and runs an action through
 * runUntilIdle, which turns the exceptions that end a script or the program into a return value.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qlb::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qlb-test-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the directory, so the pattern has to be a
    // writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make everything removable again (tests may take write permission away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The rights are added before increment steps into the directory, which would fail without
        // them. Links are left alone, as the change would reach their targets.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is missing still exists.
    return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
}

std::vector<std::string> TempDir::list(const std::string& subdir) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(subdir.empty() ? path_ : file(subdir), ignored)) {
        names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

TestMachine::TestMachine(const ArchiverProfile& profile, bool mouse) {
    pc = std::make_unique<Platform>(display, input, speaker, DosLayer(home.path()));
    pc->dosbox = "none";
    pc->commandObserver = commandLog.observer();
    pc->console.mouse.installed = mouse;
    state = std::make_unique<LauncherState>();
    state->pc = pc.get();
    // Just the address is kept, so the caller's profile must outlive the machine.
    state->profile = &profile;
}

// An action that returns and one that runs out of script both give -1; ProgramEnd gives its own
// status. Other exceptions pass through.
int TestMachine::runUntilIdle(const std::function<void()>& action) {
    try {
        action();
    } catch (const ScriptExhausted&) {
        return -1;
    } catch (const ProgramEnd& end) {
        return end.status;
    }
    return -1;
}

void TestMachine::addEntries(int count) {
    for (int i = 0; i < count; ++i) {
        state->entries[i].archiveName.assign("NAME" + std::to_string(i) + "\n");
        state->entries[i].programName.assign("name" + std::to_string(i) + ".exe\n");
    }
    state->entryCount = static_cast<int16_t>(count);
}

// Letters and digits are kept, and anything else starts a new capitalised word: "add -3 items"
// becomes "AddNegative3Items". A minus counts as a sign just before a digit and at the start or
// after a blank, so "a-1" becomes "A1". A leading blank gives "Blanks".
std::string testName(std::string_view description) {
    std::string name;
    bool wordStart = true;
    for (size_t i = 0; i < description.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(description[i]);
        const bool digitFollows = i + 1 < description.size() && std::isdigit(static_cast<unsigned char>(description[i + 1]));
        if (std::isalnum(c)) {
            name += static_cast<char>(wordStart ? std::toupper(c) : c);
            wordStart = false;
            continue;
        }
        if (name.empty() && c == ' ') {
            if (i == 0) name += "Blanks";
        } else if (c == '-' && digitFollows && (i == 0 || description[i - 1] == ' ')) {
            name += "Negative";
        } else if (c == '+' && digitFollows) {
            name += "Plus";
        }
        wordStart = true;
    }
    return name.empty() ? "Empty" : name;
}

void withHeadlessDosbox(const std::function<void()>& body) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int savedStderr = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    // If the body hangs for two minutes, SIGALRM ends the whole test process by default; alarm(0)
    // calls it off.
    alarm(120);
    body();
    alarm(0);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(devNull);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace qlb::test
