// Both camera objects' point-cloud files read by outside peers: Open3D
// (Debian's python3-open3d, run with Debian's own python3) reads every
// format; an ASCII PLY with invalid points, whose "inf" Open3D's PLY reader
// refuses, goes to PCL's pcl_ply2pcd instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "camera_test_support.h"

namespace cameratest {
namespace {

template <typename P>
class CameraPeers : public testing::Test {};

using Pipelines = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(CameraPeers, Pipelines);

// Reads the whole file into a string; a file that cannot be opened gives an empty string, which is
// still fine to stream into a failure message.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TYPED_TEST(CameraPeers, PeersReadEveryFormat) {
    // ext is indexed by format and types by format / 2, so each pair of formats shares one
    // retrieval: format 3, for example, is written as a .ply file and checked against the
    // organised XYZRGBA cloud.
    static const char* ext[8] = {"pcd", "pcd", "ply", "ply", "pcd", "pcd", "ply", "ply"};
    static const DEPTH_TYPE types[4] = {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA,
                                        DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA,
                                        DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA};
    const kav_test::ScopedTempDir scratch(std::string("kav_camera_peers_") + TypeParam::name);
    const std::string dir = scratch.path();
    TypeParam p;
    ASSERT_EQ(RESULT_CODE_OK, p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    const std::string manifestPath = dir + "/manifest.txt";
    std::ofstream manifest(manifestPath);
    size_t organisedAsciiPlyPoints = 0;
    for (int format = 0; format <= 7; ++format) {
        const std::string file = dir + "/cloud" + std::to_string(format) + "." + ext[format];
        ASSERT_EQ(RESULT_CODE_OK, p.cam.savePointCloudFile(static_cast<POINT_CLOUD_FILE_FORMAT>(format), file.c_str()));
        const std::vector<float> cloud = copyOf(p.depth(types[format / 2]));
        if (format == 3) {
            // Four floats per point, so 8 floats would give 2 points; this count is compared with
            // the PCD header below.
            organisedAsciiPlyPoints = cloud.size() / 4;
            continue;  // Open3D refuses its "inf"; PCL reads it below
        }
        const std::string reference = file + ".ref";
        // The reference holds the raw bytes of the matching retrieval, 4 per float; each manifest
        // line pairs a file with its format number and this reference for the Open3D script.
        std::ofstream(reference, std::ios::binary)
            .write(reinterpret_cast<const char*>(cloud.data()), static_cast<std::streamsize>(cloud.size() * 4));
        manifest << file << " " << format << " " << reference << "\n";
    }
    // Closing flushes the manifest so the script sees every line before it starts.
    manifest.close();
    const std::string log = dir + "/open3d.log";
    const std::string open3d = "/usr/bin/python3 '" KAV_CAMERA_PEER_SCRIPT "' '" + manifestPath + "' > '" + log + "' 2>&1";
    // EXPECT rather than ASSERT, so the PCL check still runs when Open3D fails; the log holds the
    // script's combined output.
    EXPECT_EQ(0, std::system(open3d.c_str())) << readText(log);

    const std::string pcd = dir + "/cloud3_by_pcl.pcd";
    const std::string pcl = "pcl_ply2pcd '" + dir + "/cloud3.ply' '" + pcd + "' > '" + log + "' 2>&1";
    ASSERT_EQ(0, std::system(pcl.c_str())) << readText(log);
    const std::string header = readText(pcd).substr(0, 400);
    // A POINTS count equal to the full organised cloud shows that PCL kept the invalid points
    // instead of dropping them; only the first 400 characters are searched.
    EXPECT_NE(std::string::npos, header.find("POINTS " + std::to_string(organisedAsciiPlyPoints))) << header;
}

}  // namespace
}  // namespace cameratest
