// Helpers of the file tests: a scratch directory, whole-file reads and
// writes, and a comma decimal locale for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kav_test/scoped_temp_dir.h"

namespace kav {
namespace testing_files {

using TempDir = kav_test::ScopedTempDir;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Switches the process to a locale whose decimal point is ',' (as a Qt
// program running for a German user does) and back to "C" at the end. The
// locale is compiled into a scratch directory when the system has none.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name) != nullptr && isComma()) return;
        const std::string dir = scratch_.file("locales");
        std::filesystem::create_directories(dir);
        const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            setenv("LOCPATH", dir.c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && isComma()) return;
        }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    bool active() const { return isComma(); }

private:
    static bool isComma() {
        char text[32];
        std::snprintf(text, sizeof(text), "%f", 1.5);
        return std::string(text) == "1,500000";
    }
    TempDir scratch_;
};

}  // namespace testing_files
}  // namespace kav
