#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "memory_files.h"
#include "platform/posix/filesystem_posix.h"
#include "size/measure.h"

namespace tw::size {
namespace {

using namespace platform;
using testing::MemoryFileSystem;

TEST(SizeWalkRules, EveryAttributeAndTagCombination) {
    constexpr std::uint32_t kDir = kAttrDirectory;
    constexpr std::uint32_t kReparse = kAttrReparsePoint;
    constexpr std::uint32_t kExtras = kAttrHidden | kAttrSystem | kAttrOffline;
    const std::uint32_t tags[] = {0,         kTagSymlink,          kTagMountPoint, kTagCloud,
                                  kTagDedup, kTagNameSurrogateBit, 0x12345678};
    for (std::uint32_t extras : {0u, kExtras}) {
        for (std::uint32_t tag : tags) {
            SCOPED_TRACE(::testing::Message() << "tag " << std::hex << tag << " extras " << extras);
            const bool surrogate = (tag & kTagNameSurrogateBit) != 0;
            // Without the reparse attribute the tag field is noise and must be ignored.
            EXPECT_EQ(classify_entry(extras, tag), EntryAction::Count);
            EXPECT_EQ(classify_entry(extras | kDir, tag), EntryAction::Enter);
            // A file link (Wine shows Unix links with tag 0) adds nothing; other file reparse
            // points are the program's files. A folder reparse point is never entered.
            EXPECT_EQ(classify_entry(extras | kReparse, tag),
                      surrogate || tag == 0 ? EntryAction::Skip : EntryAction::Count);
            EXPECT_EQ(classify_entry(extras | kDir | kReparse, tag), EntryAction::Skip);
        }
    }
}

TEST(SizeWalkRules, TallySaturatesAndStopsAtTheLimit) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    SizeTally big;
    EXPECT_TRUE(big.add_file(kMax - 5));
    EXPECT_TRUE(big.add_file(5));
    EXPECT_EQ(big.bytes(), kMax);
    EXPECT_TRUE(big.add_file(1));
    EXPECT_EQ(big.bytes(), kMax);

    SizeTally few(3);
    EXPECT_TRUE(few.add_file(1));
    EXPECT_TRUE(few.add_file(2));
    EXPECT_FALSE(few.add_file(4));  // the third file is counted, then the walk ends
    EXPECT_EQ(few.bytes(), 7u);
    EXPECT_EQ(few.files(), 3u);
}

TEST(SizeMeasure, SumsFilesOfEveryDepthAndSkipsLinksAndUnreadableFolders) {
    MemoryFileSystem fs;
    fs.file("D:\\Apps\\App\\app.exe", 1000);
    fs.file("D:\\Apps\\App\\hidden.dat", 20, kAttrHidden | kAttrSystem);
    fs.file("D:\\Apps\\App\\a\\b\\c\\deep.bin", 300);
    fs.file("D:\\Apps\\App\\cloud.bin", 4000, kAttrReparsePoint | kAttrRecallOnDataAccess,
            kTagCloud);
    // A folder that is a reparse point of any kind is not entered.
    fs.link("D:\\Apps\\App\\cloudfolder", "D:\\Huge", kTagCloud);
    fs.folder("D:\\Apps\\App\\empty");
    fs.file("D:\\Apps\\App\\locked\\secret.bin", 1 << 20);
    fs.folder("D:\\Apps\\App\\locked").unlistable = true;
    fs.file("D:\\Huge\\data.bin", 1ull << 40);
    fs.link("D:\\Apps\\App\\junction", "D:\\Huge", kTagMountPoint);
    fs.link("D:\\Apps\\App\\symlink", "D:\\Huge", kTagSymlink);
    fs.link("D:\\Apps\\App\\filelink", "D:\\Huge", kTagSymlink, kAttrReparsePoint);
    EXPECT_EQ(measure_folder(fs, "D:\\Apps\\App"), 1000u + 20 + 300 + 4000);
    EXPECT_EQ(measure_folder(fs, "D:\\Apps\\Missing"), 0u);
}

// Wine shows a Unix link as a reparse point with tag 0. Such a link is never followed, to a
// folder or a file, inside the tree or out of it, so it adds nothing and cannot loop.
TEST(SizeMeasure, TagZeroLinksAddNothing) {
    MemoryFileSystem fs;
    constexpr std::uint32_t kTagZeroDir = kAttrDirectory | kAttrReparsePoint;
    fs.file("D:\\Apps\\App\\app.exe", 100);
    fs.file("D:\\Apps\\App\\sub\\lib.dll", 10);
    fs.link("D:\\Apps\\App\\sub\\up", "D:\\Apps\\App", 0, kTagZeroDir);
    fs.file("D:\\Data\\shared.bin", 1ull << 40);
    fs.link("D:\\Apps\\App\\data", "D:\\Data", 0, kTagZeroDir);
    fs.link("D:\\Apps\\App\\big.bin", "D:\\Data", 0, kAttrReparsePoint);
    EXPECT_EQ(measure_folder(fs, "D:\\Apps\\App"), 110u);
    EXPECT_EQ(fs.listings.load(), 2);
}

TEST(SizeMeasure, StopsAfterTheFileLimit) {
    MemoryFileSystem fs;
    fs.file("D:\\Apps\\App\\first.bin", 1'000'000);
    auto& many = fs.folder("D:\\Apps\\App\\many");
    many.generated_files = kMaxFilesPerFolder + 10;
    many.generated_file_size = 3;
    fs.file("D:\\Apps\\App\\zz_other\\never.bin", 7);
    fs.folder("D:\\Apps\\App\\zz_other");
    // Stack order: the last folder pushed is listed first, so zz_other comes before many.
    EXPECT_EQ(measure_folder(fs, "D:\\Apps\\App"), 1'000'000u + 7 + 3 * (kMaxFilesPerFolder - 2));
}

// The native walker on a real tree with real symbolic links.
class SizePosixWalk : public ::testing::Test {
  protected:
    SizePosixWalk() {
        char pattern[] = "/tmp/tidewick-size-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~SizePosixWalk() override { std::filesystem::remove_all(root_); }
    void write(const std::string& relative, std::size_t bytes) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }
    std::filesystem::path root_;
};

TEST_F(SizePosixWalk, LinksAreNeitherCountedNorEntered) {
    write("app/bin/app", 1500);
    write("app/share/doc/readme", 25);
    write("app/.hidden", 1);
    std::filesystem::create_directories(root_ / "app/empty");
    write("big/blob", 1 << 20);
    std::filesystem::create_directory_symlink(root_ / "big", root_ / "app/big-link");
    std::filesystem::create_directory_symlink(root_ / "app", root_ / "app/share/loop");
    std::filesystem::create_symlink(root_ / "big/blob", root_ / "app/blob-link");
    std::filesystem::create_symlink(root_ / "gone", root_ / "app/dangling");

    posix::PosixFileSystem fs;
    EXPECT_EQ(measure_folder(fs, (root_ / "app").string()), 1500u + 25 + 1);
    EXPECT_EQ(measure_folder(fs, (root_ / "app/").string()), 1500u + 25 + 1);
    EXPECT_EQ(measure_folder(fs, (root_ / "nothing").string()), 0u);
    // the link itself is followed when it is the folder asked for
    EXPECT_EQ(measure_folder(fs, (root_ / "app/big-link").string()), 1u << 20);

    EXPECT_TRUE(fs.is_directory((root_ / "app/big-link").string()));
    EXPECT_FALSE(fs.is_directory((root_ / "app/bin/app").string()));
    EXPECT_EQ(fs.final_path((root_ / "app/share/loop/bin/..").string()),
              std::filesystem::canonical(root_ / "app").string());
    EXPECT_EQ(fs.directory_id((root_ / "app/share/loop").string()),
              fs.directory_id((root_ / "app").string()));
}

}  // namespace
}  // namespace tw::size
