// Steps that end-to-end tests of a launch share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/pty_terminal.h"
#include "support/test_support.h"

namespace qlb::e2e {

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
