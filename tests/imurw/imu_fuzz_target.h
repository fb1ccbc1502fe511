// One fuzz input: the bytes of a .imu file, driven through the reader and
// the CSV export. Shared by the GoogleTest driver (deterministic mutations,
// run in every build) and the libFuzzer driver (clang builds only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kav {
namespace imu {

// Writes data to <dir>/fuzz.imu and exercises the reader and the CSV export
// on it, with the library's console output silenced. Returns an empty string
// or a description of the first broken invariant.
std::string fuzz_imu_file(const uint8_t* data, size_t size, const std::string& dir);

}  // namespace imu
}  // namespace kav
