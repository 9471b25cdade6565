// -lh5- members as `lha a` writes them, read back by liblhasa, by lhasa's
// command-line tool, by jlha (an LHA in Java, written independently of both),
// by 7-Zip and libarchive (bsdtar), and by our own extraction.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/archiver_test_support.h"
#include "platform/archivers/archivers.h"
#include "support/generated_inputs.h"
#include "platform/liblhasa_reading.h"
#include "support/test_support.h"

namespace qlb {
namespace {

using test::Bytes;

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct MemberCase {
    std::string name;  // a DOS name, as the launcher's files have
    Bytes content;
    std::string method;
};

std::vector<MemberCase> memberCases() {
    return {
        {"EMPTY.DAT", {}, "-lh0-"},
        {"ONE.DAT", {'Z'}, "-lh0-"},  // one byte cannot get smaller
        {"ZEROS.DAT", Bytes(100000, 0), "-lh5-"},
        {"README.TXT", test::text(50000), "-lh5-"},
        {"RANDOM.DAT", test::randomBytes(40000, 9), "-lh0-"},
        {"RUN300.DAT", Bytes(300, '*'), "-lh5-"},
        {"MIXED.DAT", test::mixed(70 * 1024), "-lh5-"},  // above 64 KB
    };
}

class Lh5Archive : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> names;
        for (const MemberCase& c : cases_) {
            source_.write(c.name, asString(c.content));
            names.push_back(c.name);
        }
        std::vector<std::string> lines;
        ASSERT_EQ(lhaAdd(archive(), source_.path(), names, [&](std::string_view l) { lines.emplace_back(l); }), 0)
            << ::testing::PrintToString(lines);
    }

    std::string archive() const { return work_.file("GAMES.LZH"); }

    // The files of `dir`, keyed by upper-case name.
    std::map<std::string, std::string> filesIn(const test::TempDir& dir) const {
        std::map<std::string, std::string> files;
        for (const std::string& name : dir.list()) files[upper(name)] = dir.read(name);
        return files;
    }

    void expectAllExtracted(const std::map<std::string, std::string>& files) const {
        EXPECT_EQ(files.size(), cases_.size());
        for (const MemberCase& c : cases_) {
            const auto found = files.find(c.name);
            ASSERT_NE(found, files.end()) << c.name;
            // Compared by size and CRC: a mismatch of many kilobytes would flood the log.
            EXPECT_EQ(found->second.size(), c.content.size()) << c.name;
            EXPECT_TRUE(found->second == asString(c.content)) << c.name << " differs";
        }
    }

    const std::vector<MemberCase> cases_ = memberCases();
    test::TempDir source_;
    test::TempDir work_;
};

TEST_F(Lh5Archive, LiblhasaReadsEveryMemberWithTheMethodChosen) {
    const std::vector<test::ArchiveMember> members = test::readMembers(archive(), 1 << 30);
    ASSERT_EQ(members.size(), cases_.size());
    std::map<std::string, const test::ArchiveMember*> byName;
    for (const test::ArchiveMember& m : members) byName[upper(m.name)] = &m;
    for (const MemberCase& c : cases_) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(byName.count(c.name));
        const test::ArchiveMember& m = *byName[c.name];
        EXPECT_EQ(m.method, c.method);
        EXPECT_TRUE(m.readable) << "size or CRC-16 wrong";
        EXPECT_TRUE(m.data == c.content);
    }
}

TEST_F(Lh5Archive, EveryOtherToolExtractsTheSameFiles) {
    // `lha` on this system may be jlha through the alternatives; lhasa's own
    // name is unambiguous. Its `t` checks every member's CRC-16.
    EXPECT_EQ(test::runProgram({"lhasa", "t", archive()}, work_.path()), 0);
    std::map<std::string, std::string> expected;
    for (const MemberCase& c : cases_) expected[c.name] = asString(c.content);
    test::expectEveryReaderGives(test::lzhReaders(), archive(), expected);
}

// Short streams end at every bit of their last byte, after a literal or
// after a copy whose position takes no bits (a run, where every copy has
// distance 1, or a period of two): readers differ most in how they take the
// end of the data.
TEST(Lh5StreamEnd, EveryOtherToolReadsStreamsEndingAtEveryBit) {
    test::TempDir source;
    test::TempDir work;
    std::map<std::string, std::string> expected;
    // Lengths around one and two longest copies, where the tables change.
    std::vector<size_t> lengths;
    for (size_t length = 4; length <= 24; ++length) lengths.push_back(length);
    for (size_t length = 250; length <= 275; ++length) lengths.push_back(length);
    for (size_t length = 490; length <= 530; ++length) lengths.push_back(length);
    for (size_t length : lengths) {
        expected["RUN" + std::to_string(length) + ".DAT"] = std::string(length, '*');
        std::string period;
        for (size_t i = 0; i < length; ++i) period += "ab"[i % 2];
        expected["AB" + std::to_string(length) + ".DAT"] = period + "c";
        expected["ABX" + std::to_string(length) + ".DAT"] = period;
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) {
        source.write(name, bytes);
        names.push_back(name);
    }
    const std::string archive = work.file("ENDS.LZH");
    std::vector<std::string> lines;
    ASSERT_EQ(lhaAdd(archive, source.path(), names, [&](std::string_view l) { lines.emplace_back(l); }), 0);
    EXPECT_EQ(test::runProgram({"lhasa", "t", archive}, work.path()), 0);
    test::expectEveryReaderGives(test::lzhReaders(), archive, expected);
}

TEST_F(Lh5Archive, OurExtractionGivesTheSameFiles) {
    test::TempDir out;
    std::vector<std::string> lines;
    ASSERT_EQ(lhaExtract(archive(), out.path(), [&](std::string_view l) { lines.emplace_back(l); }), 0)
        << ::testing::PrintToString(lines);
    expectAllExtracted(filesIn(out));
}

}  // namespace
}  // namespace qlb
