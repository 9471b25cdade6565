// A launcher started in a folder of the test's making, its main screen
// drawn, for the Revise menu and its dialogues.
#pragma once

#include <initializer_list>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/launcher.h"
#include "core/menu_file.h"
#include "maintenance/revise_menu.h"
#include "screen/main_screen.h"
#include "support/test_support.h"

namespace qlb::test {

// The Revise menu's prompt on its bottom line.
inline const std::string kRevisePrompt = "PRESS - [A]dd [B]ack [C]hange [D]elete ";

// The bytes of a ZIP local header naming `member`, then some data: enough
// for the archive scan, which reads names from the raw bytes.
inline std::string archiveHolding(const std::string& member) {
    std::string bytes = std::string("PK\x03\x04\x0a\x00", 6) + std::string(20, '\0');
    bytes += static_cast<char>(member.size());
    bytes += std::string("\x00\x00\x00", 3);
    bytes += member;
    bytes += std::string("\x01\x02\x03 data \xff", 11);
    return bytes;
}

// The menu file's lines, as DOS text.
inline std::string menuText(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

struct MaintenanceMachine : TestMachine {
    // `menu`: the menu file's content before start-up (none when empty).
    explicit MaintenanceMachine(const ArchiverProfile& p = kZipProfile, const std::string& menu = "",
                                std::map<char, std::string> drives = {})
        : TestMachine(p) {
        if (!drives.empty()) pc->dos = DosLayer(home.path(), std::move(drives));
        if (!menu.empty()) home.write(p.menuFileName, menu);
        startUp(s(), 0, nullptr);
        resetScreen(s());
        drawMainScreen(s());
        speaker.sweeps = 0;
    }
    // A menu file with the entries NAME0/name0.exe ... and the work drive.
    static std::string entriesMenu(int count, const std::string& drive = "x") {
        std::string text = std::to_string(count) + "\r\n" + drive + "\r\n";
        for (int i = 0; i < count; ++i) text += menuText({"NAME" + std::to_string(i), "name" + std::to_string(i) + ".exe"});
        return text;
    }

    // The Revise menu as R opens it; the exit status when the program ended, else -1.
    int revise() { return runUntilIdle([&] { reviseMenu(s()); }); }
    std::string menuFile() const {
        return home.exists(profile().menuFileName) ? home.read(profile().menuFileName) : "(none)";
    }
    const ArchiverProfile& profile() const { return *state->profile; }
};

// A scenario is replayed from the start for each point a test looks at: a
// dialogue cannot be resumed once the script has run out inside it.
using MachineMaker = std::function<std::unique_ptr<MaintenanceMachine>()>;

// Makes machines over `menu` (none when empty) whose home directory then
// holds `files` (host name, bytes).
inline MachineMaker machineWith(std::vector<std::pair<std::string, std::string>> files, std::string menu = "",
                                const ArchiverProfile& profile = kZipProfile) {
    return [files = std::move(files), menu = std::move(menu), profile = &profile] {
        auto m = std::make_unique<MaintenanceMachine>(*profile, menu);
        for (const auto& [name, bytes] : files) m->home.write(name, bytes);
        return m;
    };
}

// A machine from `make`, the Revise menu opened and `keys` typed; the screen
// stands as the program left it waiting for the next key.
inline std::unique_ptr<MaintenanceMachine> afterKeys(const MachineMaker& make, std::string_view keys) {
    std::unique_ptr<MaintenanceMachine> m = make();
    m->input.type(keys);
    m->revise();
    return m;
}

}  // namespace qlb::test
