// Renders screens of the real lhaqlb and zipqlb as SVG images: each program
// runs in a pseudo-terminal of 80x25 and its screen is read back through the
// terminal emulator the end-to-end tests use, cell by cell, glyph and colours.
// Each starts in a copy of the demo folder (tools/make-demo.sh), so the
// pictures show what the demo shows.
//   qlb_screenshots BINARY_DIR DEMO_DIR OUTPUT_DIR
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/pty_terminal.h"
#include "platform/host/cp437.h"

namespace qlb {
namespace {

using e2e::PtyProgram;
using e2e::PtyTerminal;

constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
constexpr int kFontSize = 17;

// The 16 colours of the PC's text mode as the VGA shows them.
constexpr const char* kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                      "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                      "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

const char* colour(int pc, int fallback) { return kPalette[pc >= 0 && pc < 16 ? pc : fallback]; }

void appendEscaped(std::string& svg, char32_t glyph) {
    switch (glyph) {
    case U'&': svg += "&amp;"; return;
    case U'<': svg += "&lt;"; return;
    case U'>': svg += "&gt;"; return;
    default: break;
    }
    appendUtf8(svg, glyph < 0x20 ? U' ' : glyph);
}

// Box-drawing lines and shades are drawn as shapes, as terminals draw them,
// so that lines meet across cells whatever font shows the text. A line's
// arms run from the cell's centre: single lines on the centre, double lines
// 2.5 units either side of it.
struct Arms {
    char32_t glyph;
    const char* path;  // in cell units: 10 wide, 20 high
};
constexpr Arms kBoxGlyphs[] = {
    {U'\u2500', "M0 10H10"},
    {U'\u2502', "M5 0V20"},
    {U'\u250C', "M10 10H5V20"},
    {U'\u2510', "M0 10H5V20"},
    {U'\u2514', "M5 0V10H10"},
    {U'\u2518', "M5 0V10H0"},
    {U'\u251C', "M5 0V20M5 10H10"},
    {U'\u2524', "M5 0V20M5 10H0"},
    {U'\u252C', "M0 10H10M5 10V20"},
    {U'\u2534', "M0 10H10M5 10V0"},
    {U'\u253C', "M0 10H10M5 0V20"},
    {U'\u2550', "M0 7.5H10M0 12.5H10"},
    {U'\u2551', "M2.5 0V20M7.5 0V20"},
    {U'\u2554', "M10 7.5H2.5V20M10 12.5H7.5V20"},
    {U'\u2557', "M0 7.5H7.5V20M0 12.5H2.5V20"},
    {U'\u255A', "M2.5 0V12.5H10M7.5 0V7.5H10"},
    {U'\u255D', "M7.5 0V12.5H0M2.5 0V7.5H0"},
    {U'\u2560', "M2.5 0V20M7.5 0V7.5H10M7.5 20V12.5H10"},
    {U'\u2563', "M7.5 0V20M2.5 0V7.5H0M2.5 20V12.5H0"},
    {U'\u2566', "M0 7.5H10M0 12.5H2.5V20M10 12.5H7.5V20"},
    {U'\u2569', "M0 12.5H10M0 7.5H2.5V0M10 7.5H7.5V0"},
    {U'\u256C', "M0 7.5H2.5V0M10 7.5H7.5V0M0 12.5H2.5V20M10 12.5H7.5V20"},
};
static_assert(kCellWidth == 10 && kCellHeight == 20, "the paths are drawn for cells of 10 by 20");

const char* boxPath(char32_t glyph) {
    for (const Arms& arms : kBoxGlyphs) {
        if (arms.glyph == glyph) return arms.path;
    }
    return nullptr;
}

// Light, medium and dark shade as dot patterns of a quarter, a half and
// three quarters of the cell (their shape in the PC's font), and the full
// block: which of the patterns below, 0 for none.
int shadeLevel(char32_t glyph) {
    switch (glyph) {
    case U'\u2591': return 1;
    case U'\u2592': return 2;
    case U'\u2593': return 3;
    case U'\u2588': return 4;
    default: return 0;
    }
}

// A tile of 4 by 8 units holds eight dots of 2 by 2: a quarter of them for
// the light shade, a checkerboard for the medium one, all but the light
// shade's for the dark one, all for the full block.
std::string shadePattern(int level, int pc, const char* ink) {
    std::string tile = "<pattern id=\"shade" + std::to_string(level) + "-" + std::to_string(pc) +
                       "\" width=\"4\" height=\"8\" patternUnits=\"userSpaceOnUse\">";
    for (int y = 0; y < 8; y += 2) {
        for (int x = 0; x < 4; x += 2) {
            const bool light = (x == 0 && y == 0) || (x == 2 && y == 4);
            const bool checker = ((x + y) / 2) % 2 == 0;
            const bool inked = level == 1 ? light : level == 2 ? checker : level == 3 ? !light : true;
            if (!inked) continue;
            tile += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                    "\" width=\"2\" height=\"2\" fill=\"" + ink + "\"/>";
        }
    }
    return tile + "</pattern>\n";
}

bool drawnAsText(char32_t glyph) {
    return glyph != U' ' && glyph != 0 && boxPath(glyph) == nullptr && shadeLevel(glyph) == 0;
}

// The screen as SVG: background runs as rectangles, box lines and shades as
// shapes, then each run of one foreground colour as a text whose every glyph
// sits on its cell.
std::string renderSvg(const PtyTerminal& t, const std::string& title) {
    const int width = PtyTerminal::kColumns * kCellWidth;
    const int height = PtyTerminal::kRows * kCellHeight;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\">\n<title>" + title + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
    for (int row = 1; row <= PtyTerminal::kRows; ++row) {
        for (int column = 1; column <= PtyTerminal::kColumns;) {
            const int background = t.background(column, row);
            int end = column;
            while (end <= PtyTerminal::kColumns && t.background(end, row) == background) ++end;
            if (background > 0) {
                svg += "<rect x=\"" + std::to_string((column - 1) * kCellWidth) + "\" y=\"" +
                       std::to_string((row - 1) * kCellHeight) + "\" width=\"" +
                       std::to_string((end - column) * kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
                       "\" fill=\"" + colour(background, 0) + "\"/>\n";
            }
            column = end;
        }
    }
    std::string patterns;
    svg += "<g fill=\"none\" stroke-width=\"1.6\">\n";
    for (int row = 1; row <= PtyTerminal::kRows; ++row) {
        for (int column = 1; column <= PtyTerminal::kColumns; ++column) {
            const char32_t glyph = t.glyph(column, row);
            const std::string x = std::to_string((column - 1) * kCellWidth);
            const std::string y = std::to_string((row - 1) * kCellHeight);
            const char* ink = colour(t.foreground(column, row), 7);
            if (const char* path = boxPath(glyph)) {
                svg += "<path transform=\"translate(" + x + " " + y + ")\" stroke=\"" + ink + "\" d=\"" + path +
                       "\"/>\n";
            } else if (const int level = shadeLevel(glyph); level > 0) {
                const int pc = std::clamp(t.foreground(column, row), 0, 15);
                const std::string id = "shade" + std::to_string(level) + "-" + std::to_string(pc);
                if (patterns.find("id=\"" + id + "\"") == std::string::npos) patterns += shadePattern(level, pc, ink);
                svg += "<rect x=\"" + x + "\" y=\"" + y + "\" width=\"" + std::to_string(kCellWidth) +
                       "\" height=\"" + std::to_string(kCellHeight) + "\" stroke=\"none\" fill=\"url(#" + id + ")\"/>\n";
            }
        }
    }
    svg += "</g>\n";
    if (!patterns.empty()) svg += "<defs>\n" + patterns + "</defs>\n";
    svg += "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" font-size=\"" +
           std::to_string(kFontSize) + "\" xml:space=\"preserve\">\n";
    for (int row = 1; row <= PtyTerminal::kRows; ++row) {
        const int baseline = (row - 1) * kCellHeight + kCellHeight - 5;
        for (int column = 1; column <= PtyTerminal::kColumns;) {
            if (!drawnAsText(t.glyph(column, row))) {
                ++column;
                continue;
            }
            const int foreground = t.foreground(column, row);
            std::string xs;
            std::string text;
            int end = column;
            for (; end <= PtyTerminal::kColumns; ++end) {
                const char32_t g = t.glyph(end, row);
                if (!drawnAsText(g) || t.foreground(end, row) != foreground) break;
                xs += (xs.empty() ? "" : " ") + std::to_string((end - 1) * kCellWidth);
                appendEscaped(text, g);
            }
            svg += "<text x=\"" + xs + "\" y=\"" + std::to_string(baseline) + "\" fill=\"" + colour(foreground, 7) +
                   "\">" + text + "</text>\n";
            column = end;
        }
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

struct Scene {
    const char* file;
    const char* title;
    const char* program;
    // Brings the screen to the state to show; false when it never came.
    std::function<bool(PtyTerminal&)> reach;
};

// The mouse pointer, which the program shows as an inverted cell, rests on
// the first entry's name rather than in the middle of the frame.
bool atMenu(PtyTerminal& t) {
    t.moveMouse(28, 8);
    return t.waitUntil([&] {
        return t.rowText(23).find("Page ") != std::string::npos && t.cursorRow() == 21 && t.cursorColumn() == 57;
    });
}

}  // namespace
}  // namespace qlb

int main(int argc, char** argv) {
    using namespace qlb;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BINARY_DIR DEMO_DIR OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // The programs start in a directory of their own: an absolute path.
    char* resolved = realpath(argv[1], nullptr);
    if (resolved == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string binaries = resolved;
    std::free(resolved);
    const std::filesystem::path demo = argv[2];
    const std::string output = argv[3];
    if (!std::filesystem::exists(demo / "ZIPQLB.LUP")) {
        std::fprintf(stderr, "%s: no demo folder (tools/make-demo.sh makes one)\n", argv[2]);
        return 2;
    }

    const std::vector<Scene> scenes = {
        {"zipqlb-menu.svg", "zipqlb: the menu", "zipqlb", atMenu},
        {"lhaqlb-menu.svg", "lhaqlb: the menu", "lhaqlb", atMenu},
        {"zipqlb-notes.svg", "zipqlb: the demo's notebook, entry A", "zipqlb",
         [](PtyTerminal& t) {
             if (!atMenu(t)) return false;
             t.send("a");
             return t.waitForText("Type a note and press Enter");
         }},
        {"zipqlb-revise.svg", "zipqlb: the Revise menu", "zipqlb",
         [](PtyTerminal& t) {
             if (!atMenu(t)) return false;
             t.send("r");
             return t.waitForText("PRESS - [A]dd [B]ack [C]hange [D]elete");
         }},
    };

    int failures = 0;
    for (const Scene& scene : scenes) {
        char pattern[] = "/tmp/qlb-screens-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr) return 1;
        std::filesystem::copy(demo, dir, std::filesystem::copy_options::recursive);
        bool shown = false;
        {
            PtyTerminal t(PtyProgram{{binaries + "/" + scene.program, "s"}, dir, {"QLB_DOSBOX=none"}});
            if (scene.reach(t)) {
                t.settle(std::chrono::milliseconds(200));
                std::ofstream(output + "/" + scene.file, std::ios::binary) << renderSvg(t, scene.title);
                shown = true;
            } else {
                std::fprintf(stderr, "%s: the screen never came:\n%s\n", scene.file, t.screenText().c_str());
            }
            // Enter leaves the notebook; Esc leaves the Revise menu; q quits.
            t.send("\r");
            t.waitUntil([&] { return t.rowText(21).find("Please Enter Your Selection:") != std::string::npos ||
                                     t.rowText(21).find("PRESS - [A]dd") != std::string::npos; });
            t.send("\x1b\x1b\x1bq");
            t.waitForExit(std::chrono::seconds(5));
        }
        std::filesystem::remove_all(dir);
        if (shown) {
            std::printf("%s/%s\n", output.c_str(), scene.file);
        } else {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
