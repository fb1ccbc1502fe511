// Developer mode: stereo parameters read from OpenCV YAML files replace the
// calibration of the next transcoded file, and only of a transcode whose own
// start loaded them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>

#include "editor_support.h"
#include "kav/pre_calibration.h"
#include "load_yml_dialog.h"
#include "window_test_support.h"
#include "yaml_fixture.h"

using namespace editortest;

namespace {

// One refused load: the test name suffix, whether each path points at a written file, the YAML
// contents, the lens combo index and the start of the expected error text.
struct BadFiles {
    const char* name;
    bool intrinsics, extrinsics;  // files exist
    YamlSpec spec;
    int lens;
    const char* text;
};

class LoadYmlRefusalTest : public EditorTest, public ::testing::WithParamInterface<BadFiles> {};

TEST_P(LoadYmlRefusalTest, ShowsTheBoxAndStaysOpen) {
    const BadFiles c = GetParam();
    // Both files are always written; a missing file is simulated by pointing the edit at none.yml
    // instead.
    writeYaml(path("in.yml"), path("ex.yml"), c.spec);
    LoadYmlDialog d(nullptr);
    // The not_fitting case's cx of 700 lies past the 640 width set here.
    d.setImageSize(640, 400);
    d.show();
    QSignalSpy sent(&d, &LoadYmlDialog::sendStereoParameters);
    child<QLineEdit>(&d, "editinfile")->setText(c.intrinsics ? QString::fromStdString(path("in.yml")) : QString::fromStdString(path("none.yml")));
    child<QLineEdit>(&d, "editexfile")->setText(c.extrinsics ? QString::fromStdString(path("ex.yml")) : QString::fromStdString(path("none.yml")));
    // Index 0 is NORMAL and 1 FISHEYE, as LoadYmlNeedsBothPaths checks.
    child<QComboBox>(&d, "combLenstype")->setCurrentIndex(c.lens);
    std::vector<Box> seen;
    // Exactly one box is expected and answered Ok; its title and text are recorded in seen.
    ModalScript script({ModalScript::box(QMessageBox::Ok, &seen)});
    d.saveParams();
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    // Only the start of the text is compared, so anything the dialog appends does not matter.
    EXPECT_TRUE(seen[0].text.startsWith(c.text)) << seen[0].text.toStdString();
    // A refusal sends nothing and leaves the dialog open for another try.
    EXPECT_EQ(0, sent.count());
    EXPECT_TRUE(d.isVisible());
}

// A 1 x 5 distortion row, the NORMAL shape, which the fisheye_1xN case loads with lens index 1 to
// be refused.
YamlSpec normalD() {
    YamlSpec s;
    s.distortionRows = 1;
    s.distortionCols = 5;
    return s;
}
// A 2 x 2 rotation, refused against the 3 x 3 required.
YamlSpec rotation2() {
    YamlSpec s;
    s.rotationSize = 2;
    return s;
}
YamlSpec outside() {
    YamlSpec s;
    s.cx = 700.0;
    return s;
}

// The default YamlSpec loads as FISHEYE elsewhere and is refused as NORMAL here, so each case
// differs from a loadable set by one field or path.
INSTANTIATE_TEST_SUITE_P(
    Editor, LoadYmlRefusalTest,
    ::testing::Values(
        BadFiles{"no_intrinsics", false, true, YamlSpec{}, 1, "Cannot open intrinsics file."},
        BadFiles{"no_extrinsics", true, false, YamlSpec{}, 1, "Cannot open extrinsics file."},
        BadFiles{"fisheye_1xN", true, true, normalD(), 1,
                 "Read intrinsics Error, please check the matrix size in intrinsics file. For FISHEYE Lens, M should be "
                 "3x3, D should be 4x1."},
        BadFiles{"normal_4x1", true, true, YamlSpec{}, 0,
                 "Read intrinsics Error, please check the matrix size in intrinsics file.For NORMAL Lens, M should be "
                 "3x3, D should be 1xN."},
        BadFiles{"rotation_2x2", true, true, rotation2(), 1,
                 "Read extrinsics Error, please check the matrix size in extrinsics file. R should be 3x3, T should be "
                 "3x1."},
        BadFiles{"not_fitting", true, true, outside(), 1, "The parameters in these files do not fit this recording"}),
    [](const ::testing::TestParamInfo<BadFiles>& info) { return std::string(info.param.name); });

// Only the intrinsics path is set, so the dialog must refuse before reading any file; the title
// and lens choices are checked on the same dialog.
TEST_F(EditorTest, LoadYmlNeedsBothPaths) {
    LoadYmlDialog d(nullptr);
    d.show();
    child<QLineEdit>(&d, "editinfile")->setText("x.yml");
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Ok, &seen)});
    d.saveParams();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Select path of intrinsics and extrinsics file first.", seen[0].text);
    EXPECT_EQ("Load Stereo Parameters(YML Files)", d.windowTitle());
    QComboBox* lens = child<QComboBox>(&d, "combLenstype");
    ASSERT_EQ(2, lens->count());
    EXPECT_EQ("NORMAL", lens->itemText(0));
    EXPECT_EQ("FISHEYE", lens->itemText(1));
}

TEST_F(EditorTest, LoadYmlSendsTheParametersAsRead) {
    writeYaml(path("in.yml"), path("ex.yml"), YamlSpec{});
    kav::tovi::StereoParameters expected{};
    expected.unit = 1.0f;
    // Read directly as FISHEYE, the lens index 1 passed to loadYaml below.
    ASSERT_EQ(0, kav::tovi::PreCalibration::readStereoParameterFromOpenCVFile(&expected, path("in.yml"), path("ex.yml"),
                                                                            kav::tovi::LENS_TYPE_FISHEYE));
    LoadYmlDialog d(nullptr);
    d.setImageSize(640, 400);
    d.show();
    QSignalSpy sent(&d, &LoadYmlDialog::sendStereoParameters);
    // loadYaml returns a step that fills and confirms the dialog; here it is applied at once
    // instead of through a ModalScript.
    loadYaml(path("in.yml"), path("ex.yml"), 1)(&d);
    ASSERT_EQ(1, sent.count());
    const auto got = sent.at(0).at(0).value<kav::tovi::StereoParameters>();
    // The whole struct is compared, so the signal must carry exactly what the reader produced.
    EXPECT_EQ(0, std::memcmp(&expected, &got, sizeof got));
    EXPECT_EQ(kav::tovi::LENS_TYPE_FISHEYE, sent.at(0).at(1).value<kav::tovi::LENS_TYPE>());
    // A successful load sends once and hides the dialog.
    EXPECT_FALSE(d.isVisible());
}

struct DevArgs {
    std::vector<const char*> argv;
    bool on;
};

class DevModeArgsTest : public ::testing::TestWithParam<DevArgs> {};

// True only when argv is the program name followed by exactly "--devmode"; an extra argument,
// another position or a shorter spelling all refuse.
TEST_P(DevModeArgsTest, OnlyAsTheSingleArgument) {
    const DevArgs c = GetParam();
    EXPECT_EQ(c.on, editor::developerModeRequested(int(c.argv.size()), c.argv.data()));
}

INSTANTIATE_TEST_SUITE_P(Editor, DevModeArgsTest,
                         ::testing::Values(DevArgs{{"Tarnwick", "--devmode"}, true}, DevArgs{{"Tarnwick"}, false},
                                           DevArgs{{"Tarnwick", "--devmode", "x"}, false},
                                           DevArgs{{"Tarnwick", "x", "--devmode"}, false},
                                           DevArgs{{"Tarnwick", "--devmod"}, false}));

}  // namespace
