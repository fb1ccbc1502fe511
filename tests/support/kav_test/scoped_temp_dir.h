// A fresh directory under the temporary directory ($TMPDIR, else /tmp),
// named <prefix>_XXXXXX, removed with everything in it when the object goes:
// at the end of the test that owns it, also when an assertion of the test
// failed, and at exit for a process-wide one (a static). A forked child that
// leaves through exit() runs the destructors of its parent's objects too;
// only the process that made the directory removes it.
// Files a CI run keeps (pictures of the GUI tests) belong under
// $KAV_TEST_ARTIFACTS instead, never here.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kav_test {

class ScopedTempDir {
public:
    explicit ScopedTempDir(std::string prefix = "kav_test") : owner_(::getpid()) {
        for (char& c : prefix)
            if (c == '/') c = '_';  // parameterised test names
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / (prefix + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make a directory like " + pattern);
        path_ = pattern;
    }
    ~ScopedTempDir() {
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    pid_t owner_;
};

}  // namespace kav_test
