// Mutation fuzz driver for the readers of outside data in libkav_utils64:
// PCD, PLY and STL files and the JPEG and zstd frame decoders.
//
//   kav_files_fuzz <pcd|ply|stl|jpeg|zstd|all> <iterations> [seed] [corpus files...]
//
// Each target first replays its seeds (valid files made by the library's own
// writers and encoders, a few hand-made ones, and any files given on the
// command line), then decodes `iterations` mutations of them. Besides what
// the sanitizers catch, every result is checked against what the input can
// hold; a violation prints the case and aborts. The run is deterministic for
// a given seed.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kav/compress_algorithm.h"
#include "kav/model_file_stl.h"
#include "kav/point_cloud_file.h"

// Sanitizer hooks, present only in sanitizer builds: their reports go to
// the real standard error, and the input that killed the run is kept.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
// Both hooks are weak, so in a build without a sanitizer runtime their addresses are null, which
// main checks before calling them.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using Bytes = std::string;

// A duplicate of file descriptor 2 made before descriptors 1 and 2 are sent to /dev/null. It is -1
// until main sets it.
int g_savedStderr = -1;
// The readers take a path, so each input is first written to this scratch file. A kept crash input
// goes next to it with ".crash" appended.
std::string g_scratch;
const Bytes* g_current = nullptr;  // the input being decoded

// Called from violation and as the sanitizer death callback. It does nothing when no input is
// being decoded.
void keepCurrentInput() {
    if (g_current == nullptr) return;
    const std::string kept = g_scratch + ".crash";
    std::ofstream(kept, std::ios::binary).write(g_current->data(), std::streamsize(g_current->size()));
    dprintf(g_savedStderr, "input kept in %s\n", kept.c_str());
}

[[noreturn]] void violation(const char* target, const char* what, const Bytes& input) {
    dprintf(g_savedStderr, "FUZZ FAILURE [%s]: %s\n", target, what);
    g_current = &input;
    keepCurrentInput();
    // Aborting stops the whole run at the first failing case instead of going on to the next
    // input.
    std::abort();
}

void writeScratch(const Bytes& bytes) {
    // Truncating keeps a shorter input from leaving bytes of the one before it in the file.
    std::ofstream out(g_scratch, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// ---- targets: decode one input and check the result against its size ----

void runPcd(const Bytes& input) {
    writeScratch(input);
    std::vector<kav::Size3_<float>> points;
    std::vector<kav::Size4_<unsigned char>> colours;
    kav::data::PointCloudFile_PCD pcd;
    const kav::RESULT_CODE r = pcd.read_data(g_scratch.c_str(), &points, &colours);
    // Any result other than OK or the reader's own invalid-file code is a failure. The size checks
    // below apply whatever the code.
    if (r != kav::RESULT_CODE_OK && r != kav::RESULT_CODE_INVALID_PCD_FILE) violation("pcd", "unexpected result", input);
    // Every point costs at least 6 bytes of text ("0 0 0\n") or 12 binary bytes.
    if (points.size() > input.size() / 6) violation("pcd", "more points than the file holds", input);
    // Colours are either absent or exactly one per point.
    if (!colours.empty() && colours.size() != points.size()) violation("pcd", "colours do not match points", input);
}

void runPly(const Bytes& input) {
    writeScratch(input);
    std::vector<kav::Size3_<float>> points;
    std::vector<kav::Size4_<unsigned char>> colours;
    std::vector<kav::Size3_<int>> faces;
    kav::data::ModelFile_PLY ply;
    const kav::RESULT_CODE r = ply.read_data(g_scratch.c_str(), &points, &colours, &faces);
    if (r != kav::RESULT_CODE_OK && r != kav::RESULT_CODE_INVALID_PLY_FILE) violation("ply", "unexpected result", input);
    // A vertex costs at least 3 bytes (three char coordinates) or a text
    // line of 6; a face 8 bytes of text ("3 0 1 2\n") or 13 binary bytes.
    if (points.size() * 3 + faces.size() * 8 > input.size()) violation("ply", "more elements than the file holds", input);
    // For example, a 100-byte file may yield 10 points and 8 faces (30 + 64 = 94) but not 10
    // points and 9 faces (102).
    if (!colours.empty() && colours.size() != points.size()) violation("ply", "colours do not match points", input);
}

void runStl(const Bytes& input) {
    writeScratch(input);
    std::vector<kav::Size3_<float>> n, a, b, c;
    const kav::RESULT_CODE r = kav::data::ModelFile_STL::read_data(g_scratch.c_str(), &n, &a, &b, &c);
    if (r != kav::RESULT_CODE_OK && r != kav::RESULT_CODE_INVALID_STL_FILE) violation("stl", "unexpected result", input);
    if (r == kav::RESULT_CODE_OK) {
        // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle (four
        // 12-byte vectors plus 2 attribute bytes). Five triangles therefore need at least 334
        // bytes. This is checked only when the read succeeds.
        if (84 + 50 * uint64_t(n.size()) > input.size()) violation("stl", "more triangles than the file holds", input);
        // Each triangle has one normal and three vertices, so all four vectors must have the same
        // length.
        if (a.size() != n.size() || b.size() != n.size() || c.size() != n.size())
            violation("stl", "vectors of different lengths", input);
    }
}

// Decodes into a buffer with guard bytes after the stated capacity.
template <typename Decode>
void decodeWithGuard(const char* target, const Bytes& input, size_t capacity, Decode decode) {
    const size_t guard = 64;
    // The 64 bytes after the capacity are filled with 0xA5, and any of them changed means the
    // decoder wrote beyond what it was given. With capacity 0 the whole buffer is guard.
    std::vector<unsigned char> dst(capacity + guard, 0xA5);
    const size_t got = decode(dst.data(), capacity);
    if (got > capacity) violation(target, "result larger than the capacity", input);
    for (size_t i = capacity; i < dst.size(); ++i)
        if (dst[i] != 0xA5) violation(target, "wrote past the capacity", input);
}

void runJpeg(const Bytes& input, std::mt19937_64& rng) {
    kav::CompressAlgorithm_JPEG jpeg;
    const size_t capacities[] = {0, 17, 4096, 64 * 1024, 1 << 20};
    // The capacity is drawn from the same generator as the mutations, so it is part of the
    // deterministic sequence. The list covers nothing, an odd small size and sizes up to 1 MiB.
    const size_t capacity = capacities[rng() % 5];
    decodeWithGuard("jpeg", input, capacity, [&](unsigned char* dst, size_t cap) {
        int w = -1, h = -1, ch = -1;
        const size_t got = jpeg.decompress(dst, cap, &w, &h, &ch, input.data(), input.size());
        // A non-zero result must equal the reported width x height x components, for example 24 x
        // 16 x 3 = 1152. A result of 0 is accepted without this check.
        if (got != 0 && got != size_t(w) * size_t(h) * size_t(ch))
            violation("jpeg", "result is not width x height x components", input);
        return got;
    });
}

void runZstd(const Bytes& input, std::mt19937_64& rng) {
    kav::CompressAlgorithm_ZSTD zstd;
    const size_t capacities[] = {0, 1, 1000, 64 * 1024, 1 << 20};
    const size_t capacity = capacities[rng() % 5];
    decodeWithGuard("zstd", input, capacity, [&](unsigned char* dst, size_t cap) {
        return zstd.decompress(dst, cap, input.data(), input.size());
    });
}

// ---- seeds ----

float packed(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    // Builds a float from four exact bytes. It is used for the fourth channel of the cloud seeds,
    // which carries colour bytes rather than a number.
    const unsigned char bytes[4] = {b0, b1, b2, b3};
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty seed.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Clouds written by the library's own writers, 3 and 4 channels, both bodies.
template <typename Writer>
std::vector<Bytes> writtenClouds() {
    std::vector<Bytes> seeds;
    std::vector<float> data;
    // Six points with x = 0.5i, y = -i and z = 100 + i, except point 2, whose z is infinite. Each
    // point has a fourth float packing the bytes (40i, 7, 200, 0).
    for (int i = 0; i < 6; ++i) {
        data.insert(data.end(), {0.5f * i, -1.0f * i, i == 2 ? INFINITY : 100.0f + i});
        data.push_back(packed(static_cast<unsigned char>(40 * i), 7, 200, 0));
    }
    std::vector<float> xyz;
    // xyz keeps the first three of every four floats, for the 3-channel clouds.
    for (size_t i = 0; i < data.size(); i += 4) xyz.insert(xyz.end(), data.begin() + long(i), data.begin() + long(i) + 3);
    Writer writer;
    // This makes four seeds: 3 or 4 channels, each as a binary and an ASCII body, every one a 3 x
    // 2 cloud written to the scratch file and read back.
    for (int channels : {3, 4})
        for (bool binary : {true, false}) {
            kav::Mat<float> cloud{channels == 4 ? data.data() : xyz.data(), 3, 2, channels, kav::MAT_TYPE_CPU};
            if (binary)
                writer.save_binary(g_scratch.c_str(), cloud);
            else
                writer.save_ascii(g_scratch.c_str(), cloud);
            seeds.push_back(readAll(g_scratch));
        }
    return seeds;
}

std::vector<Bytes> pcdSeeds() { return writtenClouds<kav::data::PointCloudFile_PCD>(); }

std::vector<Bytes> plySeeds() {
    std::vector<Bytes> seeds = writtenClouds<kav::data::ModelFile_PLY>();
    // A hand-made ASCII PLY with per-vertex colours and one triangle.
    seeds.push_back(
        "ply\nformat ascii 1.0\ncomment c\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n");
    // A big-endian binary PLY with mixed property types. Each vertex takes 8 + 2 + 4 + 1 = 15
    // bytes, so the two vertices fill 30 bytes. The face is the 13 binary bytes counted in runPly:
    // a one-byte count followed by three 4-byte indices.
    Bytes big =
        "ply\nformat binary_big_endian 1.0\nelement vertex 2\nproperty double x\nproperty short y\nproperty float z\n"
        "property char red\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    big += Bytes(2 * (8 + 2 + 4 + 1), '\x3f');
    big += Bytes("\x03\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01", 13);
    seeds.push_back(big);
    return seeds;
}

std::vector<Bytes> stlSeeds() {
    std::vector<Bytes> seeds;
    std::vector<kav::Size3_<float>> n, a, b, c;
    kav::data::ModelFile_STL::get_vistrel_model_vector(&n, &a, &b, &c);
    // Binary STL images with 0, 1 and 5 triangles taken from the library's model vectors. Each has
    // an 80-space header, a 32-bit count in host byte order, and 50 bytes per triangle: four
    // 12-byte vectors and two zero attribute bytes.
    for (uint32_t count : {0u, 1u, 5u}) {
        Bytes image(80, ' ');
        image.append(reinterpret_cast<const char*>(&count), 4);
        for (uint32_t i = 0; i < count; ++i) {
            for (const kav::Size3_<float>* v : {&n[i], &a[i], &b[i], &c[i]})
                image.append(reinterpret_cast<const char*>(v), 12);
            image.append(2, '\0');
        }
        seeds.push_back(image);
    }
    return seeds;
}

std::vector<Bytes> jpegSeeds() {
    std::vector<Bytes> seeds;
    kav::CompressAlgorithm_JPEG jpeg;
    // Six JPEG seeds: 24 x 16 images with 1, 3 or 4 channels, each at quality 30 and 100. The
    // pixel pattern is i * 37 + channels * 11 taken modulo 256.
    for (int channels : {1, 3, 4})
        for (int quality : {30, 100}) {
            const int w = 24, h = 16;
            std::vector<unsigned char> image(size_t(w) * h * channels);
            for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 37 + channels * 11);
            std::vector<unsigned char> out(8192);
            const size_t n = jpeg.compress(image.data(), w, h, channels, 1, out.data(), out.size(), quality);
            seeds.emplace_back(reinterpret_cast<const char*>(out.data()), n);
        }
    return seeds;
}

std::vector<Bytes> zstdSeeds() {
    std::vector<Bytes> seeds;
    kav::CompressAlgorithm_ZSTD zstd;
    for (int level : {1, 19}) {
        std::vector<unsigned char> image(3000);
        // 3000 bytes, a 50 x 20 image with 3 channels, made of runs of 7 equal bytes so the data
        // compresses. It is encoded at levels 1 and 19.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i / 7) * 13);
        std::vector<unsigned char> out(4096);
        const size_t n = zstd.compress(image.data(), 50, 20, 3, 1, out.data(), out.size(), level);
        seeds.emplace_back(reinterpret_cast<const char*>(out.data()), n);
    }
    return seeds;
}

// ---- mutations ----

const char* const kNumbers[] = {"0", "-1", "1", "2147483647", "-2147483648", "4294967295", "99999999999999999999",
                                "1e39", "nan", "inf", "-0", "65536"};

Bytes mutate(const Bytes& seed, const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
    Bytes s = seed;
    // Each mutation applies 1 to 4 steps. The position is drawn again from the current size at
    // every step, and it is 0 when the string is empty.
    const int steps = 1 + int(rng() % 4);
    for (int k = 0; k < steps; ++k) {
        const size_t size = s.size();
        const size_t pos = size ? rng() % size : 0;
        switch (rng() % 9) {
        case 0:  // flip a bit
            if (size) s[pos] = char(s[pos] ^ (1 << (rng() % 8)));
            break;
        case 1: {  // an interesting byte
            const unsigned char values[] = {0, 1, 3, 0x7F, 0x80, 0xFF, '\n', ' ', '\r'};
            if (size) s[pos] = char(values[rng() % sizeof(values)]);
            break;
        }
        case 2:  // truncate
            s.resize(pos);
            break;
        case 3:  // erase a run
            if (size) s.erase(pos, 1 + rng() % 16);
            break;
        case 4:  // insert random bytes
            // Inserts 1 to 8 random bytes, because i runs from rng() % 8 down to 0.
            for (int i = int(rng() % 8); i >= 0; --i) s.insert(s.begin() + long(pos), char(rng()));
            break;
        case 5: {  // duplicate a chunk
            // When pos is at the end, len is 0 and nothing is inserted, which also covers an empty
            // string.
            const size_t len = std::min<size_t>(size - pos, 1 + rng() % 64);
            s.insert(pos, s.substr(pos, len));
            break;
        }
        case 6: {  // splice with another seed
            const Bytes& other = seeds[rng() % seeds.size()];
            const size_t from = other.empty() ? 0 : rng() % other.size();
            // Keeps the prefix up to pos and appends the other seed from a random offset, so the
            // length can grow or shrink.
            s = s.substr(0, pos) + other.substr(from);
            break;
        }
        case 7: {  // replace a decimal number in text with an extreme one
            size_t start = pos;
            while (start < size && !(s[start] >= '0' && s[start] <= '9')) ++start;
            if (start >= size) break;
            size_t end = start;
            while (end < size && s[end] >= '0' && s[end] <= '9') ++end;
            s.replace(start, end - start, kNumbers[rng() % (sizeof(kNumbers) / sizeof(kNumbers[0]))]);
            break;
        }
        default: {  // overwrite a little-endian 32-bit word with an extreme count
            const uint32_t words[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000, 2936};
            const uint32_t w = words[rng() % (sizeof(words) / sizeof(words[0]))];
            // The word is written in host byte order. Its position is moved back to at most size -
            // 4 so it stays inside the input, and inputs shorter than 4 bytes are left unchanged.
            if (size >= 4) std::memcpy(&s[std::min(pos, size - 4)], &w, 4);
            break;
        }
        }
    }
    return s;
}

// Ties a command-line name to its seed builder and its runner. The file targets ignore the
// generator because they have no capacity to choose.
struct Target {
    const char* name;
    std::vector<Bytes> (*seeds)();
    void (*run)(const Bytes&, std::mt19937_64&);
};

const Target kTargets[] = {
    {"pcd", pcdSeeds, [](const Bytes& b, std::mt19937_64&) { runPcd(b); }},
    {"ply", plySeeds, [](const Bytes& b, std::mt19937_64&) { runPly(b); }},
    {"stl", stlSeeds, [](const Bytes& b, std::mt19937_64&) { runStl(b); }},
    {"jpeg", jpegSeeds, runJpeg},
    {"zstd", zstdSeeds, runZstd},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pcd|ply|stl|jpeg|zstd|all> <iterations> [seed] [corpus files...]\n", argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    // A non-numeric count gives 0, so only the seeds are replayed.
    const long iterations = std::atol(argv[2]);
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::vector<Bytes> extra;
    // Files from the fourth argument on are appended to the seeds of every chosen target.
    for (int i = 4; i < argc; ++i) extra.push_back(readAll(argv[i]));

    // Uses /dev/shm when it is writable. The scratch name contains the process id, so parallel
    // runs do not share a file.
    const char* tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_scratch = std::string(tmp) + "/kav_files_fuzz_" + std::to_string(getpid());

    // The readers report on the standard streams; keep them quiet and the
    // driver's own report on the saved standard error.
    g_savedStderr = dup(2);
    // Flushes pending output to the real standard output before descriptor 1 is redirected.
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(g_savedStderr)));
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(keepCurrentInput);

    bool any = false;
    for (const Target& t : kTargets) {
        if (which != "all" && which != t.name) continue;
        any = true;
        // Each target gets a fresh generator from the same seed, so its run is the same whether it
        // is chosen alone or under "all".
        std::mt19937_64 rng(seed);
        std::vector<Bytes> seeds = t.seeds();
        seeds.insert(seeds.end(), extra.begin(), extra.end());
        // Sets g_current around the call so the death callback can keep the input. Any exception
        // out of the library counts as a violation.
        auto run = [&](const Bytes& input) {
            g_current = &input;
            try {
                t.run(input, rng);
            } catch (...) {
                violation(t.name, "an exception escaped the library", input);
            }
            g_current = nullptr;
        };
        for (const Bytes& s : seeds) run(s);
        // Each iteration mutates a randomly chosen seed. Mutated inputs are not added back to the
        // seeds.
        for (long i = 0; i < iterations; ++i) run(mutate(seeds[rng() % seeds.size()], seeds, rng));
        dprintf(g_savedStderr, "%s: %zu seeds and %ld mutations decoded, no failure\n", t.name, seeds.size(),
                iterations);
    }
    unlink(g_scratch.c_str());
    // No target matched the name, so nothing ran and the exit code is 2.
    if (!any) {
        dprintf(g_savedStderr, "unknown target %s\n", which.c_str());
        return 2;
    }
    return 0;
}
