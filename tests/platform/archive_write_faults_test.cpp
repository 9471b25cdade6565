// The read-back and the syncs of an add, for both archivers, under faults
// injected into the writes and syncs of the work file: a byte that reaches
// the disk wrong, in a member kept from the old archive or in a member
// packed anew, stops the rename; a failed sync of the work file or of the
// archive's folder fails the add. The old archive is then byte for byte
// what it was (or, after the rename, the new one is whole), no work file
// stays, and nothing is held.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "platform/dos/held_files.h"
#include "support/fault_injection.h"
#include "support/test_support.h"

namespace {

// Kept members are copied by the kernel (copy_file_range), past the write
// calls a fault can reach. While this is set the copy answers as across two
// file systems, and the archivers copy through write instead.
std::atomic<bool> gKernelCopyRefused{false};

}  // namespace

extern "C" ssize_t copy_file_range(int inFd, off64_t* inOffset, int outFd, off64_t* outOffset, size_t length,
                                   unsigned int flags) {
    using CopyFn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
    static CopyFn next = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "copy_file_range"));
    if (gKernelCopyRefused.load() || next == nullptr) {
        errno = EXDEV;
        return -1;
    }
    return next(inFd, inOffset, outFd, outOffset, length, flags);
}

namespace qlb {
namespace {

namespace faults = test::faults;
using test::fileBytes;
using test::Said;
using test::TempDir;

using Builds = ::testing::Types<test::LhaArchiver, test::ZipArchiver>;

class KernelCopyRefused {
public:
    KernelCopyRefused() { gKernelCopyRefused = true; }
    ~KernelCopyRefused() { gKernelCopyRefused = false; }
    KernelCopyRefused(const KernelCopyRefused&) = delete;
    KernelCopyRefused& operator=(const KernelCopyRefused&) = delete;
};

// The work file beside the archive begins with '.' and the archive's name.
std::string workFilePart(const char* archiveName) { return "/." + std::string(archiveName); }

template <typename Build>
class AddUnderFaults : public test::AddFixture<Build> {
protected:
    // An old archive of one member that the add keeps, and a new file.
    AddUnderFaults() {
        this->put("KEPT.DAT", test::noiseBytes(40000, 7));
        EXPECT_EQ(Build::add(this->archive(), this->root_.file("src"), {"KEPT.DAT"}, Said().out()), 0);
        old_ = fileBytes(this->archive());
        this->put("NEW.DAT", test::noiseBytes(30000, 8) + std::string(30000, 'n'));
    }

    struct Outcome {
        int status = 0;
        std::vector<faults::Fired> fired;
    };
    Outcome addUnder(const faults::Fault& fault) { return addUnder(std::vector<faults::Fault>{fault}); }
    // Under several faults at once, the first armed first.
    Outcome addUnder(const std::vector<faults::Fault>& all) {
        test::writeBytes(this->archive(), old_);
        this->said_ = Said();
        held_.clear();
        faults::Armed armed(all.front());
        for (size_t i = 1; i < all.size(); ++i) faults::arm(all[i]);
        Outcome outcome;
        outcome.status = Build::add(this->archive(), this->root_.file("src"), {"KEPT.DAT", "NEW.DAT"},
                                    this->said_.out(), &held_);
        outcome.fired = faults::firings();
        return outcome;
    }
    // What every add under a fault that fired must leave.
    void expectFailedAndOldArchiveKept(const Outcome& outcome) {
        EXPECT_NE(outcome.status, 0) << this->said_.all();
        EXPECT_TRUE(fileBytes(this->archive()) == old_) << "the old archive changed\n" << this->said_.all();
        this->expectNothingLeftBehind();
        EXPECT_TRUE(held_.empty());
    }
    // Both files, as packed, read back by every tool.
    void expectNewArchiveWhole() {
        EXPECT_EQ(this->extractedFile("KEPT.DAT"), fileBytes(this->source("KEPT.DAT")));
        EXPECT_EQ(this->extractedFile("NEW.DAT"), fileBytes(this->source("NEW.DAT")));
        this->expectOtherToolsAgree();
    }

    std::string old_;
    HeldFiles held_;
};
TYPED_TEST_SUITE(AddUnderFaults, Builds, test::LabelNames);

// One byte inverted in each write to the work file in turn, until a skip
// passes them all. A corrupted kept member (the first write) and a
// corrupted new member each stop the rename; a byte the writer puts right
// later (a header written again with its sizes) may pass, and then the new
// archive must be whole.
TYPED_TEST(AddUnderFaults, ACorruptedByteInAKeptOrANewMemberStopsTheRename) {
    KernelCopyRefused copyThroughWrite;
    const std::string workFile = workFilePart(TypeParam::kArchive);
    std::set<int> stopped;
    int skip = 0;
    for (;; ++skip) {
        SCOPED_TRACE("write " + std::to_string(skip + 1) + " corrupted");
        faults::Fault fault;
        fault.calls = faults::anyWrite;
        fault.pathContains = workFile;
        fault.effect = faults::Effect::corrupt;
        fault.skip = skip;
        const auto outcome = this->addUnder(fault);
        if (outcome.fired.empty()) {
            EXPECT_EQ(outcome.status, 0) << this->said_.all();  // no fault: an ordinary add
            break;
        }
        if (outcome.status == 0) {
            this->expectNewArchiveWhole();
            EXPECT_TRUE(this->held_.holds(this->source("NEW.DAT")));
            continue;
        }
        EXPECT_TRUE(this->said_.any("does not read back")) << this->said_.all();
        this->expectFailedAndOldArchiveKept(outcome);
        stopped.insert(skip);
    }
    EXPECT_TRUE(stopped.contains(0)) << "a corrupted kept member was not caught";
    EXPECT_GE(stopped.size(), 2u) << "no corrupted write after the kept member was caught";
}

// A write that fails, or moves only half its bytes, anywhere in the work
// file: the add fails before the rename.
TYPED_TEST(AddUnderFaults, AFailedOrShortWriteFailsTheAdd) {
    KernelCopyRefused copyThroughWrite;
    for (faults::Effect effect : {faults::Effect::fail, faults::Effect::shorten}) {
        for (int skip = 0; skip < 3; ++skip) {
            SCOPED_TRACE(std::string(effect == faults::Effect::fail ? "failed" : "short") + " write " +
                         std::to_string(skip + 1));
            faults::Fault fault;
            fault.calls = faults::anyWrite;
            fault.pathContains = workFilePart(TypeParam::kArchive);
            fault.effect = effect;
            fault.error = ENOSPC;
            fault.skip = skip;
            fault.times = -1;
            const auto outcome = this->addUnder(fault);
            ASSERT_FALSE(outcome.fired.empty());
            this->expectFailedAndOldArchiveKept(outcome);
        }
    }
}

// The new archive is read back before it is made durable, in both formats:
// when the read-back fails the work file is never synced (nor renamed), so
// a damaged archive costs no wait for the disk and the old one stays.
TYPED_TEST(AddUnderFaults, AnArchiveThatDoesNotReadBackIsNeverSynced) {
    KernelCopyRefused copyThroughWrite;
    faults::Fault corrupt;
    corrupt.calls = faults::anyWrite;
    corrupt.pathContains = workFilePart(TypeParam::kArchive);
    corrupt.effect = faults::Effect::corrupt;
    // Any sync of the work file fails, and is recorded: it must not come.
    faults::Fault syncWatched;
    syncWatched.calls = faults::anySync;
    syncWatched.pathContains = workFilePart(TypeParam::kArchive);
    syncWatched.error = EIO;
    syncWatched.times = -1;
    const auto outcome = this->addUnder({corrupt, syncWatched});
    EXPECT_TRUE(this->said_.any("does not read back")) << this->said_.all();
    this->expectFailedAndOldArchiveKept(outcome);
    ASSERT_FALSE(outcome.fired.empty());
    for (const faults::Fired& fired : outcome.fired) {
        EXPECT_EQ(fired.call & faults::anySync, 0u) << faults::callName(fired.call) << " of " << fired.path;
    }
}

// Each sync the add makes fails in turn: of the work file (the old archive
// stays) and of the archive's folder after the rename (the new archive is
// in place and whole, but the add says it is not known to be on the disk).
// The sync of .qlb-previous/ comes after the new archive is durable: the
// add is done, and says the previous version may not have been kept.
TYPED_TEST(AddUnderFaults, AFailedSyncOfTheWorkFileOrOfTheFolderFailsTheAdd) {
    const std::string folder = std::filesystem::canonical(this->root_.path()).string();
    bool workFileSyncFailed = false;
    bool folderSyncFailed = false;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("sync " + std::to_string(skip + 1) + " failed");
        faults::Fault fault;
        fault.calls = faults::anySync;
        fault.pathContains = folder;
        fault.skip = skip;
        const auto outcome = this->addUnder(fault);
        if (outcome.fired.empty()) {
            EXPECT_EQ(outcome.status, 0) << this->said_.all();
            break;
        }
        ASSERT_LT(skip, 10) << "more syncs than an add makes";
        const std::string path = outcome.fired.front().path;
        if (path == folder + "/.qlb-previous") {
            EXPECT_EQ(outcome.status, 0) << this->said_.all();
            EXPECT_TRUE(this->said_.any("may not have been kept")) << this->said_.all();
            this->expectNothingLeftBehind();
            this->expectNewArchiveWhole();
        } else if (path == folder) {
            folderSyncFailed = true;
            EXPECT_NE(outcome.status, 0) << this->said_.all();
            EXPECT_TRUE(this->said_.any("is in place but could not be made durable")) << this->said_.all();
            EXPECT_TRUE(this->held_.empty());
            this->expectNothingLeftBehind();
            this->expectNewArchiveWhole();
        } else {
            EXPECT_NE(path.find(workFilePart(TypeParam::kArchive)), std::string::npos) << path;
            workFileSyncFailed = true;
            this->expectFailedAndOldArchiveKept(outcome);
        }
    }
    EXPECT_TRUE(workFileSyncFailed);
    EXPECT_TRUE(folderSyncFailed);
}

}  // namespace
}  // namespace qlb
