// Vector, quaternion and 4 x 4 matrix arithmetic of the attitude filters.
#include "attitude_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kav {
namespace imu {
namespace {

// Radians-to-degrees factor, 180 / pi, used only by displayDegrees.
constexpr double kRadToDeg = 57.29577951471995;

// Rounding can carry a unit quaternion's components just past +-1, where
// asin and acos have no value.
double clampUnit(double v) { return std::min(1.0, std::max(-1.0, v)); }

}  // namespace

// ---- RTVector3 ----

RTVector3& RTVector3::operator=(const RTVector3& v) {
    // The self-assignment check skips copying an object onto itself.
    if (this != &v) {
        x = v.x;
        y = v.y;
        z = v.z;
    }
    return *this;
}

// The argument is a non-const reference, so a temporary vector cannot be added.
RTVector3& RTVector3::operator+=(RTVector3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
}

RTVector3& RTVector3::operator-=(RTVector3& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
}

void RTVector3::zero() { x = y = z = 0.f; }

float RTVector3::dotProduct(const RTVector3& a, const RTVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The results are held in locals before writing, so d may be the same object as a or b.
void RTVector3::crossProduct(const RTVector3& a, const RTVector3& b, RTVector3& d) {
    const float cx = a.y * b.z - a.z * b.y;
    const float cy = a.z * b.x - a.x * b.z;
    const float cz = a.x * b.y - a.y * b.x;
    d.x = cx;
    d.y = cy;
    d.z = cz;
}

float RTVector3::length() const { return std::sqrt(x * x + y * y + z * z); }

// A zero-length vector is left unchanged rather than divided by zero, so callers must handle a
// zero result.
void RTVector3::normalize() {
    const float len = length();
    if (len == 0.f) return;
    x /= len;
    y /= len;
    z /= len;
}

// roll = atan2(ay, az) and pitch = -atan2(ax, sqrt(ay^2 + az^2)). Yaw is zero because gravity
// carries no heading. For example, (0, 0, 1) gives (0, 0, 0), and (0, 1, 0) gives roll 90 degrees.
// A zero vector gives atan2(0, 0) = 0 for both angles.
void RTVector3::accelToEuler(RTVector3& rollPitchYaw) const {
    RTVector3 a(*this);
    a.normalize();
    rollPitchYaw.x = static_cast<float>(std::atan2(static_cast<double>(a.y), static_cast<double>(a.z)));
    rollPitchYaw.y = static_cast<float>(
        -std::atan2(static_cast<double>(a.x), std::sqrt(static_cast<double>(a.y * a.y + a.z * a.z))));
    rollPitchYaw.z = 0.f;
}

// Builds the rotation taking a onto +z from the angle acos(a . up) and the axis a x up. When a
// already points up, the cross product is zero, normalize leaves it zero, and q is the identity.
void RTVector3::accelToQuaternion(RTQuaternion& q) const {
    RTVector3 a(*this);
    a.normalize();
    const RTVector3 up(0.f, 0.f, 1.f);
    const double angle = std::acos(clampUnit(dotProduct(a, up)));
    RTVector3 axis;
    crossProduct(a, up, axis);
    axis.normalize();
    const double s = std::sin(angle / 2.0);
    q.scalar = static_cast<float>(std::cos(angle / 2.0));
    q.x = static_cast<float>(axis.x * s);
    q.y = static_cast<float>(axis.y * s);
    q.z = static_cast<float>(axis.z * s);
}

// ---- RTQuaternion ----

RTQuaternion& RTQuaternion::operator=(const RTQuaternion& q) {
    if (this != &q) {
        scalar = q.scalar;
        x = q.x;
        y = q.y;
        z = q.z;
    }
    return *this;
}

RTQuaternion& RTQuaternion::operator+=(const RTQuaternion& q) {
    scalar += q.scalar;
    x += q.x;
    y += q.y;
    z += q.z;
    return *this;
}

RTQuaternion& RTQuaternion::operator-=(const RTQuaternion& q) {
    scalar -= q.scalar;
    x -= q.x;
    y -= q.y;
    z -= q.z;
    return *this;
}

// Subtracts v from all four components, not only from the scalar.
RTQuaternion& RTQuaternion::operator-=(float v) {
    scalar -= v;
    x -= v;
    y -= v;
    z -= v;
    return *this;
}

// Goes through the product first because operator* reads *this while building the result.
RTQuaternion& RTQuaternion::operator*=(const RTQuaternion& b) {
    *this = *this * b;
    return *this;
}

RTQuaternion& RTQuaternion::operator*=(float v) {
    scalar *= v;
    x *= v;
    y *= v;
    z *= v;
    return *this;
}

// Hamilton product, not commutative. For example, (0, 1, 0, 0) * (0, 0, 1, 0) gives z = 1 * 1 = 1,
// that is i * j = k, while j * i = -k.
RTQuaternion RTQuaternion::operator*(const RTQuaternion& b) const {
    return RTQuaternion(scalar * b.scalar - x * b.x - y * b.y - z * b.z,
                        scalar * b.x + x * b.scalar + y * b.z - z * b.y,
                        scalar * b.y - x * b.z + y * b.scalar + z * b.x,
                        scalar * b.z + x * b.y - y * b.x + z * b.scalar);
}

RTQuaternion RTQuaternion::operator*(float v) const { return RTQuaternion(scalar * v, x * v, y * v, z * v); }

RTQuaternion RTQuaternion::operator-(const RTQuaternion& q) const {
    return RTQuaternion(scalar - q.scalar, x - q.x, y - q.y, z - q.z);
}

RTQuaternion RTQuaternion::operator-(float v) const { return RTQuaternion(scalar - v, x - v, y - v, z - v); }

void RTQuaternion::zero() { scalar = x = y = z = 0.f; }

void RTQuaternion::normalize() {
    const float len = std::sqrt(scalar * scalar + x * x + y * y + z * z);
    // A zero quaternion stays zero. An exact unit length skips the divisions.
    if (len == 0.f || len == 1.f) return;
    scalar /= len;
    x /= len;
    y /= len;
    z /= len;
}

// The conjugate equals the inverse only for unit quaternions, which the filters keep by
// normalising.
RTQuaternion RTQuaternion::conjugate() const { return RTQuaternion(scalar, -x, -y, -z); }

// Inverse of fromEuler. The pitch sine is clamped so gimbal-lock inputs near +-90 degrees give
// +-pi/2 instead of NaN.
void RTQuaternion::toEuler(RTVector3& v) const {
    const float rollY = 2.f * (scalar * x + y * z);
    const float rollX = x * x + y * y;
    const float sinPitch = 2.f * (scalar * y - x * z);
    const float yawY = 2.f * (scalar * z + x * y);
    const float yawX = y * y + z * z;
    v.x = static_cast<float>(std::atan2(static_cast<double>(rollY), 1.0 - 2.0 * static_cast<double>(rollX)));
    v.y = static_cast<float>(std::asin(clampUnit(sinPitch)));
    v.z = static_cast<float>(std::atan2(static_cast<double>(yawY), 1.0 - 2.0 * static_cast<double>(yawX)));
}

// Composes yaw, then pitch, then roll. For example, roll 90 degrees gives cr = sr = 0.707 and cy =
// cp = 1, so q = (0.707, 0.707, 0, 0). toEuler then returns atan2(1, 1 - 2 * 0.5) = 90 degrees.
void RTQuaternion::fromEuler(const RTVector3& v) {
    const float halfRoll = v.x / 2.f, halfPitch = v.y / 2.f, halfYaw = v.z / 2.f;
    const float cr = static_cast<float>(std::cos(static_cast<double>(halfRoll)));
    const float sr = static_cast<float>(std::sin(static_cast<double>(halfRoll)));
    const float cp = static_cast<float>(std::cos(static_cast<double>(halfPitch)));
    const float sp = static_cast<float>(std::sin(static_cast<double>(halfPitch)));
    const float cy = static_cast<float>(std::cos(static_cast<double>(halfYaw)));
    const float sy = static_cast<float>(std::sin(static_cast<double>(halfYaw)));
    scalar = cy * cr * cp + sy * sr * sp;
    x = cy * sr * cp - sy * cr * sp;
    y = cy * cr * sp + sy * sr * cp;
    z = sy * cr * cp - cy * sr * sp;
    normalize();
}

// Expects a unit quaternion. The identity has sin(half) = 0, so the axis would be undefined; it is
// set to x and the angle is 0.
void RTQuaternion::toAngleVector(float& angle, RTVector3& axis) const {
    const float half = static_cast<float>(std::acos(clampUnit(scalar)));
    const float k = std::sin(half);
    if (k == 0.f) {
        axis = RTVector3(1.f, 0.f, 0.f);
    } else {
        axis = RTVector3(x / k, y / k, z / k);
    }
    angle = 2.f * half;
}

// The axis is used as given, so the result has unit length only when the axis does.
void RTQuaternion::fromAngleVector(const float& angle, const RTVector3& axis) {
    const double half = static_cast<double>(angle) / 2.0;
    const double s = std::sin(half);
    scalar = static_cast<float>(std::cos(half));
    x = static_cast<float>(axis.x * s);
    y = static_cast<float>(axis.y * s);
    z = static_cast<float>(axis.z * s);
}

// ---- RTMatrix4x4 ----

RTMatrix4x4::RTMatrix4x4() { fill(0.f); }

RTMatrix4x4& RTMatrix4x4::operator=(const RTMatrix4x4& o) {
    if (this != &o) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = o.m[r][c];
    }
    return *this;
}

void RTMatrix4x4::fill(float v) {
    for (auto& row : m)
        for (float& e : row) e = v;
}

void RTMatrix4x4::setToIdentity() {
    fill(0.f);
    for (int i = 0; i < 4; ++i) m[i][i] = 1.f;
}

RTMatrix4x4& RTMatrix4x4::operator+=(const RTMatrix4x4& o) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] += o.m[r][c];
    return *this;
}

RTMatrix4x4& RTMatrix4x4::operator-=(const RTMatrix4x4& o) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] -= o.m[r][c];
    return *this;
}

RTMatrix4x4& RTMatrix4x4::operator*=(float v) {
    for (auto& row : m)
        for (float& e : row) e *= v;
    return *this;
}

RTMatrix4x4 RTMatrix4x4::operator+(const RTMatrix4x4& o) const {
    RTMatrix4x4 r(*this);
    r += o;
    return r;
}

RTMatrix4x4 RTMatrix4x4::operator*(float v) const {
    RTMatrix4x4 r(*this);
    r *= v;
    return r;
}

RTMatrix4x4 RTMatrix4x4::operator*(const RTMatrix4x4& b) const {
    RTMatrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.f;
            for (int k = 0; k < 4; ++k) s += m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// Treats the quaternion as the column vector (scalar, x, y, z), the order that Fk in the Kalman
// filter uses.
RTQuaternion RTMatrix4x4::operator*(const RTQuaternion& q) const {
    const float v[4] = {q.scalar, q.x, q.y, q.z};
    float out[4];
    for (int i = 0; i < 4; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] + m[i][3] * v[3];
    return RTQuaternion(out[0], out[1], out[2], out[3]);
}

RTMatrix4x4 RTMatrix4x4::transposed() const {
    RTMatrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m[j][i];
    return r;
}

float RTMatrix4x4::matMinor(int row, int col) const {
    // Row k of map lists the three indices other than k. For example, matMinor(0, 1) uses rows 1,
    // 2, 3 and columns 0, 2, 3, and expands that 3 x 3 determinant along its first row.
    static const int map[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    const int* r = map[row];
    const int* c = map[col];
    return m[r[0]][c[0]] * (m[r[1]][c[1]] * m[r[2]][c[2]] - m[r[1]][c[2]] * m[r[2]][c[1]]) -
           m[r[0]][c[1]] * (m[r[1]][c[0]] * m[r[2]][c[2]] - m[r[1]][c[2]] * m[r[2]][c[0]]) +
           m[r[0]][c[2]] * (m[r[1]][c[0]] * m[r[2]][c[1]] - m[r[1]][c[1]] * m[r[2]][c[0]]);
}

float RTMatrix4x4::matDet() const {
    float det = 0.f;
    // Laplace expansion along row 0 with alternating signs.
    for (int j = 0; j < 4; ++j) det += ((j % 2) ? -1.f : 1.f) * m[0][j] * matMinor(0, j);
    return det;
}

RTMatrix4x4 RTMatrix4x4::inverted() const {
    RTMatrix4x4 r;
    const float det = matDet();
    // Only an exactly zero determinant is caught. It yields the identity, not an error.
    if (det == 0.f) {
        r.setToIdentity();
        return r;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = (((i + j) % 2) ? -1.f : 1.f) * matMinor(j, i) / det;
    return r;
}

// ---- RTMath ----

char RTMath::m_string[1000];

const char* RTMath::displayRadians(const char* label, const RTVector3& v) {
    // Each display call writes into the one static 1000-byte buffer, so it overwrites the previous
    // call's result. Output longer than the buffer is truncated.
    std::snprintf(m_string, sizeof(m_string), "%s: x:%f, y:%f, z:%f\n", label, v.x, v.y, v.z);
    return m_string;
}

const char* RTMath::displayDegrees(const char* label, const RTVector3& v) {
    // Unlike the other display functions, this format ends without a newline.
    std::snprintf(m_string, sizeof(m_string), "%s: roll:%f, pitch:%f, yaw:%f", label, v.x * kRadToDeg,
                  v.y * kRadToDeg, v.z * kRadToDeg);
    return m_string;
}

const char* RTMath::display(const char* label, const RTQuaternion& q) {
    std::snprintf(m_string, sizeof(m_string), "%s: scalar: %f, x:%f, y:%f, z:%f\n", label, q.scalar, q.x, q.y, q.z);
    return m_string;
}

const char* RTMath::display(const char* label, const RTMatrix4x4& m) {
    std::snprintf(m_string, sizeof(m_string),
                  "%s(0): %f %f %f %f\n%s(1): %f %f %f %f\n%s(2): %f %f %f %f\n%s(3): %f %f %f %f\n", label,
                  m.m[0][0], m.m[0][1], m.m[0][2], m.m[0][3], label, m.m[1][0], m.m[1][1], m.m[1][2], m.m[1][3],
                  label, m.m[2][0], m.m[2][1], m.m[2][2], m.m[2][3], label, m.m[3][0], m.m[3][1], m.m[3][2],
                  m.m[3][3]);
    return m_string;
}

float RTMath::convertPressureToHeight(float pressure, float staticPressure) {
    const float ratio = pressure / staticPressure;
    // Standard-atmosphere barometric formula, h = 44330.8 (1 - (p / p0)^0.190263) metres. p equal
    // to p0 gives 0, and lower pressure gives a positive height.
    return static_cast<float>((1.0 - std::pow(static_cast<double>(ratio), 0.190263)) * 44330.8);
}

RTVector3 RTMath::poseFromAccelMag(const RTVector3& accel, const RTVector3& mag) {
    RTVector3 result;
    // Same tilt quaternion as fromEuler with zero yaw, but no declination and no hemisphere step,
    // unlike calculatePose.
    accel.accelToEuler(result);
    // The quaternion of (roll, pitch, 0), deliberately not normalised.
    const float cr = static_cast<float>(std::cos(static_cast<double>(result.x / 2.f)));
    const float sr = static_cast<float>(std::sin(static_cast<double>(result.x / 2.f)));
    const float cp = static_cast<float>(std::cos(static_cast<double>(result.y / 2.f)));
    const float sp = static_cast<float>(std::sin(static_cast<double>(result.y / 2.f)));
    const RTQuaternion q(cr * cp, sr * cp, cr * sp, -sr * sp);
    const RTQuaternion m = q * RTQuaternion(0.f, mag.x, mag.y, mag.z) * q.conjugate();
    result.z = static_cast<float>(-std::atan2(static_cast<double>(m.y), static_cast<double>(m.x)));
    return result;
}

void RTMath::convertToVector(const unsigned char* raw, RTVector3& vec, float scale, bool bigEndian) {
    float out[3];
    for (int i = 0; i < 3; ++i) {
        // Three 16-bit two's-complement values in six bytes, with bigEndian choosing which byte of
        // each pair is high. For example, little-endian bytes 0x10, 0xFF give 0xFF10 = -240, then
        // times scale.
        const unsigned hi = bigEndian ? raw[2 * i] : raw[2 * i + 1];
        const unsigned lo = bigEndian ? raw[2 * i + 1] : raw[2 * i];
        out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo))) * scale;
    }
    vec = RTVector3(out[0], out[1], out[2]);
}

}  // namespace imu
}  // namespace kav
