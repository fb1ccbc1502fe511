// A small self-contained fuzzing driver for the recording harnesses. Each
// harness defines the libFuzzer entry point LLVMFuzzerTestOneInput (so it
// also builds with clang's -fsanitize=fuzzer) and FuzzSeeds(); this driver
// mutates the seeds deterministically and feeds the harness.
//
//   <harness>              run the default number of mutations
//   <harness> -runs=N      run N mutations
//   <harness> -seed=S      with another sequence of mutations
//   <harness> FILE...      run the given inputs once each (reproduction)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kavfuzz {

using Bytes = std::vector<uint8_t>;

// Starting inputs of the harness.
std::vector<Bytes> FuzzSeeds();

// A directory of this process for scratch files, created on first use and
// removed at exit.
const std::string& scratch_dir();

// Writes bytes to a scratch file and returns its path.
std::string write_scratch(const std::string& name, const uint8_t* data, size_t size);
Bytes read_whole(const std::string& path);

// Reports a broken property of the code under test and aborts.
[[noreturn]] void fail(const char* what);

// Small valid recordings of both codecs and several geometries and
// versions, written by the library itself.
std::vector<Bytes> recording_seeds();

}  // namespace kavfuzz
