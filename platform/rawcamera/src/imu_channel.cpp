#include "imu_channel.h"

#include "attitude_fusion.h"

namespace kav {
namespace tovi {

ImuChannel::ImuChannel() : fusion(new AttitudeFusion) {}
ImuChannel::~ImuChannel() = default;

void ImuChannel::reset() {
    ring.clear();
    fresh.clear();
    fusion->reset();
}

void ImuChannel::deliver(std::vector<imu::IMUData> samples) {
    for (imu::IMUData& s : samples) {
        fusion->update(&s, type);
        ring.push_back(s);
        fresh.push_back(s);
        // Both buffers keep the newest samples only, so a caller that never
        // asks cannot make them grow without bound.
        if (ring.size() > kRingSize) ring.pop_front();
        if (fresh.size() > kRingSize) fresh.pop_front();
    }
}

std::vector<imu::IMUData> ImuChannel::copy() const { return std::vector<imu::IMUData>(ring.begin(), ring.end()); }

std::vector<imu::IMUData> ImuChannel::takeNew() {
    std::vector<imu::IMUData> out(fresh.begin(), fresh.end());
    fresh.clear();
    return out;
}

void ImuChannel::setDataType(imu::IMU_DATA_TYPE t) { type = t; }

void ImuChannel::setParameters(const imu::IMUParameters& parameters) { fusion->setParameters(parameters); }

}  // namespace tovi
}  // namespace kav
