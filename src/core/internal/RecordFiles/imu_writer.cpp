// .imu writer: magic block and header, then one 64-byte record per sample.
//
// Records are written with pwrite at the offset that the count of complete
// records gives, so a failed (possibly partial) write is neither counted nor
// leaves a gap or a torn record in front of later records; end() drops any
// such partial tail and always rewrites the header.
//
// The header's sample and .kav frame counts in the file are kept current:
// after every complete record (or group) the header is written again, after
// the records it counts, so a process killed at any point leaves a file
// whose counts name only records that are completely there.
#include "kav/imu_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "imu_file_io.h"

namespace kav {
namespace imu {

struct IMUWriterVars {
    int fd = -1;
    std::string path;
    bool opened = false;
    bool writeFailed = false;  // a record write failed since init
    IMUFileMagicHeader magic{};
    IMUFileHeader header{};
    unsigned int serial = 0;
    tovi::PRODUCT_NAME product = tovi::PRODUCT_NAME_VISTREL_P0;
    unsigned char hardwareVersion[3] = {0, 0, 0};
    IMUParameters parameters{};
};

namespace {

bool write_at(int fd, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

int64_t data_end(const IMUFileHeader& header) {
    return imufile::sample_offset(imufile::Version::V06, header.sample_count);
}

// Writes the records of buffer behind the complete ones, then the header
// with the counts that include them. False, counting nothing, when either
// write fails.
bool append(IMUWriterVars* v, const unsigned char* buffer, size_t size, uint32_t samples, uint32_t groups) {
    if (!write_at(v->fd, buffer, size, data_end(v->header))) return false;
    IMUFileHeader next = v->header;
    next.sample_count += samples;
    next.kav_frame_count += groups;
    if (!write_at(v->fd, &next, sizeof(next), IMU_FILE_HEADER_OFFSET)) return false;
    v->header = next;
    return true;
}

void fill_record(unsigned char* out, const IMUData& sample, int kavFrameIndex, int groupSize) {
    IMUSamplePrefix prefix{};
    prefix.kav_frame_index = kavFrameIndex;
    prefix.group_size = groupSize;
    std::memcpy(out, &prefix, sizeof(prefix));
    imufile::store_sample(sample, out + sizeof(prefix));
}

}  // namespace

IMUWriter::IMUWriter(unsigned int serial, tovi::PRODUCT_NAME product, const unsigned char* hardwareVersion,
                     IMUParameters parameters)
    : vars(new IMUWriterVars) {
    vars->serial = serial;
    vars->product = product;
    if (hardwareVersion) std::memcpy(vars->hardwareVersion, hardwareVersion, 3);
    vars->parameters = parameters;
    vars->magic = imufile::current_magic();
}

IMUWriter::~IMUWriter() {
    end();
    delete vars;
}

int IMUWriter::init(const char* path) {
    if (vars->opened) end();

    vars->header = IMUFileHeader{};
    vars->header.serial_number = vars->serial;
    vars->header.parameters = vars->parameters;
    vars->header.product_name = static_cast<uint8_t>(vars->product & 0xff);
    std::memcpy(vars->header.hardware_version, vars->hardwareVersion, 3);
    vars->writeFailed = false;

    vars->path = path ? path : "";
    vars->opened = false;
    if (!path) return RESULT_CODE_OPEN_FILE_FAILED;
    vars->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (vars->fd < 0) return RESULT_CODE_OPEN_FILE_FAILED;

    if (!write_at(vars->fd, &vars->magic, sizeof(vars->magic), 0) ||
        !write_at(vars->fd, &vars->header, sizeof(vars->header), IMU_FILE_HEADER_OFFSET)) {
        ::close(vars->fd);
        vars->fd = -1;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    vars->opened = true;
    return RESULT_CODE_OK;
}

int IMUWriter::record(const IMUData& sample, int kavFrameIndex, int groupSize) {
    if (!vars->opened) {
        std::cerr << "Error file is not opened(write)" << std::endl;
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    unsigned char buffer[IMU_RECORD_SIZE_V06];
    fill_record(buffer, sample, kavFrameIndex, groupSize);
    if (!append(vars, buffer, sizeof(buffer), 1, 0)) {
        vars->writeFailed = true;
        std::cerr << "Error writing file failed" << std::endl;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    return RESULT_CODE_OK;
}

int IMUWriter::record(const std::vector<IMUData>& samples, int kavFrameIndex) {
    if (!vars->opened) {
        std::cerr << "Error file is not opened(write)" << std::endl;
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    if (samples.empty()) return RESULT_CODE_OK;

    // The whole group goes out in one write and is counted only when complete.
    const int groupSize = static_cast<int>(samples.size());
    std::vector<unsigned char> buffer(samples.size() * IMU_RECORD_SIZE_V06);
    for (size_t i = 0; i < samples.size(); ++i)
        fill_record(buffer.data() + i * IMU_RECORD_SIZE_V06, samples[i], kavFrameIndex, groupSize);
    if (!append(vars, buffer.data(), buffer.size(), static_cast<uint32_t>(samples.size()), 1)) {
        vars->writeFailed = true;
        std::cerr << "Error writing file failed" << std::endl;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    return RESULT_CODE_OK;
}

int IMUWriter::end() {
    int result = RESULT_CODE_OK;
    if (vars->opened) {
        bool ok = write_at(vars->fd, &vars->header, sizeof(vars->header), IMU_FILE_HEADER_OFFSET);
        // A failed write may have left part of a record behind the last
        // complete one.
        if (vars->writeFailed && ::ftruncate(vars->fd, static_cast<off_t>(data_end(vars->header))) != 0)
            ok = false;
        if (::close(vars->fd) != 0) ok = false;
        vars->fd = -1;
        vars->opened = false;
        if (!ok) {
            std::cerr << "Error writing file failed" << std::endl;
            result = RESULT_CODE_FILE_WRITE_FAILED;
        }
    }
    vars->path.clear();
    vars->path.shrink_to_fit();
    return result;
}

}  // namespace imu
}  // namespace kav
