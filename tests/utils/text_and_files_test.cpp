/*
 * Checks the Utils helpers: crc32 on a few known inputs, split dropping empty pieces, and
 * get_file_names listing a directory by a regular expression on the extension, sorted by name.
 * Each FileListing test gets a fresh temporary directory filled with the same set of entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kav/utils.h"
#include "kav_test/scoped_temp_dir.h"

namespace kav {
namespace {

using Names = std::vector<std::string>;

TEST(Crc32, StandardCheckValue) {
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(Utils::crc32(digits, 9), 0xCBF43926u);
    // A null buffer with length 0 must give 0 and must not be read.
    EXPECT_EQ(Utils::crc32(nullptr, 0), 0u);
    const unsigned char zero = 0;
    EXPECT_EQ(Utils::crc32(&zero, 1), 0xD202EF8Du);
}

TEST(Split, DropsEmptyPieces) {
    const struct {
        std::string text;
        Names pieces;
    } cases[] = {
        {"a,,b,", {"a", "b"}},
        {"", {}},
        {"abc", {"abc"}},
        {",x,y", {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::split(c.text, ','), c.pieces) << c.text;
}

class FileListing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.kav", "a.kav", "c.KAV", "d.kav.bak", "e.png", "x.k-v"}) touch(name);
        // A directory whose name matches the extension never appears in any listing below.
        ASSERT_EQ(mkdir((dir + "/f.kav").c_str(), 0755), 0);
        // The relative link to e.png appears in every listing, whatever the expression, even an
        // invalid one.
        ASSERT_EQ(symlink("e.png", (dir + "/link.txt").c_str()), 0);
    }
    void touch(const std::string& name) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // scratch is declared before dir, so it is built first; dir is initialised from its path.
    kav_test::ScopedTempDir scratch{"kav_listing"};
    const std::string dir = scratch.path();
};

TEST_F(FileListing, FiltersByExtensionAndSorts) {
    // c.KAV and d.kav.bak are left out, and a.kav comes before b.kav although it was created after
    // it.
    EXPECT_EQ(Utils::get_file_names(dir, "kav"), (Names{"a.kav", "b.kav", "link.txt"}));
    EXPECT_EQ(Utils::get_file_names(dir, ""),
              (Names{"a.kav", "b.kav", "c.KAV", "d.kav.bak", "e.png", "link.txt", "x.k-v"}));
    // The extension is a regular expression: its dot matches any character.
    EXPECT_EQ(Utils::get_file_names(dir, "k.v"), (Names{"a.kav", "b.kav", "link.txt", "x.k-v"}));
}

TEST_F(FileListing, InvalidExpressionMatchesNoFileAndDoesNotThrow) {
    Names names;
    // An unbalanced parenthesis is not a valid expression; the call must not throw, and only the
    // link is listed.
    EXPECT_NO_THROW(names = Utils::get_file_names(dir, "(kav"));
    EXPECT_EQ(names, (Names{"link.txt"}));
}

TEST(FileListingErrors, MissingDirectoryReportsAndReturnsNothing) {
    testing::internal::CaptureStderr();
    const Names names = Utils::get_file_names("/nonexistent/kav/dir", "kav");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open dir error...\n");
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace kav
