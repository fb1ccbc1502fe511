// CRC-32, string splitting and directory listing.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <iostream>
// GCC 12 reports -Wmaybe-uninitialized inside <regex> in optimised sanitizer
// builds (false positives in the standard header); silenced for the
// header's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "kav/utils.h"

namespace kav {
namespace {

// The 256 remainders of the reflected polynomial 0xEDB88320, built at compile time.
constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kav_crc32tab = makeCrc32Table();
static_assert(kav_crc32tab[1] == 0x77073096u && kav_crc32tab[255] == 0x2D02EF8Du, "standard CRC-32 table");

// regex_match can itself throw (complexity limits) on odd patterns.
bool fullMatch(const std::string& name, const std::regex& pattern) {
    try {
        return std::regex_match(name, pattern);
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace

uint32_t Utils::crc32(const unsigned char* data, uint32_t length) {
    if (length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) crc = kav_crc32tab[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::string> Utils::split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter))
        if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

std::vector<std::string> Utils::get_file_names(std::string directory, std::string extension) {
    std::vector<std::string> names;
    // The extension is a regular expression; one that does not compile
    // matches nothing rather than throwing out of the library.
    std::regex pattern;
    bool patternValid = true;
    if (!extension.empty()) {
        try {
            pattern = std::regex("(.*?)(\\." + extension + ")", std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            patternValid = false;
        }
    }

    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        std::cerr << "Open dir error..." << std::endl;
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_REG) {
            if (extension.empty() || (patternValid && fullMatch(name, pattern))) names.push_back(name);
        } else if (entry->d_type == DT_LNK) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kav
