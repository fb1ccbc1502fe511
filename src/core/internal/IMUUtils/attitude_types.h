// Small value types of the attitude filters: a 3-vector (also roll, pitch,
// yaw in radians), a quaternion (scalar, x, y, z; Hamilton products) and a
// 4 x 4 matrix, all float, plus static conversions and display helpers.
//
// Euler convention: yaw about z, then pitch about y, then roll about x,
// q = q_z(yaw) * q_y(pitch) * q_x(roll).
#pragma once

namespace kav {
namespace imu {

class RTQuaternion;

class RTVector3 {
public:
    RTVector3() : x(0.f), y(0.f), z(0.f) {}
    RTVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    RTVector3& operator=(const RTVector3& v);
    RTVector3(const RTVector3& v) = default;
    RTVector3& operator+=(RTVector3& v);
    RTVector3& operator-=(RTVector3& v);

    void zero();
    static float dotProduct(const RTVector3& a, const RTVector3& b);
    static void crossProduct(const RTVector3& a, const RTVector3& b, RTVector3& d);
    float length() const;
    // Divides by the length unless it is 0.
    void normalize();

    // Roll and pitch of this gravity vector; yaw 0.
    void accelToEuler(RTVector3& rollPitchYaw) const;
    // The rotation that takes this gravity vector to (0, 0, 1).
    void accelToQuaternion(RTQuaternion& q) const;

    float x, y, z;
};

class RTQuaternion {
public:
    RTQuaternion() : scalar(0.f), x(0.f), y(0.f), z(0.f) {}
    RTQuaternion(float s, float x_, float y_, float z_) : scalar(s), x(x_), y(y_), z(z_) {}

    RTQuaternion(const RTQuaternion& q) = default;
    RTQuaternion& operator=(const RTQuaternion& q);
    RTQuaternion& operator+=(const RTQuaternion& q);
    RTQuaternion& operator-=(const RTQuaternion& q);
    RTQuaternion& operator-=(float v);
    RTQuaternion& operator*=(const RTQuaternion& b);
    RTQuaternion& operator*=(float v);
    RTQuaternion operator*(const RTQuaternion& b) const;
    RTQuaternion operator*(float v) const;
    RTQuaternion operator-(const RTQuaternion& q) const;
    RTQuaternion operator-(float v) const;

    void zero();
    // Divides by the length unless it is 0 or exactly 1.
    void normalize();
    RTQuaternion conjugate() const;

    void toEuler(RTVector3& rollPitchYaw) const;
    void fromEuler(const RTVector3& rollPitchYaw);
    void toAngleVector(float& angle, RTVector3& axis) const;
    void fromAngleVector(const float& angle, const RTVector3& axis);

    float scalar, x, y, z;
};

class RTMatrix4x4 {
public:
    RTMatrix4x4();

    RTMatrix4x4(const RTMatrix4x4& m) = default;
    RTMatrix4x4& operator=(const RTMatrix4x4& m);
    void fill(float v);
    void setToIdentity();
    RTMatrix4x4& operator+=(const RTMatrix4x4& m);
    RTMatrix4x4& operator-=(const RTMatrix4x4& m);
    RTMatrix4x4& operator*=(float v);
    RTMatrix4x4 operator+(const RTMatrix4x4& m) const;
    RTMatrix4x4 operator*(float v) const;
    RTMatrix4x4 operator*(const RTMatrix4x4& b) const;
    // The matrix times (scalar, x, y, z) as a column vector.
    RTQuaternion operator*(const RTQuaternion& q) const;

    RTMatrix4x4 transposed() const;
    // Determinant of the 3 x 3 matrix without that row and column.
    float matMinor(int row, int col) const;
    float matDet() const;
    // The inverse; the identity when the determinant is exactly 0.
    RTMatrix4x4 inverted() const;

    float m[4][4];
};

// Static helpers. The display operations format into one shared buffer of
// 1000 bytes (text is cut to fit) and return it; the next display call
// overwrites it, so they are not for concurrent use.
class RTMath {
public:
    static const char* displayRadians(const char* label, const RTVector3& v);
    static const char* displayDegrees(const char* label, const RTVector3& v);
    static const char* display(const char* label, const RTQuaternion& q);
    static const char* display(const char* label, const RTMatrix4x4& m);

    static float convertPressureToHeight(float pressure, float staticPressure);
    static RTVector3 poseFromAccelMag(const RTVector3& accel, const RTVector3& mag);
    // Three signed 16-bit values from raw[0..5], each times scale.
    static void convertToVector(const unsigned char* raw, RTVector3& vec, float scale, bool bigEndian);

private:
    static char m_string[1000];
};

}  // namespace imu
}  // namespace kav
