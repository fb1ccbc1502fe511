// PCD 0.7 point-cloud files: x y z as floats, optionally rgb as a packed
// unsigned value, binary or ASCII body.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "file_streams.h"
#include "kav/point_cloud_file.h"
#include "point_cloud_writing.h"

namespace kav {
namespace data {

namespace {

// Writes the ten PCD header lines in their fixed order, then the body through writePoints. readPcd
// expects these same lines in the same order.
RESULT_CODE savePcd(const char* path, const Mat<float>& cloud, bool binary) {
    files::OutputFile out;
    if (const RESULT_CODE opened = files::openCloudOutput(out, path, cloud)) return opened;
    // Only a four-channel cloud adds the rgb field, the fourth SIZE, TYPE and COUNT entries, and
    // the colour column.
    const bool colour = cloud.channels == 4;
    const uint64_t count = uint64_t(cloud.width) * uint64_t(cloud.height);
    out.writeLine("VERSION .7");
    out.writeLine(colour ? "FIELDS x y z rgb" : "FIELDS x y z");
    out.writeLine(colour ? "SIZE 4 4 4 4" : "SIZE 4 4 4");
    out.writeLine(colour ? "TYPE F F F U" : "TYPE F F F");
    out.writeLine(colour ? "COUNT 1 1 1 1" : "COUNT 1 1 1");
    // WIDTH and HEIGHT keep the cloud's row layout, while POINTS gives their product.
    out.writeLine("WIDTH " + std::to_string(cloud.width));
    out.writeLine("HEIGHT " + std::to_string(cloud.height));
    out.writeLine("VIEWPOINT 0 0 0 1 0 0 0");
    out.writeLine("POINTS " + std::to_string(count));
    out.writeLine(binary ? "DATA binary" : "DATA ascii");

    // PCD colour: the packed fourth float as one unsigned 32-bit number.
    files::writePoints(out, cloud, binary, [](std::string& row, const float* colour) {
        // The fourth float's bytes are read as one 32-bit value in host order. For example, bytes
        // whose value is 0x00FF8000 append " 16744448".
        uint32_t rgb;
        std::memcpy(&rgb, colour, sizeof(rgb));
        row += ' ';
        files::appendUnsigned(row, rgb);
    });
    return files::finishWrite(out, path);
}

// Prints the message and the offending line and gives the invalid-file result.
RESULT_CODE invalid(const char* message, const std::string& line) {
    // The callers return this result at once.
    files::printError(message, line, "\n");
    return RESULT_CODE_INVALID_PCD_FILE;
}

// Every header line is compared exactly, in order, with the lines savePcd writes. Other field
// sets, sizes or types are rejected.
RESULT_CODE readPcd(files::InputFile& in, std::vector<Size3_<float>>* points,
                    std::vector<Size4_<unsigned char>>* colours) {
    std::string line;
    in.readLine(line);
    if (line != "VERSION .7") return invalid("1st row not correct: ", line);
    in.readLine(line);
    bool colour;
    if (line == "FIELDS x y z")
        colour = false;
    else if (line == "FIELDS x y z rgb")
        colour = true;
    else
        return invalid("2nd row not supported: ", line);
    in.readLine(line);
    // The expected SIZE, TYPE and COUNT lines depend on whether the FIELDS line had rgb.
    if (line != (colour ? "SIZE 4 4 4 4" : "SIZE 4 4 4")) return invalid("3rd row not supported: ", line);
    in.readLine(line);
    if (line != (colour ? "TYPE F F F U" : "TYPE F F F")) return invalid("4th row not supported: ", line);
    in.readLine(line);
    if (line != (colour ? "COUNT 1 1 1 1" : "COUNT 1 1 1")) return invalid("5th row not supported: ", line);

    int32_t width = 0, height = 0;
    in.readLine(line);
    if (!files::startsWith(line, "WIDTH")) return invalid("6th row not supported: ", line);
    // 5 is the length of "WIDTH". The number is parsed from the rest of the line.
    const char* p = line.c_str() + 5;
    if (!files::parseInt(p, line.c_str() + line.size(), width)) return invalid("", line);
    std::cout << "width: " << width << "\n";
    in.readLine(line);
    if (!files::startsWith(line, "HEIGHT")) return invalid("7th row not supported: ", line);
    // 6 is the length of "HEIGHT".
    p = line.c_str() + 6;
    if (!files::parseInt(p, line.c_str() + line.size(), height)) return invalid("", line);
    std::cout << "height: " << height << "\n";

    in.readLine(line);  // VIEWPOINT
    in.readLine(line);  // POINTS: the count is WIDTH x HEIGHT
    in.readLine(line);
    bool binary;
    if (line == "DATA ascii")
        binary = false;
    else if (line == "DATA binary")
        binary = true;
    else
        return invalid("10th row not supported: ", line);

    // A zero or negative size is a valid, empty cloud, and its body is not read.
    if (width < 1 || height < 1) return RESULT_CODE_OK;
    const uint64_t count = uint64_t(width) * uint64_t(height);

    if (binary) {
        // The whole body must be in the file before anything is allocated.
        const uint64_t record = colour ? 16 : 12;
        // Comparing by division avoids overflow: width × height can come close to 2^62, and × 16
        // would wrap. For example, a 100 × 100 colour cloud needs 160000 bytes.
        if (count > in.remaining() / record) {
            files::printError("data size not correct: ", count, " points need ", count * record,
                              " bytes, the file holds ", in.remaining(), "\n");
            return RESULT_CODE_INVALID_PCD_FILE;
        }
        points->reserve(size_t(count));
        if (colour) colours->reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            unsigned char bytes[16];
            if (!in.readBytes(bytes, size_t(record))) {
                files::printError("data size not correct: point ", i, " is cut short\n");
                return RESULT_CODE_INVALID_PCD_FILE;
            }
            Size3_<float> point;
            std::memcpy(&point.x, bytes, 4);
            std::memcpy(&point.y, bytes + 4, 4);
            std::memcpy(&point.z, bytes + 8, 4);
            points->push_back(point);
            // The colour bytes are kept in file order, bytes 12 to 15.
            if (colour) colours->push_back(Size4_<unsigned char>{bytes[12], bytes[13], bytes[14], bytes[15]});
        }
        return RESULT_CODE_OK;
    }

    // Each point is one line. Tokens after the expected fields are ignored.
    for (uint64_t i = 0; i < count; ++i) {
        in.readLine(line);
        const char* q = line.c_str();
        const char* end = q + line.size();
        Size3_<float> point{0, 0, 0};
        uint32_t rgb = 0;
        if (!files::parseFloat(q, end, point.x) || !files::parseFloat(q, end, point.y) ||
            !files::parseFloat(q, end, point.z) || (colour && !files::parseUnsigned32(q, end, rgb)))
            return invalid("point error: ", line);
        points->push_back(point);
        // The packed value is split with its low byte first. For example, 16744448 (0x00FF8000)
        // gives {0x00, 0x80, 0xFF, 0x00}.
        if (colour)
            colours->push_back(Size4_<unsigned char>{static_cast<unsigned char>(rgb), static_cast<unsigned char>(rgb >> 8),
                                                     static_cast<unsigned char>(rgb >> 16),
                                                     static_cast<unsigned char>(rgb >> 24)});
    }
    return RESULT_CODE_OK;
}

}  // namespace

RESULT_CODE PointCloudFile_PCD::save_ascii(const char* path, Mat<float> cloud) { return savePcd(path, cloud, false); }

RESULT_CODE PointCloudFile_PCD::save_binary(const char* path, Mat<float> cloud) { return savePcd(path, cloud, true); }

RESULT_CODE PointCloudFile_PCD::read_data(const char* path, std::vector<Size3_<float>>* points,
                                          std::vector<Size4_<unsigned char>>* colours) {
    // Any null output vector is rejected before the file is opened.
    if (points == nullptr || colours == nullptr) return RESULT_CODE_INVALID_PCD_FILE;
    // After a failure, the vectors may still hold the points read before the error.
    points->clear();
    colours->clear();
    files::InputFile in;
    if (!in.open(path)) {
        files::printError("can not open file: ", (path ? path : ""), "\n");
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    const RESULT_CODE result = readPcd(in, points, colours);
    // The file is closed whatever readPcd returned.
    in.close();
    return result;
}

}  // namespace data
}  // namespace kav
