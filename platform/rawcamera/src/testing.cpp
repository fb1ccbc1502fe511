/*
 * Test controls that reach into the synthetic camera behind a RawCamera. setSynthetic and
 * setFaults parse text in the same syntax as the environment settings and replace the active ones.
 * Each per-camera call takes vars->synthetic, returns false when the camera has none, and
 * otherwise forwards and returns true. The exceptions are groundTruth, which returns the synthetic
 * camera's own answer, and trueImuModel, which also needs an IMU.
 */
#include "kav/raw_camera_testing.h"

#include "raw_camera_vars.h"
#include "settings.h"
#include "synthetic_scene.h"

namespace kav {
namespace tovi {

void RawCameraTesting::setSynthetic(const std::string& text) {
    SyntheticSettings settings;
    parseSyntheticSettings(text, &settings);
    replaceSyntheticSettings(settings);
}

void RawCameraTesting::setFaults(const std::string& text) {
    FaultSettings faults;
    parseFaultSettings(text, &faults);
    replaceFaults(faults);
}

bool RawCameraTesting::advance(RawCamera& camera, double seconds) {
    SyntheticCamera* s = camera.vars->synthetic.get();
    if (s == nullptr) return false;
    s->advance(seconds);
    return true;
}

bool RawCameraTesting::setMotion(RawCamera& camera, const std::string& motion, float rollDegrees,
                                 float restSeconds) {
    SyntheticCamera* s = camera.vars->synthetic.get();
    if (s == nullptr) return false;
    SyntheticSettings parsed;
    // The settings parser is reused by building the text "motion=<name>", so the motion name
    // follows the settings syntax. Only parsed.motion is read afterwards; roll and rest come from
    // the arguments.
    parseSyntheticSettings("motion=" + motion, &parsed);
    s->setMotion(parsed.motion, rollDegrees, restSeconds);
    return true;
}

bool RawCameraTesting::groundTruth(RawCamera& camera, GroundTruth* truth) {
    RawCameraVars& v = *camera.vars;
    if (v.synthetic == nullptr) return false;
    // The rectification's rectified block is passed so the truth describes the rectified left
    // image, not the raw one.
    return v.synthetic->groundTruth(truth, v.rectification.rectifiedBlock());
}

bool RawCameraTesting::trueImuModel(RawCamera& camera, TrueImuModel* model) {
    SyntheticCamera* s = camera.vars->synthetic.get();
    // A synthetic camera without an IMU has no model to give, so this returns false and leaves
    // *model untouched.
    if (s == nullptr || !s->hasImu()) return false;
    *model = s->trueImuModel();
    return true;
}

bool RawCameraTesting::trueRoll(RawCamera& camera, float* roll) {
    SyntheticCamera* s = camera.vars->synthetic.get();
    if (s == nullptr) return false;
    *roll = s->trueRoll();
    return true;
}

bool RawCameraTesting::trueAttitude(RawCamera& camera, double t, float quaternion[4]) {
    SyntheticCamera* s = camera.vars->synthetic.get();
    if (s == nullptr) return false;
    s->trueAttitude(t, quaternion);
    return true;
}

SceneLayout RawCameraTesting::sceneLayout() { return syntheticSceneLayout(); }

}  // namespace tovi
}  // namespace kav
