// Deterministic mutation driver; see fuzz_driver.h.
#include "fuzz_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "kav/kav_writer.h"
#include "kav_test/scoped_temp_dir.h"

// Present only in sanitizer builds.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace kavfuzz {

// Function-local static: the directory is created on the first call and removed when statics are
// destroyed at exit. Every call returns the same path.
const std::string& scratch_dir() {
    static const kav_test::ScopedTempDir dir("kavrw_fuzz");
    return dir.path();
}

// trunc replaces any earlier file of that name, so each harness reuses one scratch file per name
// across inputs.
std::string write_scratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

Bytes read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Bytes> recording_seeds() {
    using namespace kav;
    using namespace kav::tovi;
    struct Spec {
        COMPRESS_ALGORITHM algorithm;
        int width, height, channels;
        SIDE side;
        int frames;
    };
    // Both codecs, one, three and four channels, each side setting, and one recording with no
    // frames.
    const Spec specs[] = {{COMPRESS_ALGORITHM_ZSTD, 8, 4, 3, SIDE_BOTH, 3},
                          {COMPRESS_ALGORITHM_ZSTD, 5, 3, 1, SIDE_LEFT, 2},
                          {COMPRESS_ALGORITHM_JPEG, 8, 8, 3, SIDE_LEFT, 2},
                          {COMPRESS_ALGORITHM_JPEG, 8, 4, 4, SIDE_BOTH, 1},
                          {COMPRESS_ALGORITHM_ZSTD, 4, 4, 4, SIDE_RIGHT, 0}};
    std::vector<Bytes> seeds;
    unsigned char hw[3] = {3, 0, 0};
    for (const Spec& s : specs) {
        const std::string path = scratch_dir() + "/seed.kav";
        {
            // The inner scope ends the writer's lifetime before the file is read back.
            KavWriter writer(0, PRODUCT_NAME_VISTREL_Q1, hw, 7);
            package::CalibrationData cal{};
            cal.tx = -60.0f;
            // A failed init aborts seed generation rather than yielding a missing seed.
            if (writer.init(path.c_str(), s.width, s.height, s.channels, s.side, 30.0f, LENS_TYPE_NORMAL, cal,
                            s.algorithm, -1) != 0)
                std::abort();
            // With SIDE_BOTH the frame buffer is twice as wide, for example 16 for a width of 8.
            const int w = s.side == SIDE_BOTH ? 2 * s.width : s.width;
            std::vector<unsigned char> img(size_t(w) * s.height * s.channels);
            for (int f = 0; f < s.frames; ++f) {
                for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 5 + f * 31);
                writer.record(img.data(), f, float(f) * 0.1f, 1.0f);
            }
        }
        seeds.push_back(read_whole(path));
    }
    // The same first recording labelled 0.4 and 0.5.
    for (int minor : {4, 5}) {
        // Copies of the first seed with the four bytes at offset 16 set to minor in host byte
        // order, giving seven seeds in all.
        Bytes b = seeds[0];
        std::memcpy(b.data() + 16, &minor, 4);
        seeds.push_back(b);
    }
    return seeds;
}

namespace {

void mutate(Bytes& b, std::mt19937& rng) {
    static const int32_t interesting[] = {0, 1, -1, 2, 3, 4, 5, 64, 255, 256, 320, 65535, 65536,
                                          INT_MAX, INT_MIN, 0x7fff, 1 << 20, 1 << 24};
    const int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (!b.empty()) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1:  // random byte
                if (!b.empty()) b[rng() % b.size()] = uint8_t(rng());
                break;
            case 2:  // interesting int32 at an aligned offset, mostly in the headers
                if (b.size() >= 4) {
                    // Three times in four, a buffer over 400 bytes limits the write to its first
                    // 400 bytes.
                    const size_t limit = (rng() % 4 != 0 && b.size() > 400) ? 400 : b.size();
                    // rng() % (limit - 3) is at most limit - 4, and rounding down to a multiple of
                    // 4 keeps it there, so the four bytes always fit. With limit 400 the last
                    // offset is 396.
                    const size_t at = (rng() % (limit - 3)) & ~size_t(3);
                    const int32_t v = interesting[rng() % (sizeof(interesting) / sizeof(interesting[0]))];
                    std::memcpy(b.data() + at, &v, 4);
                }
                break;
            case 3:  // truncate
                if (!b.empty()) b.resize(rng() % b.size());
                break;
            case 4:  // append a copy of a chunk
                // Appending stops once the input reaches 64 KiB, which bounds growth over repeated
                // steps.
                if (!b.empty() && b.size() < (1u << 16)) {
                    const size_t from = rng() % b.size();
                    // len runs from 1 up to the bytes left after from, capped at 512.
                    const size_t len = 1 + rng() % std::min<size_t>(b.size() - from, 512);
                    b.insert(b.end(), b.begin() + long(from), b.begin() + long(from + len));
                }
                break;
            case 5:  // erase a chunk
                if (b.size() > 1) {
                    const size_t from = rng() % b.size();
                    const size_t len = 1 + rng() % std::min<size_t>(b.size() - from, 64);
                    b.erase(b.begin() + long(from), b.begin() + long(from + len));
                }
                break;
            default:  // random bytes over a stretch
                if (!b.empty()) {
                    const size_t from = rng() % b.size();
                    const size_t len = std::min<size_t>(b.size() - from, 1 + rng() % 16);
                    for (size_t i = 0; i < len; ++i) b[from + i] = uint8_t(rng());
                }
                break;
        }
    }
}

// Descriptor that fail writes to. It is stderr normally, and the saved copy of the real stderr
// while a Silence is alive.
int g_report_fd = 2;

// Library messages are expected by the thousand; keep them off the log,
// but let sanitizer reports and harness failures reach the real stderr.
struct Silence {
    // Flushing first lets buffered output reach the real streams before descriptors 1 and 2 point
    // at /dev/null. The dups keep the originals for reports and for restoring.
    Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        out = dup(1), err = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
        g_report_fd = err;
        // The weak symbol is null outside sanitizer builds, so the call happens only when a
        // sanitizer runtime provides it.
        if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(err)));
    }
    // Flushing first sends output buffered while silenced to /dev/null rather than to the restored
    // streams.
    ~Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        g_report_fd = 2;
        if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(2)));
    }
    int out, err;
};

}  // namespace

void fail(const char* what) {
    const std::string line = std::string("fuzz finding: ") + what + "\n";
    (void)!write(g_report_fd, line.data(), line.size());
    std::abort();
}

}  // namespace kavfuzz

int main(int argc, char** argv) {
    using namespace kavfuzz;
    long runs = 2000;
    // A fixed default seed makes a run without arguments repeat the same mutations.
    unsigned long seed = 20261212;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) runs = std::atol(argv[i] + 6);
        else if (std::strncmp(argv[i], "-seed=", 6) == 0) seed = std::strtoul(argv[i] + 6, nullptr, 10);
        else files.push_back(argv[i]);
    }
    // Reproduction mode runs each file once without Silence, so library messages stay visible.
    if (!files.empty()) {
        for (const std::string& f : files) {
            const Bytes b = read_whole(f);
            LLVMFuzzerTestOneInput(b.data(), b.size());
        }
        std::printf("ran %zu inputs\n", files.size());
    } else {
        std::vector<Bytes> seeds;
        {
            Silence quiet;
            seeds = FuzzSeeds();
        }
        std::mt19937 rng(seed);
        {
            Silence quiet;
            // Each seed runs once unmutated before the mutations.
            for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
            for (long r = 0; r < runs; ++r) {
                // Each mutation starts from a fresh copy of a randomly chosen seed, so changes
                // never accumulate across runs.
                Bytes input = seeds[rng() % seeds.size()];
                mutate(input, rng);
                LLVMFuzzerTestOneInput(input.data(), input.size());
            }
        }
        // Printed after Silence ends, so it reaches the real stdout.
        std::printf("ran %zu seeds and %ld mutations without a finding\n", seeds.size(), runs);
    }
    return 0;
}
