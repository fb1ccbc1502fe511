/*
 * Holds the process-wide synthetic settings and fault counters, parsed from the
 * KAV_RAWCAMERA_SYNTHETIC and KAV_RAWCAMERA_FAULTS environment variables. Every public function
 * takes g_mutex and loads both variables on first use through ensureLoadedLocked. loadLocked
 * resets to defaults and then parses each variable's ';'-separated items with forEachItem, which
 * hands each item to a key-specific lambda. The replace functions overwrite the loaded values,
 * rescanSettings rereads the environment, and the take functions decrement one counter at a time.
 */
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>

namespace kav {
namespace tovi {

namespace {

// Guards the three globals below; the *Locked helpers expect the caller to hold it already.
std::mutex g_mutex;
// The replace functions load first, so a later first read cannot overwrite their values with the
// environment.
bool g_loaded = false;
SyntheticSettings g_synthetic;
FaultSettings g_faults;

// Rejects empty text, trailing characters (e.g. "1.5x" stops at 'x'), range errors reported
// through errno, and infinities or NaN, which strtod itself accepts.
bool parseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Base 10 and the whole string only; bounded to plus or minus one billion so the narrowing to int
// below holds for any long width, e.g. "2000000000" is refused.
bool parseInt(const std::string& text, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    *out = int(v);
    return true;
}

// 1 to INT_MAX: sizes a camera could report, however absurd.
bool parseSize(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "0" and negative sizes fail the lower bound; the upper bound keeps the later int() casts of
    // width and height exact.
    if (errno != 0 || *end != '\0' || v < 1 || v > long(std::numeric_limits<int>::max())) return false;
    *out = v;
    return true;
}

void badSetting(const char* variable, const std::string& item) {
    std::cerr << variable << ": ignoring \"" << item << "\", the default stays" << std::endl;
}

// Calls apply(key, value) for each item; apply returns false to reject it.
template <typename Apply>
void forEachItem(const char* variable, const std::string& text, Apply apply) {
    std::stringstream stream(text);
    std::string item;
    // Empty items are skipped, so a trailing ';' or ";;" is harmless. The key is the text before
    // the first '=' and the value is everything after it, so "speed=2=3" hands "2=3" to
    // parseDouble, which refuses it.
    while (std::getline(stream, item, ';')) {
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || !apply(item.substr(0, eq), item.substr(eq + 1))) badSetting(variable, item);
    }
}

void loadLocked() {
    // Resetting first means a rescan with a variable unset drops earlier values, including those
    // from the replace functions.
    g_synthetic = SyntheticSettings{};
    g_faults = FaultSettings{};
    if (const char* s = std::getenv("KAV_RAWCAMERA_SYNTHETIC")) parseSyntheticSettings(s, &g_synthetic);
    if (const char* s = std::getenv("KAV_RAWCAMERA_FAULTS")) parseFaultSettings(s, &g_faults);
    g_loaded = true;
}

void ensureLoadedLocked() {
    if (!g_loaded) loadLocked();
}

}  // namespace

void parseSyntheticSettings(const std::string& text, SyntheticSettings* s) {
    forEachItem("KAV_RAWCAMERA_SYNTHETIC", text, [s](const std::string& key, const std::string& value) {
        double d = 0;
        int n = 0;
        if (key == "cameras") {
            // The list is built aside and assigned only when every code parses, so "1,x" keeps the
            // previous list. An empty value yields no tokens and an empty list, and "1,,2" is
            // refused at the empty code.
            std::vector<int> list;
            std::stringstream stream(value);
            std::string code;
            while (std::getline(stream, code, ',')) {
                if (!parseInt(code, &n) || n < 0) return false;
                list.push_back(n);
            }
            s->cameras = list;
        } else if (key == "channels") {
            if (!parseInt(value, &n) || (n != 1 && n != 3 && n != 4)) return false;
            s->channels = n;
        } else if (key == "lens") {
            if (value == "normal") s->lens = LENS_TYPE_NORMAL;
            else if (value == "fisheye") s->lens = LENS_TYPE_FISHEYE;
            else return false;
        } else if (key == "imu") {
            if (value == "on") s->imu = ImuPresence::on;
            else if (value == "off") s->imu = ImuPresence::off;
            else if (value == "silent") s->imu = ImuPresence::silent;
            else return false;
        } else if (key == "motion") {
            if (value == "still") s->motion = Motion::still;
            else if (value == "roll") s->motion = Motion::roll;
            else if (value == "tumble") s->motion = Motion::tumble;
            else return false;
        } else if (key == "roll") {
            // Roll is limited to plus or minus 90 degrees.
            if (!parseDouble(value, &d) || std::fabs(d) > 90) return false;
            s->rollDegrees = float(d);
        } else if (key == "rest") {
            if (!parseDouble(value, &d) || d < 0 || d > 3600) return false;
            s->restSeconds = float(d);
        } else if (key == "clock") {
            if (value == "real") s->virtualClock = false;
            else if (value == "virtual") s->virtualClock = true;
            else return false;
        } else if (key == "speed") {
            // Zero or negative speeds are refused.
            if (!parseDouble(value, &d) || d <= 0 || d > 1000) return false;
            s->speed = d;
        } else if (key == "outliers") {
            if (!parseDouble(value, &d) || d < 0 || d > 0.5) return false;
            s->outlierShare = float(d);
        } else {
            return false;
        }
        return true;
    });
}

void parseFaultSettings(const std::string& text, FaultSettings* f) {
    forEachItem("KAV_RAWCAMERA_FAULTS", text, [f](const std::string& key, const std::string& value) {
        double d = 0;
        int n = 0;
        if (key == "store_failures") {
            if (!parseInt(value, &n) || n < 0) return false;
            f->storeFailures = n;
        } else if (key == "temp_failures") {
            if (!parseInt(value, &n) || n < 0) return false;
            f->tempFailures = n;
        } else if (key == "imu_start_failures") {
            if (!parseInt(value, &n) || n < 0) return false;
            f->imuStartFailures = n;
        } else if (key == "grab_throws") {
            if (!parseInt(value, &n) || n < 0) return false;
            f->grabThrows = n;
        } else if (key == "imu_stop_after") {
            // Only non-negative times are accepted, so "never" comes only from the default of -1.
            if (!parseDouble(value, &d) || d < 0) return false;
            f->imuStopAfter = d;
        } else if (key == "rectify_missing") {
            // Each item sets one flag and leaves the other as it was, so two items can set both.
            if (value == "maps") f->mapsMissing = true;
            else if (value == "q") f->qMissing = true;
            else return false;
        } else if (key == "reported_size") {
            // Split at the first 'x': "640x400" gives 640 and 400, while "640" alone or "0x400" is
            // refused and leaves both fields as they were.
            const size_t x = value.find('x');
            long w = 0, h = 0;
            if (x == std::string::npos || !parseSize(value.substr(0, x), &w) || !parseSize(value.substr(x + 1), &h))
                return false;
            f->reportedWidth = int(w);
            f->reportedHeight = int(h);
        } else {
            return false;
        }
        return true;
    });
}

SyntheticSettings currentSyntheticSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ensureLoadedLocked();
    return g_synthetic;
}

FaultSettings currentFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ensureLoadedLocked();
    return g_faults;
}

int rescanSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reloads even when already loaded.
    loadLocked();
    return int(g_synthetic.cameras.size());
}

void replaceSyntheticSettings(const SyntheticSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ensureLoadedLocked();
    g_synthetic = settings;
}

void replaceFaults(const FaultSettings& faults) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ensureLoadedLocked();
    g_faults = faults;
}

namespace {

// Works through a pointer to the counter member. A counter at zero or below is left unchanged and
// reports false; e.g. storeFailures=2 yields true, true, then false.
bool takeFault(int FaultSettings::*counter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ensureLoadedLocked();
    if (g_faults.*counter <= 0) return false;
    --(g_faults.*counter);
    return true;
}

}  // namespace

bool takeStoreFailure() { return takeFault(&FaultSettings::storeFailures); }

bool takeTempFailure() { return takeFault(&FaultSettings::tempFailures); }

bool takeImuStartFailure() { return takeFault(&FaultSettings::imuStartFailures); }

bool takeGrabThrow() { return takeFault(&FaultSettings::grabThrows); }

}  // namespace tovi
}  // namespace kav
