// Steps that end-to-end tests of a launch share, and where they find the
// programs they run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/pty_terminal.h"
#include "platform/archivers/archivers.h"
#include "support/test_support.h"

namespace qlb::e2e {

// A program of the build: the launchers, the packer, the fault injection.
inline std::string programPath(const std::string& name) { return std::string(QLB_BINARY_DIR) + "/" + name; }

// `archive` in `dir` holding `members` (host name, data), packed by the
// build's own archiver (`lha`), and `menuFile` with it as entry A running
// `program`.
inline void packEntryArchive(bool lha, const test::TempDir& dir, const std::string& archive,
                             const std::string& menuFile,
                             const std::vector<std::pair<std::string, std::string>>& members,
                             const std::string& program) {
    test::TempDir source;
    std::vector<std::string> names;
    for (const auto& [name, data] : members) {
        source.write(name, data);
        names.push_back(name);
    }
    auto quiet = [](std::string_view) {};
    ASSERT_EQ(lha ? lhaAdd(dir.file(archive), source.path(), names, quiet)
                  : zipAdd(dir.file(archive), source.path(), names, quiet),
              0);
    dir.write(menuFile, "1\r\nx\r\nGAME\r\n" + program + "\r\n");
}

// Runs entry A from the main screen and waits until the launch is over: the
// scratch directory is gone and the whole main screen has been sent again.
inline void launchFirstEntry(PtyTerminal& t, const test::TempDir& dir) {
    ASSERT_TRUE(t.waitForText("Please Enter Your Selection:")) << t.screenText();
    // After a launch the whole frame is sent again: wait for that redraw.
    const size_t sent = t.outputSize();
    t.send("a");
    ASSERT_TRUE(t.waitUntil([&] {
        return t.outputSize() > sent + 2000 && t.screenText().find("Page 1") != std::string::npos &&
               !dir.exists("__kq__");
    })) << t.screenText();
}

// In the Revise menu: adds an entry through AUTOFIND, answering Y to every
// question, and waits until `program` is offered and taken.
inline void addThroughAutofind(PtyTerminal& t, const std::string& program) {
    ASSERT_TRUE(t.waitForText("Add A File!  Are you sure? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText("AUTOFIND")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText("Install this file on the menu? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
    ASSERT_TRUE(t.waitForText(program + " found! Use this file? ( Y/N ) Y")) << t.screenText();
    t.send("Y");
}

}  // namespace qlb::e2e
