// The emulated devices and their memory: a device model (capability,
// multiprocessors, memory size) with accounting of live device and managed
// allocations, page-locked and registered host memory, copies, fills,
// streams, and the failures tests can inject into these calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cuda_emulation/control.h"
#include "runtime_state.h"

// A stream handle stays valid while its pointer is in Runtime::streams; flags hold what
// cudaStreamCreateWithFlags was given.
struct CUstream_st {
  unsigned flags;
};

namespace kav::emu {
namespace {

// Every allocation starts on a 256-byte boundary.
constexpr size_t kAlignment = 256;
// Sizes the fault table on the rule that the Fault enumerators run from 0 to GraphicsMap.
constexpr int kFaultKinds = int(Fault::GraphicsMap) + 1;

// used sums the sizes of the live device and managed allocations on this device; flags are those
// set by cudaSetDeviceFlags.
struct Device {
  DeviceSpec spec;
  size_t used = 0;
  unsigned flags = 0;
};

enum class AllocKind { Device, Managed, Host };

// Kept in Runtime::allocs, keyed by start address; device is the allocating thread's current
// device at the time of the allocation.
struct Alloc {
  size_t size;
  AllocKind kind;
  int device;
};

struct FaultPlan {
  unsigned countdown = 0;  // 0: no fault planned; 1: the next call fails
  // times counts how many calls in a row fail once the countdown reaches its end.
  unsigned times = 0;
  cudaError_t error = cudaSuccess;
};

// Supplies the error when a plan names cudaSuccess, which would otherwise mean no failure.
cudaError_t defaultError(Fault f) {
  switch (f) {
    case Fault::DeviceCount: return cudaErrorNoDevice;
    case Fault::Allocation:
    case Fault::HostAllocation:
    case Fault::StreamCreate: return cudaErrorMemoryAllocation;
    case Fault::Free: return cudaErrorInvalidValue;
    case Fault::Copy:
    case Fault::Memset: return cudaErrorIllegalAddress;
    case Fault::MemGetInfo: return cudaErrorInitializationError;
    case Fault::StreamDestroy: return cudaErrorInvalidResourceHandle;
    case Fault::GraphicsRegister:
    case Fault::GraphicsMap: return cudaErrorUnknown;
  }
  return cudaErrorUnknown;
}

// One per process; mutex guards every member, and devices starts as one default device until the
// environment is read.
struct Runtime {
  std::mutex mutex;
  std::vector<Device> devices{Device{}};
  std::map<uintptr_t, Alloc> allocs;
  std::map<uintptr_t, size_t> registered;
  std::set<CUstream_st*> streams;
  FaultPlan faults[kFaultKinds];

  Runtime() { readEnvironment(); }

  void readEnvironment();

  // Caller holds mutex. Trace with countdown 3 and times 2: calls 1 and 2 succeed, call 3 fails
  // and re-arms countdown 1 with times 1, call 4 fails and leaves countdown 0, and later calls
  // succeed.
  cudaError_t takeFault(Fault f) {
    FaultPlan& p = faults[int(f)];
    if (p.countdown == 0 || --p.countdown != 0) return cudaSuccess;
    if (p.times > 1) {
      --p.times;
      p.countdown = 1;
    }
    return p.error;
  }

  // upper_bound finds the first start above p, so the entry before it is the last start at or
  // below p; e.g. a 16-byte block at 0x1000 contains 0x100f but not 0x1010. Zero sizes count as
  // one byte, and the caller holds mutex.
  const Alloc* findContaining(uintptr_t p, uintptr_t* start) const {
    auto it = allocs.upper_bound(p);
    if (it == allocs.begin()) return nullptr;
    --it;
    if (p >= it->first + (it->second.size ? it->second.size : 1)) return nullptr;
    *start = it->first;
    return &it->second;
  }

  // Caller holds mutex. The index check skips the accounting when setDevices has since shrunk the
  // list below the allocation's device.
  void release(std::map<uintptr_t, Alloc>::iterator it) {
    const Alloc& a = it->second;
    if (a.kind != AllocKind::Host && a.device >= 0 && size_t(a.device) < devices.size()) {
      devices[size_t(a.device)].used -= a.size;
    }
    std::free(reinterpret_cast<void*>(it->first));
    allocs.erase(it);
  }
};

Runtime& rt() {
  // Never destroyed: static destructors of other libraries may still free.
  static Runtime* runtime = new Runtime;
  return *runtime;
}

// Starts at 0 in every host thread and is range-checked only when it is used.
thread_local int t_device = 0;

// strtol must consume the whole string, so "12x" fails, and values outside [min, max], including
// those strtol clamps on overflow, fail too.
bool parseNumber(const std::string& s, long min, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Empty fields are kept: "a,,b" gives three parts, and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// The entry form is major[.minor]:multiprocessors:MiB[:name]; e.g. "8.6:4:2048:Test" gives
// capability 8.6, 4 multiprocessors and 2048 << 20 = 2147483648 bytes. Without a name the spec
// keeps its own.
bool parseDevice(const std::string& entry, DeviceSpec* spec) {
  const std::vector<std::string> f = split(entry, ':');
  if (f.size() < 3 || f.size() > 4) return false;
  const std::vector<std::string> cc = split(f[0], '.');
  long major, minor = 0, sms, mib;
  if (cc.size() > 2 || !parseNumber(cc[0], 1, 99, &major)) return false;
  if (cc.size() == 2 && !parseNumber(cc[1], 0, 9, &minor)) return false;
  if (!parseNumber(f[1], 1, 1024, &sms) || !parseNumber(f[2], 1, 1L << 20, &mib)) return false;
  spec->major = int(major);
  spec->minor = int(minor);
  spec->multiProcessors = int(sms);
  spec->memoryBytes = size_t(mib) << 20;
  if (f.size() == 4 && !f[3].empty()) spec->name = f[3].substr(0, 255);
  return true;
}

// The entry form is name[@n][=code]; e.g. "alloc@3=2" makes the third allocation fail with error
// 2. The code is cut off first, so '@' must come before '='. Without a code the error stays 0 for
// the caller to replace.
bool parseFault(const std::string& entry, Fault* fault, unsigned* nth, cudaError_t* error) {
  static const struct {
    const char* name;
    Fault fault;
  } kNames[] = {{"devicecount", Fault::DeviceCount}, {"alloc", Fault::Allocation},
                {"hostalloc", Fault::HostAllocation}, {"free", Fault::Free},
                {"copy", Fault::Copy},                {"memset", Fault::Memset},
                {"meminfo", Fault::MemGetInfo},       {"streamcreate", Fault::StreamCreate},
                {"streamdestroy", Fault::StreamDestroy}, {"graphicsregister", Fault::GraphicsRegister},
                {"graphicsmap", Fault::GraphicsMap}};
  std::string rest = entry;
  long code = 0, n = 1;
  const size_t eq = rest.find('=');
  if (eq != std::string::npos) {
    // An explicit code must be 1 to 10000, so "=0" is rejected rather than meaning success.
    if (!parseNumber(rest.substr(eq + 1), 1, 10000, &code)) return false;
    rest.resize(eq);
  }
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    if (!parseNumber(rest.substr(at + 1), 1, 1000000, &n)) return false;
    rest.resize(at);
  }
  for (const auto& k : kNames) {
    if (rest == k.name) {
      *fault = k.fault;
      *nth = unsigned(n);
      *error = cudaError_t(code);
      return true;
    }
  }
  return false;
}

// "none" yields an empty list, so device calls report cudaErrorNoDevice; one bad entry discards
// the whole new list and keeps the current one. Bad fault entries, by contrast, are skipped one at
// a time.
void Runtime::readEnvironment() {
  if (const char* env = std::getenv("KAV_CUDA_EMULATION_DEVICES")) {
    std::vector<Device> list;
    bool ok = true;
    if (std::string(env) != "none") {
      for (const std::string& entry : split(env, ',')) {
        Device d;
        if (!parseDevice(entry, &d.spec)) {
          ok = false;
          break;
        }
        list.push_back(d);
      }
    }
    if (ok) {
      devices = list;
    } else {
      std::fprintf(stderr, "cuda emulation: KAV_CUDA_EMULATION_DEVICES not understood, using the default device\n");
    }
  }
  if (const char* env = std::getenv("KAV_CUDA_EMULATION_FAULTS")) {
    for (const std::string& entry : split(env, ',')) {
      Fault f;
      unsigned nth;
      cudaError_t error;
      if (!parseFault(entry, &f, &nth, &error)) {
        std::fprintf(stderr, "cuda emulation: ignoring fault '%s'\n", entry.c_str());
        continue;
      }
      // Each fault from the environment fails once, and a later entry for the same kind replaces
      // an earlier one.
      faults[int(f)] = FaultPlan{nth, 1, error == cudaSuccess ? defaultError(f) : error};
    }
  }
}

// The current device of the calling thread, or the error that says why
// there is none.
cudaError_t currentDevice(Runtime& r, Device** device) {
  // Caller holds mutex. The thread's index can be out of range after setDevices or a reset from
  // another thread shrank the list.
  if (r.devices.empty()) return cudaErrorNoDevice;
  if (t_device < 0 || size_t(t_device) >= r.devices.size()) return cudaErrorInvalidDevice;
  *device = &r.devices[size_t(t_device)];
  return cudaSuccess;
}

cudaError_t allocate(void** ptr, size_t size, AllocKind kind) {
  if (!ptr) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  const bool onDevice = kind != AllocKind::Host;
  // The fault is taken before the device check and the zero-size case, so an armed allocation
  // fault fires even for size 0.
  if (cudaError_t e = r.takeFault(onDevice ? Fault::Allocation : Fault::HostAllocation)) return recordError(e);
  Device* device = nullptr;
  if (cudaError_t e = currentDevice(r, &device)) return recordError(e);
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  // Comparing against the remaining bytes avoids overflow in used + size; host allocations are not
  // checked against device memory.
  if (onDevice && size > device->spec.memoryBytes - device->used) return recordError(cudaErrorMemoryAllocation);
  // Exactly `size` bytes, so that the address sanitizer sees overruns.
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, size) != 0) return recordError(cudaErrorMemoryAllocation);
  // The calling thread's device is recorded so that release subtracts the size from the same
  // device.
  r.allocs[reinterpret_cast<uintptr_t>(p)] = Alloc{size, kind, t_device};
  if (onDevice) device->used += size;
  *ptr = p;
  return cudaSuccess;
}

cudaError_t freeAlloc(void* ptr, bool host) {
  // A null pointer succeeds without consuming a Free fault. Otherwise the pointer must be an
  // allocation's exact start and its kind must match, so cudaFree of a cudaMallocHost pointer
  // fails.
  if (!ptr) return cudaSuccess;
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = r.takeFault(Fault::Free)) return recordError(e);
  auto it = r.allocs.find(reinterpret_cast<uintptr_t>(ptr));
  if (it == r.allocs.end() || (it->second.kind == AllocKind::Host) != host) return recordError(cudaErrorInvalidValue);
  r.release(it);
  return cudaSuccess;
}

cudaError_t copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind, bool async, cudaStream_t stream) {
  Runtime& r = rt();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // The lock is dropped before the stream check because isValidStream takes the same
    // non-recursive mutex.
    if (cudaError_t e = r.takeFault(Fault::Copy)) return recordError(e);
  }
  // The checks run stream, then direction, then size, so a zero-byte copy with a bad stream still
  // fails.
  if (async && !isValidStream(stream)) return recordError(cudaErrorInvalidResourceHandle);
  if (unsigned(kind) > unsigned(cudaMemcpyDefault)) return recordError(cudaErrorInvalidMemcpyDirection);
  if (count == 0) return cudaSuccess;
  if (!dst || !src) return recordError(cudaErrorInvalidValue);
  // Pointers are not checked against recorded allocations, and memmove keeps overlapping ranges
  // correct.
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t fill(void* ptr, int value, size_t count, bool async, cudaStream_t stream) {
  Runtime& r = rt();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (cudaError_t e = r.takeFault(Fault::Memset)) return recordError(e);
  }
  if (async && !isValidStream(stream)) return recordError(cudaErrorInvalidResourceHandle);
  if (count == 0) return cudaSuccess;
  if (!ptr) return recordError(cudaErrorInvalidValue);
  std::memset(ptr, value & 0xff, count);
  return cudaSuccess;
}

// These four capabilities make cudaGetDeviceProperties report integrated as 1.
bool isJetsonCapability(int major, int minor) {
  return (major == 5 && minor == 3) || (major == 6 && minor == 2) || (major == 7 && minor == 2) ||
         (major == 8 && minor == 7);
}

}  // namespace

// The null, legacy and per-thread streams are valid without a lookup or a device. Takes the mutex,
// so callers must not hold it.
bool isValidStream(cudaStream_t stream) {
  if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread) return true;
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.streams.count(stream) != 0;
}

// The limits are fixed and match cudaGetDeviceProperties; haveDevice is false when the list is
// empty or the thread's index is out of range.
LaunchLimits currentLaunchLimits() {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  Device* device = nullptr;
  LaunchLimits limits{48 * 1024, 1024, {1024, 1024, 64}, {2147483647, 65535, 65535}, false};
  limits.haveDevice = currentDevice(r, &device) == cudaSuccess;
  return limits;
}

// used is rebuilt from live allocations; those on devices beyond the new list stay allocated but
// uncounted. Device flags start at 0, and no thread's current device changes.
void setDevices(const std::vector<DeviceSpec>& specs) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.devices.clear();
  for (const DeviceSpec& s : specs) r.devices.push_back(Device{s, 0, 0});
  for (const auto& [p, a] : r.allocs) {
    if (a.kind != AllocKind::Host && a.device >= 0 && size_t(a.device) < r.devices.size()) {
      r.devices[size_t(a.device)].used += a.size;
    }
  }
}

std::vector<DeviceSpec> devices() {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<DeviceSpec> list;
  for (const Device& d : r.devices) list.push_back(d.spec);
  return list;
}

// An nth or times of 0 becomes 1, so nth 0 fails the next call; the plan replaces any earlier one
// for that fault.
void injectFault(Fault fault, unsigned nth, cudaError_t error, unsigned times) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.faults[int(fault)] = FaultPlan{nth == 0 ? 1 : nth, times == 0 ? 1 : times,
                                   error == cudaSuccess ? defaultError(fault) : error};
}

void clearFaults() {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (FaultPlan& p : r.faults) p = FaultPlan{};
}

// Frees every allocation and stream, so pointers and handles held by callers dangle, then rebuilds
// the default device and reads the environment again. Only the calling thread's current device
// goes back to 0.
void reset() {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  while (!r.allocs.empty()) r.release(r.allocs.begin());
  r.registered.clear();
  for (CUstream_st* s : r.streams) delete s;
  r.streams.clear();
  r.devices.assign(1, Device{});
  for (FaultPlan& p : r.faults) p = FaultPlan{};
  r.readEnvironment();
  t_device = 0;
}

// A locking wrapper for callers outside Runtime; they must not already hold the mutex.
cudaError_t takeFault(Fault fault) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.takeFault(fault);
}

size_t usedMemory(int device) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  // An out-of-range index reads as 0 bytes used.
  if (device < 0 || size_t(device) >= r.devices.size()) return 0;
  return r.devices[size_t(device)].used;
}

}  // namespace kav::emu

using namespace kav::emu;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
  if (!count) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  *count = 0;
  if (cudaError_t e = r.takeFault(Fault::DeviceCount)) return recordError(e);
  if (r.devices.empty()) return recordError(cudaErrorNoDevice);
  *count = int(r.devices.size());
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.devices.empty()) return recordError(cudaErrorNoDevice);
  if (device < 0 || size_t(device) >= r.devices.size()) return recordError(cudaErrorInvalidDevice);
  // Only the calling thread's device changes; other threads keep their own.
  t_device = device;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (!device) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.devices.empty()) return recordError(cudaErrorNoDevice);
  *device = t_device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (!prop) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Any device index in range is accepted, not only the current one.
  if (device < 0 || size_t(device) >= r.devices.size()) return recordError(cudaErrorInvalidDevice);
  const DeviceSpec& s = r.devices[size_t(device)].spec;
  // Zeroing first leaves every field not set below at 0.
  std::memset(prop, 0, sizeof(*prop));
  std::snprintf(prop->name, sizeof(prop->name), "%s", s.name.c_str());
  prop->totalGlobalMem = s.memoryBytes;
  prop->sharedMemPerBlock = 48 * 1024;
  prop->regsPerBlock = 65536;
  prop->warpSize = 32;
  prop->memPitch = 2147483647;
  prop->maxThreadsPerBlock = 1024;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  prop->maxGridSize[0] = 2147483647;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->totalConstMem = 65536;
  prop->major = s.major;
  prop->minor = s.minor;
  prop->textureAlignment = 512;
  prop->multiProcessorCount = s.multiProcessors;
  prop->integrated = isJetsonCapability(s.major, s.minor) ? 1 : 0;
  prop->canMapHostMemory = s.canMapHostMemory ? 1 : 0;
  prop->concurrentKernels = 1;
  prop->asyncEngineCount = 1;
  prop->unifiedAddressing = 1;
  prop->l2CacheSize = 512 * 1024;
  prop->maxThreadsPerMultiProcessor = 2048;
  prop->sharedMemPerMultiprocessor = 64 * 1024;
  prop->managedMemory = 1;
  prop->concurrentManagedAccess = 1;
  prop->maxBlocksPerMultiProcessor = 32;
  prop->pciDeviceID = device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
  if (!flags) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  Device* d = nullptr;
  if (cudaError_t e = currentDevice(r, &d)) return recordError(e);
  *flags = d->flags;
  return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  // 0x1f covers the five flag bits, and the low three choose scheduling with at most one set: 0x0c
  // passes, 0x03 fails.
  if (flags & ~0x1fu) return recordError(cudaErrorInvalidValue);
  const unsigned schedule = flags & 0x7u;
  if (schedule != 0 && schedule != 1 && schedule != 2 && schedule != 4) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  Device* d = nullptr;
  if (cudaError_t e = currentDevice(r, &d)) return recordError(e);
  d->flags = flags;
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  Device* d = nullptr;
  // With work done when it is issued, only the current-device check can fail.
  return recordError(currentDevice(r, &d));
}

cudaError_t cudaDeviceReset(void) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  Device* d = nullptr;
  if (cudaError_t e = currentDevice(r, &d)) return recordError(e);
  for (auto it = r.allocs.begin(); it != r.allocs.end();) {
    // next is taken before release, which erases it and so invalidates it.
    auto next = std::next(it);
    if (it->second.kind != AllocKind::Host && it->second.device == t_device) r.release(it);
    it = next;
  }
  d->flags = 0;
  return cudaSuccess;
}

cudaError_t cudaMalloc(void** devPtr, size_t size) { return allocate(devPtr, size, AllocKind::Device); }

cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags) {
  // Exactly one attach flag is required; the allocation is the same either way.
  if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) return recordError(cudaErrorInvalidValue);
  return allocate(devPtr, size, AllocKind::Managed);
}

cudaError_t cudaFree(void* devPtr) { return freeAlloc(devPtr, false); }

cudaError_t cudaMallocHost(void** ptr, size_t size) { return allocate(ptr, size, AllocKind::Host); }

cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags) {
  if (flags & ~0x7u) return recordError(cudaErrorInvalidValue);
  return allocate(pHost, size, AllocKind::Host);
}

cudaError_t cudaFreeHost(void* ptr) { return freeAlloc(ptr, true); }

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
  if (!pDevice || !pHost || flags != 0) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uintptr_t p = reinterpret_cast<uintptr_t>(pHost);
  uintptr_t start = 0;
  const Alloc* a = r.findContaining(p, &start);
  bool mapped = a && a->kind == AllocKind::Host;
  if (!mapped) {
    // prev(upper_bound(p)) is the last registration starting at or below p, and it holds p when p
    // lies before its end.
    auto it = r.registered.upper_bound(p);
    mapped = it != r.registered.begin() && p < std::prev(it)->first + std::prev(it)->second;
  }
  if (!mapped) return recordError(cudaErrorInvalidValue);
  // One address space: the device sees page-locked memory at its host address.
  *pDevice = pHost;
  return cudaSuccess;
}

cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
  if (!ptr || size == 0 || (flags & ~0xfu)) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = r.takeFault(Fault::HostAllocation)) return recordError(e);
  const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  // Rejects ranges whose end would wrap, so p + size below is exact.
  if (size > UINTPTR_MAX - p) return recordError(cudaErrorInvalidValue);
  auto it = r.registered.lower_bound(p);
  // lower_bound finds the first registration starting at or after p, which overlaps if it starts
  // before the new end; the one before overlaps if its end passes p. E.g. with [0x1000, 0x1100)
  // registered, 0x10f0 of 0x20 bytes fails.
  if (it != r.registered.end() && it->first < p + size) return recordError(cudaErrorHostMemoryAlreadyRegistered);
  if (it != r.registered.begin() && std::prev(it)->first + std::prev(it)->second > p) {
    return recordError(cudaErrorHostMemoryAlreadyRegistered);
  }
  // Registrations are kept apart from allocs and count against no device.
  r.registered[p] = size;
  return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only the exact start address of a registration removes it.
  if (r.registered.erase(reinterpret_cast<uintptr_t>(ptr)) == 0) return recordError(cudaErrorHostMemoryNotRegistered);
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
  if (!free || !total) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = r.takeFault(Fault::MemGetInfo)) return recordError(e);
  Device* d = nullptr;
  if (cudaError_t e = currentDevice(r, &d)) return recordError(e);
  *total = d->spec.memoryBytes;
  *free = d->spec.memoryBytes - d->used;
  return cudaSuccess;
}

cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, cudaMemLocation location, unsigned int flags,
                                 cudaStream_t stream) {
  // The stream is checked before the pointer, size and flags.
  if (!isValidStream(stream)) return recordError(cudaErrorInvalidResourceHandle);
  if (!devPtr || count == 0 || flags != 0) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (location.type == cudaMemLocationTypeDevice) {
    if (location.id < 0 || size_t(location.id) >= r.devices.size()) return recordError(cudaErrorInvalidDevice);
  } else if (location.type != cudaMemLocationTypeHost) {
    return recordError(cudaErrorInvalidValue);
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(devPtr);
  uintptr_t start = 0;
  const Alloc* a = r.findContaining(p, &start);
  // findContaining guarantees p - start < size, so the subtraction cannot wrap; e.g. 1000 bytes
  // into a 1024-byte block leaves 24, so a count of 32 fails.
  if (!a || a->kind != AllocKind::Managed || count > a->size - (p - start)) return recordError(cudaErrorInvalidValue);
  return cudaSuccess;  // one memory: nothing to move
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return copy(dst, src, count, kind, false, nullptr);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  return copy(dst, src, count, kind, true, stream);
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) { return fill(devPtr, value, count, false, nullptr); }

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
  return fill(devPtr, value, count, true, stream);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  if (!pStream || (flags & ~1u)) return recordError(cudaErrorInvalidValue);
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = r.takeFault(Fault::StreamCreate)) return recordError(e);
  // Owned by the stream set until cudaStreamDestroy or reset deletes it.
  CUstream_st* s = new CUstream_st{flags};
  r.streams.insert(s);
  *pStream = s;
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  // Work ran when it was issued: there is never anything to wait for.
  return isValidStream(stream) ? cudaSuccess : recordError(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The fault is taken before the lookup, so an injected failure leaves the stream alive.
  if (cudaError_t e = r.takeFault(Fault::StreamDestroy)) return recordError(e);
  // Erasing before deleting makes a second destroy fail instead of deleting twice; null and the
  // sentinel streams are never in the set and fail here.
  if (r.streams.erase(stream) == 0) return recordError(cudaErrorInvalidResourceHandle);
  delete stream;
  return cudaSuccess;
}

}  // extern "C"
