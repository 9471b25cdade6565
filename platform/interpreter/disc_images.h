// Disc and floppy images among a DOS program's files, mounted in DOSBox
// before the program starts: a game of the CD-ROM years kept with its disc
// image asks for the CD in its drive, and one kept with its floppies asks
// for a disk in A:.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlb {

struct ImageFile {
    std::string name;      // below the searched folder, '/'-separated
    std::string hostPath;  // the file itself, links resolved: what DOSBox opens
};

struct RefusedImage {
    std::string name;
    std::string reason;  // "a double quote in its name", ...
};

struct DiscImages {
    std::vector<ImageFile> discs;       // cue sheets, and ISO images no cue sheet stands for
    std::vector<ImageFile> floppies;    // raw images of a floppy disk's size
    std::vector<RefusedImage> refused;  // images that are not handed to DOSBox
};

// Whether DOSBox 0.74 takes an image of this size as a floppy disk: the
// sizes of its floppy geometries, 160 KiB to 2.88 MiB.
bool isFloppyImageSize(uint64_t size_bytes);

// The files a cue sheet's FILE lines name, as written there (quoted or as
// one word), in the order given.
std::vector<std::string> cueSheetFiles(std::string_view text);

// Every disc image (.cue, else .iso) and floppy image (.img, .ima of a
// floppy's size) at the top of `root` and in its folders, each in name
// order. Only files inside `root` are taken: a link that leads out of it,
// a linked folder, a cue sheet whose tracks lie elsewhere or are missing,
// and a name DOSBox cannot be given are refused; a file a mounted cue sheet
// names as its track is not taken again. Nothing when `root` cannot be read.
DiscImages findDiscImages(const std::string& root);

struct ImageMounts {
    std::vector<std::string> commands;  // DOSBox commands, as batch lines
    std::string mountedLine;            // what goes where; empty when nothing does
    std::string refusedLine;            // what was not mounted, and why; empty when all was
};

// The IMGMOUNT commands for `images`: all discs on `discLetter`, in order,
// so that DOSBox's disc swap key goes through them, the floppies on A: and
// B:. Each line to show is at most `width` characters.
ImageMounts imageMountCommands(const DiscImages& images, char discLetter, size_t width);

}  // namespace qlb
