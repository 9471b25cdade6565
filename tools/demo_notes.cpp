// The demo's program: a notebook kept in NOTES.TXT in the directory it runs
// in. It shows the notes and adds the lines the user types, so a Rezip
// visibly keeps what was written.
#include <fstream>
#include <iostream>
#include <string>

int main() {
    std::cout << "\n  The notebook (kept in NOTES.TXT inside the archive)\n"
              << "  ---------------------------------------------------\n";
    {
        std::ifstream notes("NOTES.TXT");
        std::string line;
        int count = 0;
        while (std::getline(notes, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::cout << "  " << ++count << ". " << line << "\n";
        }
        if (count == 0) std::cout << "  (no notes yet)\n";
    }
    std::cout << "\n  Type a note and press Enter (an empty line leaves).\n";
    std::ofstream notes("NOTES.TXT", std::ios::app);
    for (;;) {
        std::cout << "  > " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line) || line.empty()) break;
        notes << line << "\r\n";
        notes.flush();
        if (!notes) {
            std::cout << "  Cannot write NOTES.TXT\n";
            return 1;
        }
    }
    return 0;
}
