// PLY 1.0 files: a vertex-only writer (binary little-endian or ASCII) and a
// reader of vertices with optional colours and triangle faces.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "file_streams.h"
#include "kav/point_cloud_file.h"
#include "point_cloud_writing.h"

namespace kav {
namespace data {

namespace {

// Writes the header and then the body through writePoints; each header line states what that body
// holds, so the header lines and the body must change together.
RESULT_CODE savePly(const char* path, const Mat<float>& cloud, bool binary) {
    files::OutputFile out;
    // A non-zero code from the check or the open is returned unchanged. Only a zero code goes on
    // to the header.
    if (const RESULT_CODE opened = files::openCloudOutput(out, path, cloud)) return opened;
    const bool colour = cloud.channels == 4;
    // The product is taken in 64 bits. For example, 65536 × 65536 is 2^32, which would not fit in
    // a 32-bit int.
    const uint64_t count = uint64_t(cloud.width) * uint64_t(cloud.height);
    out.writeLine("ply");
    out.writeLine(binary ? "format binary_little_endian 1.0" : "format ascii 1.0");
    out.writeLine("comment made by KavToviSDK");
    // The vertex count is width × height, so a cloud with rows is written as one flat vertex list.
    out.writeLine("element vertex " + std::to_string(count));
    out.writeLine("property float x");
    out.writeLine("property float y");
    out.writeLine("property float z");
    // The four uchar properties match the four bytes of the fourth float, which the ASCII row
    // appends and which the binary body writes as they lie in memory.
    if (colour) {
        out.writeLine("property uchar red");
        out.writeLine("property uchar green");
        out.writeLine("property uchar blue");
        out.writeLine("property uchar alpha");
    }
    out.writeLine("end_header");

    // PLY colour: the four bytes R, G, B, A as unsigned numbers.
    files::writePoints(out, cloud, binary, [](std::string& row, const float* colour) {
        // The float's four bytes are taken as they lie in memory. For example, bytes {255, 0, 128,
        // 255} append " 255 0 128 255" to the row.
        unsigned char rgba[4];
        std::memcpy(rgba, colour, sizeof(rgba));
        for (unsigned char c : rgba) {
            row += ' ';
            files::appendUnsigned(row, c);
        }
    });
    return files::finishWrite(out, path);
}

// Prints the message and the line that caused the error, then returns the PLY error code. The
// callers return this result at once.
RESULT_CODE invalid(const char* message, const std::string& line) {
    files::printError(message, line, "\n");
    return RESULT_CODE_INVALID_PLY_FILE;
}

// Holds the body encoding named on the header's second line. Little and Big differ only in the
// byte order that the decoders use.
enum class Format { Ascii, Little, Big };

// Scalar property types of PLY, by both of their names.
struct ScalarType {
    const char* name;
    const char* alias;
    // Size in bytes: 1, 2, 4 or 8. decodeScalar picks its branch by this value.
    int size;
    bool isFloat;
    bool isSigned;
};

// Names are looked up one by one; each name and each alias appears only once, so the first match
// is the only match.
constexpr ScalarType kScalarTypes[] = {
    {"char", "int8", 1, false, true},     {"uchar", "uint8", 1, false, false}, {"short", "int16", 2, false, true},
    {"ushort", "uint16", 2, false, false}, {"int", "int32", 4, false, true},   {"uint", "uint32", 4, false, false},
    {"float", "float32", 4, true, true},  {"double", "float64", 8, true, true},
};

// The type of a scalar property line "property <type> <name>"; null for a
// list property or an unknown type.
const ScalarType* scalarPropertyType(const std::string& line) {
    if (!files::startsWith(line, "property ")) return nullptr;
    // 9 is the length of "property ". The type runs from there up to the next space.
    const size_t begin = 9;
    const size_t end = line.find(' ', begin);
    // A line with no name after the type, or with two spaces in a row, gives null. "property list
    // uchar int vertex_indices" gives the type "list", which the table does not hold.
    if (end == std::string::npos || end == begin) return nullptr;
    const std::string type = line.substr(begin, end - begin);
    for (const ScalarType& t : kScalarTypes)
        if (type == t.name || type == t.alias) return &t;
    return nullptr;
}

// A binary scalar of the given type and byte order, as a float. A double
// beyond float's range becomes infinity rather than an undefined conversion.
float decodeScalar(const unsigned char* bytes, const ScalarType& type, bool bigEndian) {
    unsigned char b[8];
    // Bytes are copied into b with the least significant byte first. For example, big-endian int16
    // bytes 01 02 become b = {02, 01}.
    for (int i = 0; i < type.size; ++i) b[i] = bytes[bigEndian ? type.size - 1 - i : i];
    switch (type.size) {
    case 1:
        // A signed byte is read through int8_t, so 0xFF gives -1.0 and not 255.0.
        return type.isSigned ? float(int8_t(b[0])) : float(b[0]);
    case 2: {
        uint16_t u;
        std::memcpy(&u, b, 2);
        return type.isSigned ? float(int16_t(u)) : float(u);
    }
    case 4: {
        if (type.isFloat) {
            float f;
            std::memcpy(&f, b, 4);
            return f;
        }
        uint32_t u;
        std::memcpy(&u, b, 4);
        // A float holds 24 bits of mantissa, so 32-bit values above 2^24 are rounded.
        return type.isSigned ? float(int32_t(u)) : float(u);
    }
    // Only double has size 8 in the table.
    default: {
        double d;
        std::memcpy(&d, b, 8);
        const double limit = double(std::numeric_limits<float>::max());
        // For example, 1e40 is above FLT_MAX and gives +infinity. A NaN fails both comparisons and
        // stays NaN.
        if (d > limit) return std::numeric_limits<float>::infinity();
        if (d < -limit) return -std::numeric_limits<float>::infinity();
        return float(d);
    }
    }
}

int32_t decodeInt32(const unsigned char* bytes, bool bigEndian) {
    uint32_t u = 0;
    // The value is built by shifts, so the result does not depend on the host's byte order. Bytes
    // 01 00 00 00 give 1 when little-endian and 16777216 when big-endian.
    for (int i = 0; i < 4; ++i) u |= uint32_t(bytes[bigEndian ? 3 - i : i]) << (8 * i);
    return int32_t(u);
}

// Four colour bytes fill one Size4_, and the record buffer below is sized to match.
constexpr int kMaxColourProperties = 4;

// Reads the header line by line in a fixed order, then reads the body in the declared format. On
// an error, the vectors keep whatever was already appended.
RESULT_CODE readPly(files::InputFile& in, std::vector<Size3_<float>>* points,
                    std::vector<Size4_<unsigned char>>* colours, std::vector<Size3_<int>>* faces) {
    std::string line;
    in.readLine(line);
    if (line != "ply") return invalid("1st row not correct: ", line);
    in.readLine(line);
    Format format;
    if (line == "format ascii 1.0")
        format = Format::Ascii;
    else if (line == "format binary_little_endian 1.0")
        format = Format::Little;
    else if (line == "format binary_big_endian 1.0")
        format = Format::Big;
    else
        return invalid("2nd row not correct: ", line);

    // After this loop, line holds the first line that is not a comment.
    do {
        in.readLine(line);
    } while (files::startsWith(line, "comment"));

    // Counts stay 0 and coordinateTypes stay null when the header has no vertex element.
    int32_t vertexCount = 0, faceCount = 0, colourCount = 0;
    const ScalarType* coordinateTypes[3] = {nullptr, nullptr, nullptr};
    if (files::startsWith(line, "element vertex")) {
        // 14 is the length of "element vertex". The number is parsed from the rest of the line.
        const char* p = line.c_str() + 14;
        if (!files::parseInt(p, line.c_str() + line.size(), vertexCount)) return invalid("", line);
        std::cout << "vertex number: " << vertexCount << "\n";
        // The three lines after the element line must be scalar properties. Their names are not
        // checked, and they are taken as x, y and z in that order.
        for (const ScalarType*& type : coordinateTypes) {
            in.readLine(line);
            type = scalarPropertyType(line);
            if (type == nullptr) return invalid("unsupported vertex property: ", line);
        }
        in.readLine(line);
        // Each char or uchar property after the coordinates counts as one colour byte. Any other
        // property makes the file invalid.
        while (files::startsWith(line, "property")) {
            if (files::startsWith(line, "property char") || files::startsWith(line, "property uchar")) {
                // A colour is four bytes; more colour properties cannot be kept.
                if (++colourCount > kMaxColourProperties) return invalid("too many color properties: ", line);
                in.readLine(line);
            } else if (files::startsWith(line, "property int") || files::startsWith(line, "property uint") ||
                       files::startsWith(line, "property float")) {
                // This branch also catches int8, int16, uint8 and the other aliases that start
                // with these prefixes.
                return invalid("color float no implement now", "");
            } else {
                return invalid("unknown color ", line);
            }
        }
        // Reports the colour count on standard output only.
        if (colourCount == 0)
            std::cout << "no color\n";
        else
            std::cout << "color count: " << colourCount << ", size: " << 1 << "\n";
    }
    // 12 is the length of "element face". A face element may also appear without a vertex element,
    // in which case there are 0 vertices.
    if (files::startsWith(line, "element face")) {
        const char* p = line.c_str() + 12;
        if (!files::parseInt(p, line.c_str() + line.size(), faceCount)) return invalid("", line);
        std::cout << "face number: " << faceCount << "\n";
        in.readLine(line);
        // Only this exact declaration is accepted: a uchar count followed by int indices. This
        // fixes each binary face at 1 + 3 × 4 = 13 bytes.
        if (line != "property list uchar int vertex_indices") return invalid("no implement now: ", line);
        in.readLine(line);
    }
    // Any other element, or a property left over, ends the read here.
    if (line != "end_header") return invalid("should be end_header? ", line);
    std::cout << "header end\n";

    // A negative count from the header is read as 0, so nothing is read for it.
    const uint64_t vertices = vertexCount > 0 ? uint64_t(vertexCount) : 0;
    const uint64_t triangles = faceCount > 0 ? uint64_t(faceCount) : 0;
    const bool withColour = colourCount > 0;

    if (format != Format::Ascii) {
        const bool big = format == Format::Big;
        // Each colour byte adds one to the record size. For example, float x, y, z plus four uchar
        // colours gives 12 + 4 = 16 bytes; double coordinates plus three colours give 27.
        uint64_t vertexBytes = uint64_t(colourCount);
        for (const ScalarType* type : coordinateTypes) vertexBytes += type ? type->size : 0;
        // Both counts are below 2^31 and the records below 64 bytes, so the
        // sum cannot overflow; the body must be in the file before anything
        // is allocated.
        const uint64_t needed = vertices * vertexBytes + triangles * 13;
        // For example, 1000 such vertices and 10 faces need 16000 + 130 = 16130 bytes after the
        // header.
        if (needed > in.remaining()) {
            files::printError("data size not correct: the header needs ", needed, " bytes, the file holds ",
                              in.remaining(), "\n");
            return RESULT_CODE_INVALID_PLY_FILE;
        }
        points->reserve(size_t(vertices));
        if (withColour) colours->reserve(size_t(vertices));
        faces->reserve(size_t(triangles));
        // The buffer holds 28 bytes: three doubles plus four colour bytes, which also covers a
        // 13-byte face record.
        unsigned char record[3 * 8 + kMaxColourProperties];
        for (uint64_t i = 0; i < vertices; ++i) {
            // The size was checked above, so this fails only if the file changes while it is being
            // read.
            if (!in.readBytes(record, size_t(vertexBytes))) return invalid("vertex error: ", "cut short");
            float xyz[3];
            const unsigned char* p = record;
            for (int k = 0; k < 3; ++k) {
                xyz[k] = decodeScalar(p, *coordinateTypes[k], big);
                p += coordinateTypes[k]->size;
            }
            points->push_back(Size3_<float>{xyz[0], xyz[1], xyz[2]});
            if (withColour) {
                unsigned char c[4] = {0, 0, 0, 0};
                // Only colourCount bytes are copied. With three colours, the fourth byte (alpha)
                // stays 0.
                std::memcpy(c, p, size_t(colourCount));
                colours->push_back(Size4_<unsigned char>{c[0], c[1], c[2], c[3]});
            }
        }
        for (uint64_t i = 0; i < triangles; ++i) {
            if (!in.readBytes(record, 13)) return invalid("face error: ", "cut short");
            // Every face must declare 3 indices, so only triangle meshes are read.
            if (record[0] != 3) return invalid("face start not correct: ", std::to_string(int(record[0])));
            // Indices are stored as read and are not compared with the vertex count.
            faces->push_back(Size3_<int>{decodeInt32(record + 1, big), decodeInt32(record + 5, big),
                                         decodeInt32(record + 9, big)});
        }
        // Any bytes after the last face are ignored.
        return RESULT_CODE_OK;
    }

    // In ASCII, each vertex and each face takes one line. Tokens after the expected fields are not
    // looked at.
    for (uint64_t i = 0; i < vertices; ++i) {
        in.readLine(line);
        const char* p = line.c_str();
        const char* end = p + line.size();
        Size3_<float> point{0, 0, 0};
        unsigned char c[4] = {0, 0, 0, 0};
        bool ok = files::parseFloat(p, end, point.x) && files::parseFloat(p, end, point.y) &&
                  files::parseFloat(p, end, point.z);
        // Stops at the first colour value that fails to parse, so ok stays false.
        for (int k = 0; ok && k < colourCount; ++k) {
            int32_t value = 0;
            ok = files::parseInt(p, end, value);
            // Only the low byte is kept. For example, 256 becomes 0 and -1 becomes 255.
            c[k] = static_cast<unsigned char>(value & 0xFF);
        }
        if (!ok) return invalid("vertex error: ", line);
        points->push_back(point);
        if (withColour) colours->push_back(Size4_<unsigned char>{c[0], c[1], c[2], c[3]});
    }
    for (uint64_t i = 0; i < triangles; ++i) {
        in.readLine(line);
        const char* p = line.c_str();
        const char* end = p + line.size();
        int32_t n = 0;
        Size3_<int> face{0, 0, 0};
        // The count token is parsed before the three indices and checked only after them, so "4 0
        // 1 2 3" is rejected with n = 4.
        if (!files::parseInt(p, end, n) || !files::parseInt(p, end, face.x) || !files::parseInt(p, end, face.y) ||
            !files::parseInt(p, end, face.z))
            return invalid("face error: ", line);
        if (n != 3) return invalid("face start not correct: ", std::to_string(n));
        faces->push_back(face);
    }
    // An ASCII file that ends early is caught only if readLine leaves a line that does not parse.
    return RESULT_CODE_OK;
}

}  // namespace

// The cloud is passed on by reference to the shared writer with binary set to false.
RESULT_CODE ModelFile_PLY::save_ascii(const char* path, Mat<float> cloud) { return savePly(path, cloud, false); }

RESULT_CODE ModelFile_PLY::save_binary(const char* path, Mat<float> cloud) { return savePly(path, cloud, true); }

RESULT_CODE ModelFile_PLY::read_data(const char* path, std::vector<Size3_<float>>* points,
                                     std::vector<Size4_<unsigned char>>* colours, std::vector<Size3_<int>>* faces) {
    // Any null output vector is rejected before the file is opened.
    if (points == nullptr || colours == nullptr || faces == nullptr) return RESULT_CODE_INVALID_PLY_FILE;
    // Clearing first means the results never mix with an earlier call's data. After a failure, the
    // vectors may still hold what was read before the error.
    points->clear();
    colours->clear();
    faces->clear();
    files::InputFile in;
    if (!in.open(path)) {
        files::printError("can not open file: ", (path ? path : ""), "\n");
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    const RESULT_CODE result = readPly(in, points, colours, faces);
    // The file is closed whatever readPly returned.
    in.close();
    return result;
}

}  // namespace data
}  // namespace kav
