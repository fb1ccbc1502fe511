"""Peer check of the camera objects' point-cloud files with Open3D.

Run with Debian's own python3 (where python3-open3d lives). The argument is a
manifest: one line per file, "<path> <format> <reference>", the reference
holding the retrieved cloud as raw little-endian float32, four a point (x, y,
z and the colour bytes in the format's order: B, G, R, A for PCD formats 0,
1, 4, 5; R, G, B, A for PLY formats 2, 3, 6, 7). Every file must read with
the reference's point count, the same finite coordinates (binary exactly,
ASCII to six decimals), the same non-finite points and the same colours.
Prints one line per file and exits 1 on any mismatch.
"""
import sys

import numpy as np
import open3d as o3d


def check(path, fmt, reference):
    ref = np.fromfile(reference, dtype="<f4").reshape(-1, 4)
    cloud = o3d.io.read_point_cloud(path, remove_nan_points=False, remove_infinite_points=False)
    points = np.asarray(cloud.points)
    colours = np.asarray(cloud.colors)
    if points.shape[0] != ref.shape[0]:
        return "count %d, expected %d" % (points.shape[0], ref.shape[0])
    xyz = ref[:, :3].astype(np.float64)
    finite = np.isfinite(xyz)
    if not np.array_equal(finite, np.isfinite(points)):
        return "finite points differ"
    if not np.array_equal(xyz[~finite], points[~finite]):
        return "non-finite values differ"
    tolerance = 0.0 if fmt % 2 == 0 else 5e-7
    error = np.abs(xyz[finite] - points[finite]) - tolerance - 1e-6 * np.abs(xyz[finite]) * (fmt % 2)
    if error.size and error.max() > 0:
        return "coordinates differ by up to %g" % (error.max() + tolerance)
    raw = ref[:, 3].copy().view(np.uint8).reshape(-1, 4).astype(np.float64)
    rgb = raw[:, [2, 1, 0]] if fmt in (0, 1, 4, 5) else raw[:, [0, 1, 2]]
    if colours.shape != rgb.shape or not np.array_equal(np.rint(colours * 255.0), rgb):
        return "colours differ"
    return None


def main():
    failed = False
    with open(sys.argv[1]) as manifest:
        for line in manifest:
            path, fmt, reference = line.split()
            problem = check(path, int(fmt), reference)
            print("%s: %s" % (path, problem or "ok"))
            failed = failed or problem is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
