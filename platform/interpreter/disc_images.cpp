#include "platform/interpreter/disc_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/dos/descriptors.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_directory.h"
#include "platform/interpreter/dosbox_settings.h"

namespace qlb {

namespace {

// DOSBox 0.74's floppy geometries (bios_disk.cpp), by size in KiB: single
// and double sided 5.25" disks of 8, 9 and 10 sectors, 720K, 1.2M, 1.44M
// and 2.88M. An image of another size is not taken as a floppy.
constexpr uint64_t kFloppySizes_KiB[] = {160, 180, 200, 320, 360, 400, 720, 1200, 1440, 2880};

// Deeper than the folders of any game; the search goes no further.
constexpr int kMaxImageFolderDepth = 32;

// A cue sheet holds a few lines per track; a larger file is something else.
constexpr off_t kMaxCueSheet_bytes = 64 * 1024;
// DOSBox reads a cue sheet's lines into a buffer of 512 bytes and gives up
// on a longer one, and a quoted name into one of 256, cutting it short.
constexpr size_t kMaxCueLine_bytes = 511;
constexpr size_t kMaxCueName_bytes = 255;

// DOSBox keeps an image's path in a buffer of 512 bytes.
constexpr size_t kMaxImagePath_bytes = 511;

// DOSBox reads a batch line into a buffer of 4096 bytes and drops the rest
// of a longer one; the IMGMOUNT line of the discs stays well below.
constexpr size_t kMaxMountLine_bytes = 4000;

enum class ImageKind { cueSheet, iso, floppy, none };

ImageKind imageKindOf(std::string_view name) {
    const std::string_view extension = extensionOf(name);
    if (equalsIgnoringCase(extension, "CUE")) return ImageKind::cueSheet;
    if (equalsIgnoringCase(extension, "ISO")) return ImageKind::iso;
    if (equalsIgnoringCase(extension, "IMG") || equalsIgnoringCase(extension, "IMA")) return ImageKind::floppy;
    return ImageKind::none;
}

struct ImageCandidate {
    std::string name;  // below the root
    std::string path;  // the root joined with the name
    ImageKind kind;
};

// The image files of the tree below `directory`, never through a linked
// folder (which may lead anywhere) and not into hidden ones.
void collectImageFiles(const std::string& directory, const std::string& prefix, int depth,
                       std::vector<ImageCandidate>& found) {
    const DosResult<std::vector<DirectoryEntry>> entries = listHostDirectory(directory);
    if (!entries.ok()) return;
    for (const DirectoryEntry& entry : entries.value) {
        if (entry.hidden()) continue;
        const std::string path = joinHostPath(directory, entry.hostName);
        const std::string name = prefix + entry.hostName;
        if (entry.kind == DirectoryEntry::Kind::directory) {
            if (!entry.link && depth < kMaxImageFolderDepth) collectImageFiles(path, name + "/", depth + 1, found);
        } else if (entry.kind == DirectoryEntry::Kind::file) {
            const ImageKind kind = imageKindOf(entry.hostName);
            if (kind != ImageKind::none) found.push_back({name, path, kind});
        }
    }
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool liesInside(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           (root == "/" || path[root.size()] == '/');
}

// The blanks that end a word as a C++ stream reads it, which DOSBox does.
bool isCueBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view nextWord(std::string_view line, size_t& pos) {
    while (pos < line.size() && isCueBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !isCueBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// DOSBox looks for a track's file first as named (from its current
// directory, which is the root), then beside the cue sheet. The host path
// of the first that exists, or nothing.
std::optional<std::string> trackFile(const std::string& root, const std::string& cueSheet, const std::string& name) {
    const std::string asNamed = name.front() == '/' ? name : joinHostPath(root, name);
    const std::string besideSheet = joinHostPath(directoryOf(cueSheet), name);
    for (const std::string& path : {asNamed, besideSheet}) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return std::nullopt;
            return path;
        }
    }
    return std::nullopt;
}

// Why a cue sheet cannot be mounted, or nothing; the resolved files of its
// tracks go to `tracks`.
std::optional<std::string> checkCueSheet(const std::string& root, const std::string& realRoot,
                                         const std::string& cueSheet, std::vector<std::string>& tracks) {
    const std::optional<std::string> text = readSmallFile(cueSheet, kMaxCueSheet_bytes, true);
    if (!text) return "DOSBox cannot read it as a cue sheet";
    for (std::string_view line : linesOf(*text)) {
        if (line.size() > kMaxCueLine_bytes) return "DOSBox cannot read it as a cue sheet";
    }
    const std::vector<std::string> names = cueSheetFiles(*text);
    if (names.empty()) return "it names no track file";
    for (const std::string& name : names) {
        if (name.empty() || name.size() >= kMaxCueName_bytes) return "DOSBox cannot read it as a cue sheet";
        const std::optional<std::string> file = trackFile(root, cueSheet, name);
        if (!file) return "a track file it names is missing";
        const std::optional<std::string> real = resolvedPath(*file);
        if (!real || !liesInside(*real, realRoot)) return "a track file it names is out of the scratch directory";
        tracks.push_back(*real);
    }
    return std::nullopt;
}

// Why DOSBox cannot be handed this path on its command line, or nothing.
// IMGMOUNT takes it in double quotes, with no escape.
std::optional<std::string> unmountablePath(const std::string& path) {
    if (path.find('"') != std::string::npos) return "a double quote in its name";
    if (holdsControlCharacter(path)) return "a control character in its name";
    if (path.size() > kMaxImagePath_bytes) return "its path is too long for DOSBox";
    return std::nullopt;
}

// "CD/GAME.CUE" and "CD/game.iso" are one disc in two forms.
std::string folderAndStem(std::string_view name) {
    const std::string_view extension = extensionOf(name);
    return toUpperAscii(name.substr(0, name.size() - extension.size()));
}

bool inNameOrder(const ImageFile& a, const ImageFile& b) {
    const std::string upperA = toUpperAscii(a.name);
    const std::string upperB = toUpperAscii(b.name);
    return upperA != upperB ? upperA < upperB : a.name < b.name;
}

// A name as the screen shows it: DOS's separator, no control characters.
std::string shownName(std::string_view name) {
    std::string shown(name);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/') c = '\\';
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

std::string fitted(std::string line, size_t width) {
    if (line.size() > width) line = line.substr(0, width - 3) + "...";
    return line;
}

std::string mountLine(char letter, const std::vector<ImageFile>& images, std::string_view type) {
    std::string line = std::string("imgmount ") + letter;
    for (const ImageFile& image : images) line += " \"" + image.hostPath + "\"";
    return asBatchLine(line + " -t " + std::string(type));
}

}  // namespace

bool isFloppyImageSize(uint64_t size_bytes) {
    return std::any_of(std::begin(kFloppySizes_KiB), std::end(kFloppySizes_KiB),
                       [&](uint64_t kib) { return size_bytes == kib * 1024; });
}

std::vector<std::string> cueSheetFiles(std::string_view text) {
    std::vector<std::string> files;
    for (std::string_view line : linesOf(text)) {
        size_t pos = 0;
        if (!equalsIgnoringCase(nextWord(line, pos), "FILE")) continue;
        const size_t before = pos;
        const std::string_view word = nextWord(line, pos);
        if (!word.starts_with('"')) {
            files.emplace_back(word);
        } else if (word.ends_with('"')) {
            files.emplace_back(word.size() < 2 ? std::string_view{} : word.substr(1, word.size() - 2));
        } else {
            // A quoted name with blanks runs to the next quote, or the line's end.
            const size_t open = line.find('"', before);
            const size_t close = line.find('"', open + 1);
            files.emplace_back(line.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
        }
    }
    return files;
}

DiscImages findDiscImages(const std::string& root) {
    DiscImages images;
    const std::optional<std::string> realRoot = resolvedPath(root);
    if (!realRoot) return images;
    std::vector<ImageCandidate> found;
    collectImageFiles(root, "", 0, found);

    // Each file as DOSBox would open it, or the reason it is not given.
    std::vector<std::optional<std::string>> paths;
    for (const ImageCandidate& file : found) {
        std::optional<std::string> real = resolvedPath(file.path);
        std::optional<std::string> refusal;
        if (!real || !liesInside(*real, *realRoot)) {
            refusal = "a link out of the scratch directory";
        } else {
            refusal = unmountablePath(*real);
        }
        if (refusal) {
            // Only a disc or a floppy is worth a word; any other .img is not ours.
            struct stat st {};
            const bool floppySized = stat(file.path.c_str(), &st) == 0 && isFloppyImageSize(static_cast<uint64_t>(st.st_size));
            if (file.kind != ImageKind::floppy || floppySized) images.refused.push_back({file.name, *refusal});
            real.reset();
        }
        paths.push_back(real);
    }

    std::set<std::string> tracks;        // files that mounted cue sheets stand for
    std::set<std::string> sheetStems;    // "CD/GAME." of each mounted cue sheet
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].kind != ImageKind::cueSheet || !paths[i]) continue;
        std::vector<std::string> itsTracks;
        if (const std::optional<std::string> refusal = checkCueSheet(root, *realRoot, *paths[i], itsTracks)) {
            images.refused.push_back({found[i].name, *refusal});
            continue;
        }
        tracks.insert(itsTracks.begin(), itsTracks.end());
        sheetStems.insert(folderAndStem(found[i].name));
        images.discs.push_back({found[i].name, *paths[i]});
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (!paths[i] || found[i].kind == ImageKind::cueSheet || tracks.contains(*paths[i])) continue;
        if (found[i].kind == ImageKind::iso) {
            if (!sheetStems.contains(folderAndStem(found[i].name))) images.discs.push_back({found[i].name, *paths[i]});
            continue;
        }
        struct stat st {};
        if (stat(paths[i]->c_str(), &st) == 0 && isFloppyImageSize(static_cast<uint64_t>(st.st_size))) {
            images.floppies.push_back({found[i].name, *paths[i]});
        }
    }
    for (std::vector<ImageFile>* list : {&images.discs, &images.floppies}) {
        std::sort(list->begin(), list->end(), inNameOrder);
        // One file reached by two names (a link inside the tree) is one disc.
        std::set<std::string> seen;
        std::erase_if(*list, [&](const ImageFile& image) { return !seen.insert(image.hostPath).second; });
    }
    std::sort(images.refused.begin(), images.refused.end(),
              [](const RefusedImage& a, const RefusedImage& b) { return inNameOrder({a.name, {}}, {b.name, {}}); });
    return images;
}

ImageMounts imageMountCommands(const DiscImages& images, char discLetter, size_t width) {
    ImageMounts mounts;
    std::vector<RefusedImage> refused = images.refused;
    std::string mounted;

    std::vector<ImageFile> discs = images.discs;
    while (!discs.empty() && mountLine(discLetter, discs, "iso").size() > kMaxMountLine_bytes) {
        refused.push_back({discs.back().name, "too many discs for one DOSBox command"});
        discs.pop_back();
    }
    if (!discs.empty()) {
        mounts.commands.push_back(mountLine(discLetter, discs, "iso"));
        mounted += std::string(1, static_cast<char>(discLetter - 'a' + 'A')) + ":";
        for (size_t i = 0; i < discs.size(); ++i) mounted += (i == 0 ? " " : ", ") + shownName(discs[i].name);
        if (discs.size() > 1) mounted += " (Ctrl-F4 swaps)";
    }

    // DOSBox 0.74 takes one floppy image per drive, and has two drives.
    const char floppyLetters[] = {'a', 'b'};
    for (size_t i = 0; i < images.floppies.size(); ++i) {
        const ImageFile& floppy = images.floppies[i];
        if (i >= std::size(floppyLetters)) {
            refused.push_back({floppy.name, "DOSBox has two floppy drives"});
            continue;
        }
        mounts.commands.push_back(mountLine(floppyLetters[i], {floppy}, "floppy"));
        if (!mounted.empty()) mounted += "; ";
        mounted += std::string(1, static_cast<char>(floppyLetters[i] - 'a' + 'A')) + ": " + shownName(floppy.name);
    }

    if (!mounted.empty()) mounts.mountedLine = fitted("Mounted in DOSBox: " + mounted, width);
    if (!refused.empty()) {
        std::string line = "Not mounted:";
        for (size_t i = 0; i < refused.size(); ++i) {
            line += (i == 0 ? " " : "; ") + shownName(refused[i].name) + " (" + refused[i].reason + ")";
        }
        mounts.refusedLine = fitted(line, width);
    }
    return mounts;
}

}  // namespace qlb
