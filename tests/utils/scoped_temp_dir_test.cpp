// The tests' scoped temporary directory (tests/support): what every test
// that writes files relies on to leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kav_test/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Everything below the directory goes with it: files, folders, a FIFO and
// a link, but not what the link points to.
TEST(ScopedTempDir, RemovesItsTreeButNotWhatALinkPointsTo) {
    const kav_test::ScopedTempDir outside("kav_scoped_outside");
    const std::string target = outside.file("kept.txt");
    std::ofstream(target) << "kept";
    std::string path;
    {
        const kav_test::ScopedTempDir dir("kav_scoped");
        path = dir.path();
        EXPECT_EQ(fs::temp_directory_path(), fs::path(path).parent_path());
        EXPECT_EQ(0u, fs::path(path).filename().string().rfind("kav_scoped_", 0)) << path;
        EXPECT_EQ(path + "/a.kav", dir.file("a.kav"));
        fs::create_directories(dir.file("sub/deeper"));
        std::ofstream(dir.file("sub/deeper/a.kav")) << "frames";
        ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
        fs::create_directory_symlink(outside.path(), dir.file("link"));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(target));
}

// Two directories of one prefix are two directories; a test name's '/'
// (parameterised tests) makes no subfolder.
TEST(ScopedTempDir, EachObjectHasADirectoryOfItsOwn) {
    const kav_test::ScopedTempDir a("kav_scoped"), b("kav_scoped"), c("kav_scoped_Modes/Case/1");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_directory(b.path()));
    EXPECT_EQ(fs::temp_directory_path(), fs::path(c.path()).parent_path());
}

// TMPDIR decides where the directories go.
TEST(ScopedTempDir, FollowsTmpdir) {
    const kav_test::ScopedTempDir base("kav_scoped_base");
    const char* saved = std::getenv("TMPDIR");
    const std::string old = saved != nullptr ? saved : "";
    setenv("TMPDIR", base.path().c_str(), 1);
    std::string path;
    {
        const kav_test::ScopedTempDir dir("kav_scoped");
        path = dir.path();
    }
    if (saved != nullptr) {
        setenv("TMPDIR", old.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(fs::path(base.path()), fs::path(path).parent_path());
    EXPECT_TRUE(fs::is_empty(base.path()));
}

// A forked child that ends through exit() runs the destructors of its
// parent's objects: it must not take the parent's directory with it.
TEST(ScopedTempDir, ForkedChildLeavesTheParentsDirectory) {
    static const kav_test::ScopedTempDir processWide("kav_scoped_static");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            const kav_test::ScopedTempDir own("kav_scoped_child");
            std::ofstream(own.file("x")) << "x";
        }
        std::exit(0);  // the statics' destructors run here
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_directory(processWide.path()));
}

}  // namespace
