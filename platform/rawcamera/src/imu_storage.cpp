#include "imu_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "kav/utils.h"

namespace kav {
namespace tovi {

namespace {

// File layout, little-endian: tag, version, serial, the record, CRC-32 of
// everything before it.
constexpr char kTag[8] = {'K', 'A', 'V', 'I', 'M', 'U', 'P', 0};
constexpr uint32_t kVersion = 1;

#pragma pack(push, 1)
struct StoredRecord {
    char tag[8];
    uint32_t version;
    uint32_t serial;
    imu::IMUParameters parameters;
    uint32_t crc;
};
#pragma pack(pop)
static_assert(sizeof(StoredRecord) == 132, "stored IMU record layout");

std::mutex g_storageMutex;

std::string configDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kav/rawcamera";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/kav/rawcamera";
    return std::string();
}

// mkdir -p; false when a component cannot be made a directory.
bool makeDirectories(const std::string& path) {
    size_t pos = 1;
    while (pos <= path.size()) {
        pos = path.find('/', pos);
        if (pos == std::string::npos) pos = path.size();
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        ++pos;
    }
    return true;
}

uint32_t recordCrc(const StoredRecord& record) {
    return Utils::crc32(reinterpret_cast<const unsigned char*>(&record), uint32_t(offsetof(StoredRecord, crc)));
}

}  // namespace

std::string imuParametersPath(unsigned int serial) {
    const std::string dir = configDirectory();
    if (dir.empty()) return std::string();
    return dir + "/" + std::to_string(serial) + ".imuparams";
}

bool loadStoredImuParameters(unsigned int serial, imu::IMUParameters* parameters) {
    std::lock_guard<std::mutex> lock(g_storageMutex);
    const std::string path = imuParametersPath(serial);
    if (path.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    StoredRecord record{};
    const size_t got = std::fread(&record, 1, sizeof(record), file);
    const bool longer = std::fgetc(file) != EOF;
    std::fclose(file);
    if (got != sizeof(record) || longer || std::memcmp(record.tag, kTag, sizeof(kTag)) != 0 ||
        record.version != kVersion || record.serial != serial || record.crc != recordCrc(record)) {
        std::cerr << "rawcamera: ignoring the damaged IMU record " << path << std::endl;
        return false;
    }
    *parameters = record.parameters;
    return true;
}

bool storeImuParameters(unsigned int serial, const imu::IMUParameters& parameters) {
    std::lock_guard<std::mutex> lock(g_storageMutex);
    const std::string dir = configDirectory();
    if (dir.empty() || !makeDirectories(dir)) return false;
    const std::string path = imuParametersPath(serial);
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());

    StoredRecord record{};
    std::memcpy(record.tag, kTag, sizeof(kTag));
    record.version = kVersion;
    record.serial = serial;
    record.parameters = parameters;
    record.crc = recordCrc(record);

    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(&record, 1, sizeof(record), file) == sizeof(record);
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tovi
}  // namespace kav
