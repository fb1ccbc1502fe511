// .imu reader: a cursor over the samples of a version 0.6 or 0.5 file.
//
// Between calls the file stands at the record after the current sample,
// so a cursor is fully described by the current sample index and prefix
// and can be restored after a failed positioning. Counts and group sizes
// from the file are bounded before they drive a read or a loop.
#include "kav/imu_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "imu_file_io.h"

namespace kav {
namespace imu {

using imufile::Version;

namespace {
// A kav_frame_index of -1 marks that no group has been entered yet, so getCurrentKavPosition gives
// -1 and getTargetKavPosition gives 0.
IMUSamplePrefix no_prefix() {
    IMUSamplePrefix prefix{};
    prefix.kav_frame_index = -1;
    return prefix;
}
}  // namespace

// All reader state sits behind IMUReader's pointer. Every method that moves the file keeps current
// and the stream position in step, either through seek_cursor or by reading records in order.
struct IMUReaderVars {
    std::ifstream file;
    std::string path;
    bool opened = false;
    IMUFileMagicHeader magic{};
    IMUFileHeader header{};
    Version version = Version::V06;
    unsigned char sample[IMU_STORED_SAMPLE_SIZE] = {};
    int current = -1;  // index of the last sample read or skipped
    IMUSamplePrefix prefix = no_prefix();  // prefix of the last group entered
    bool readFailed = false;               // a read came up short; cleared by positioning

    // init rejects sample counts above INT_MAX, so this cast does not wrap; before a successful
    // init the header is zeroed and the count is 0.
    int count() const { return static_cast<int>(header.sample_count); }

    // Leaves file, path and opened alone; callers close the file themselves.
    void reset() {
        magic = IMUFileMagicHeader{};
        header = IMUFileHeader{};
        version = Version::V06;
        current = -1;
        prefix = no_prefix();
        readFailed = false;
    }

    // Puts the file at the record after sample current.
    bool seek_cursor() {
        // A short read leaves failbit set, and seekg does nothing on a failed stream, so the state
        // is cleared first.
        file.clear();
        // With current -1 this is the offset of sample 0; with current 4 in a 0.6 file it is the
        // samples offset plus five records.
        file.seekg(imufile::sample_offset(version, static_cast<int64_t>(current) + 1));
        return !file.fail();
    }

    struct Cursor {
        int current;
        IMUSamplePrefix prefix;
        bool readFailed;
    };
    Cursor save() const { return {current, prefix, readFailed}; }
    // The result of the seek is ignored; a failed seek leaves the stream failed and the next read
    // comes up short.
    void restore(const Cursor& cursor) {
        current = cursor.current;
        prefix = cursor.prefix;
        readFailed = cursor.readFailed;
        seek_cursor();
    }
};

IMUReader::IMUReader() : vars(new IMUReaderVars) {}

IMUReader::~IMUReader() {
    end();
    delete vars;
}

int IMUReader::init(const char* path) {
    // Reopening closes the previous file first, and reset means a failed init leaves opened false
    // and every count at 0.
    if (vars->opened) end();
    vars->reset();
    vars->path = path ? path : "";
    if (!path) return RESULT_CODE_OPEN_FILE_FAILED;

    vars->file.clear();
    vars->file.open(path, std::ios::in | std::ios::binary);
    if (!vars->file.is_open()) return RESULT_CODE_OPEN_FILE_FAILED;

    // The header goes into a local so vars->header only takes values that passed the checks below.
    IMUFileHeader stored{};
    imufile::HeadStatus status = imufile::read_head(vars->file, &vars->magic, &stored, &vars->version);
    const char* error = nullptr;
    if (status == imufile::HeadStatus::BAD_MAGIC || status == imufile::HeadStatus::BAD_HEADER) {
        error = "file header error";
    } else if (status == imufile::HeadStatus::BAD_VERSION) {
        std::cerr << "KAV IMU version is invalid." << std::endl;
        error = "kav imu file version error";
    } else if (stored.sample_count > INT_MAX ||
               (vars->version == Version::V06 && stored.kav_frame_count > INT_MAX)) {
        // count() and getImuNumberOfKavFrames cast these to int, so larger values are refused
        // here.
        error = "imu file header counts out of range";
    }
    if (error) {
        std::cerr << error << std::endl;
        vars->file.close();
        vars->reset();
        return RESULT_CODE_INVALID_IMU_FILE;
    }

    if (vars->version == Version::V06) {
        vars->header = stored;
    } else {
        // A 0.5 header holds only the sample count and the serial number;
        // its cameras were all of the same product and hardware.
        vars->header = IMUFileHeader{};
        // All other bytes read as a 0.5 header are dropped.
        vars->header.sample_count = stored.sample_count;
        vars->header.serial_number = stored.serial_number;
        vars->header.product_name = tovi::PRODUCT_NAME_VISTREL_Q1;
        vars->header.hardware_version[0] = 3;
    }
    vars->opened = true;
    return RESULT_CODE_OK;
}

int IMUReader::read(IMUData* sample, int* kavFrameIndex) {
    if (!vars->opened) {
        std::cerr << "Error file is not opened(read)" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    // With count 10, current 9 is the end; with count 0, current -1 already meets -1.
    if (vars->current >= vars->count() - 1) {
        std::cerr << ".imu current frame index(" << vars->current << ") is >= (total frame count - 1) ("
                  << vars->count() - 1 << ")" << std::endl;
        return RESULT_CODE_END_OF_IMU_FILE;
    }
    // readFailed sticks: after a short read the position is unknown, so reads refuse until a
    // positioning call clears it.
    if (vars->readFailed || !sample) {
        std::cerr << "Error reading file" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    // Reading into a copy keeps a partly read prefix out of the cursor when the read fails.
    IMUSamplePrefix prefix = vars->prefix;
    if (!imufile::read_record(vars->file, vars->version, &prefix, vars->sample)) {
        vars->readFailed = true;
        std::cerr << "Error reading file" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    vars->prefix = prefix;
    vars->current += 1;
    imufile::load_sample(vars->sample, sample);
    if (kavFrameIndex) *kavFrameIndex = vars->version == Version::V06 ? prefix.kav_frame_index : 0;
    return RESULT_CODE_OK;
}

// Takes the record at the cursor as the start of a group and uses its prefix, then reads
// group_size - 1 more records and discards their prefixes. It does not check that the cursor
// stands at a group start.
int IMUReader::read(std::vector<IMUData>* samples, int* kavFrameIndex) {
    if (!vars->opened) {
        std::cerr << "Error file is not opened(read)" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    if (vars->current >= vars->count() - 1) return RESULT_CODE_END_OF_IMU_FILE;
    if (!samples) {
        std::cerr << "Error reading file" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    // The vector is cleared before the version and readFailed checks, so those failures return it
    // empty.
    samples->clear();
    if (vars->version == Version::V05) {
        std::cerr << "0.5.x file does not support this function" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    if (vars->readFailed) {
        std::cerr << "Error reading file" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }

    IMUSamplePrefix prefix{};
    if (!imufile::read_record(vars->file, vars->version, &prefix, vars->sample)) {
        vars->readFailed = true;
        std::cerr << "Error reading file" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    vars->prefix = prefix;
    if (kavFrameIndex) *kavFrameIndex = prefix.kav_frame_index;

    // A damaged group size reads at least the one sample and never more
    // than the samples the header promises.
    const int left = vars->count() - 1 - vars->current;
    // A group_size of 0 or below gives 1; a group_size of 50 with 8 samples left gives 8.
    const int n = std::min(std::max(prefix.group_size, 1), left);
    // n can be as large as the header's count, so the reservation is capped and push_back grows
    // the vector past 4096.
    samples->reserve(static_cast<size_t>(std::min(n, 4096)));
    for (int i = 0; i < n; ++i) {
        IMUSamplePrefix skipped;
        // The first record of the group was already read above.
        if (i > 0 && !imufile::read_record(vars->file, vars->version, &skipped, vars->sample)) {
            // On failure the vector keeps the samples pushed so far, and current has moved on by
            // that many.
            vars->readFailed = true;
            std::cerr << "Error reading file" << std::endl;
            return RESULT_CODE_INVALID_IMU_FILE;
        }
        IMUData data{};
        imufile::load_sample(vars->sample, &data);
        samples->push_back(data);
        vars->current += 1;
    }
    return RESULT_CODE_OK;
}

// Makes index the next sample to read, with current at index - 1. In 0.6 the prefix of sample
// index - 1 is loaded; for index 0 no group is entered. Any failure restores the saved cursor.
int IMUReader::setTargetImuPosition(int index) {
    if (!vars->opened) return RESULT_CODE_OPEN_FILE_FAILED;
    // index equal to the count is refused, so the cursor cannot be placed at the end.
    if (index < 0 || index >= vars->count()) return RESULT_CODE_END_OF_IMU_FILE;

    const IMUReaderVars::Cursor saved = vars->save();
    // Clearing readFailed here is what lets reads resume after a short read.
    vars->readFailed = false;
    vars->prefix = no_prefix();
    if (index > 0 && vars->version == Version::V06) {
        // The prefix of the sample before the target is the current prefix.
        vars->file.clear();
        vars->file.seekg(imufile::sample_offset(vars->version, index - 1));
        if (!imufile::read_exact(vars->file, &vars->prefix, sizeof(vars->prefix))) {
            std::cerr << "Error reading file" << std::endl;
            vars->restore(saved);
            return RESULT_CODE_INVALID_IMU_FILE;
        }
    }
    vars->current = index - 1;
    if (!vars->seek_cursor()) {
        vars->restore(saved);
        return RESULT_CODE_INVALID_IMU_FILE;
    }
    return RESULT_CODE_OK;
}

int IMUReader::setCurrentImuPosition(int index) {
    // The guard keeps index + 1 from overflowing; after this call sample index counts as read and
    // the next read returns index + 1.
    if (index == INT_MAX) return vars->opened ? RESULT_CODE_END_OF_IMU_FILE : RESULT_CODE_OPEN_FILE_FAILED;
    return setTargetImuPosition(index + 1);
}

// Scans the groups from sample 0 and stops at the first one in file order whose kav_frame_index is
// at least frame. With groups for frame 2 (3 samples) and frame 5 (2 samples), frame 4 puts
// current at 2 with frame 2's prefix, so the next read starts frame 5's group.
int IMUReader::setTargetKavPosition(int frame) {
    if (!vars->opened) return RESULT_CODE_OPEN_FILE_FAILED;
    if (frame < 0) return RESULT_CODE_END_OF_IMU_FILE;
    if (vars->version == Version::V05) {
        std::cerr << "0.5.x file does not support this function" << std::endl;
        return RESULT_CODE_INVALID_IMU_FILE;
    }

    // Walk the groups: frames without samples have no group, so the
    // header's .kav frame count cannot bound frame. Every step moves on by
    // at least one sample and stops at the header's sample count.
    const IMUReaderVars::Cursor saved = vars->save();
    const int64_t count = vars->count();
    int64_t start = 0;  // first sample of the group being looked at
    IMUSamplePrefix previous = no_prefix();
    vars->file.clear();
    vars->file.seekg(imufile::sample_offset(Version::V06, 0));
    while (start < count) {
        IMUSamplePrefix prefix;
        // Only the group's leading prefix is read; the rest of the group is skipped below.
        if (!imufile::read_exact(vars->file, &prefix, sizeof(prefix))) {
            std::cerr << "Error reading file" << std::endl;
            vars->restore(saved);
            return RESULT_CODE_INVALID_IMU_FILE;
        }
        if (frame <= prefix.kav_frame_index) {
            vars->current = static_cast<int>(start - 1);
            vars->prefix = previous;
            vars->readFailed = false;
            if (!vars->seek_cursor()) {
                vars->restore(saved);
                return RESULT_CODE_INVALID_IMU_FILE;
            }
            return RESULT_CODE_OK;
        }
        const int64_t size = std::min<int64_t>(std::max(prefix.group_size, 1), count - start);
        // This skips size records minus the prefix just read, landing on the next group's prefix;
        // for size 3 that is three records less the prefix bytes.
        const std::streamsize skip = static_cast<std::streamsize>(size * IMU_RECORD_SIZE_V06 - sizeof(prefix));
        vars->file.ignore(skip);
        // A short skip is tolerated only in a group that reaches the header's count; start then
        // meets count, and the loop ends with the cursor restored.
        if (vars->file.gcount() != skip && start + size < count) {
            std::cerr << "Error reading file" << std::endl;
            vars->restore(saved);
            return RESULT_CODE_INVALID_IMU_FILE;
        }
        start += size;
        previous = prefix;
    }
    // frame lies beyond every group; the cursor is left as it was.
    vars->restore(saved);
    return RESULT_CODE_END_OF_IMU_FILE;
}

int IMUReader::setCurrentKavPosition(int frame) {
    // Same overflow guard as setCurrentImuPosition, applied to frame + 1.
    if (frame == INT_MAX) return vars->opened ? RESULT_CODE_END_OF_IMU_FILE : RESULT_CODE_OPEN_FILE_FAILED;
    return setTargetKavPosition(frame + 1);
}

int IMUReader::getImuNumberOfFrames() { return vars->count(); }

// A 0.5 file reports 0 here because its header is rebuilt from zero.
int IMUReader::getImuNumberOfKavFrames() { return static_cast<int>(vars->header.kav_frame_count); }

unsigned int IMUReader::getSerialNumber() { return vars->header.serial_number; }

tovi::PRODUCT_NAME IMUReader::getProductName() {
    return static_cast<tovi::PRODUCT_NAME>(vars->header.product_name);
}

void IMUReader::getHardwareVersion(unsigned char* hardwareVersion) {
    if (hardwareVersion) std::memcpy(hardwareVersion, vars->header.hardware_version, 3);
}

IMUParameters IMUReader::getIMUParameters() { return vars->header.parameters; }

int IMUReader::getCurrentImuPosition() { return vars->current; }

int IMUReader::getTargetImuPosition() { return vars->current + 1; }

int IMUReader::getCurrentKavPosition() { return vars->prefix.kav_frame_index; }

int IMUReader::getTargetKavPosition() {
    const int index = vars->prefix.kav_frame_index;
    // Guarded so a kav_frame_index of INT_MAX does not overflow.
    return index == INT_MAX ? INT_MAX : index + 1;
}

// Closes the file and resets current, but keeps the header, version and prefix, so the getters
// still report the last file's header values.
int IMUReader::end() {
    if (vars->opened) {
        vars->file.close();
        vars->opened = false;
    }
    vars->current = -1;
    vars->path.clear();
    vars->path.shrink_to_fit();
    return RESULT_CODE_OK;
}

}  // namespace imu
}  // namespace kav
