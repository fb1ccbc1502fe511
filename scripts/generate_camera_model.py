#!/usr/bin/env python3
"""Generates the camera body model that libkav_utils64 carries as a binary
STL image (src/core/internal/Utils/camera_model_data.inc).

The body is a box with rounded long edges, x -16..136, y -15..15,
z -30.6..0, with two lens barrels on its front face (z up to 4.4) at the
two eyes, x = 0 and x = 120. Every part is a closed surface, so every edge
is shared by exactly two triangles; normals are unit length and point out.

Triangle count: body 2 P (S + 1) - 4 with P = 48 profile points and
S = 19 segments along x (1916), each barrel 8 n - 2 with n = 64 (510):
2936 in all, 84 + 50 * 2936 = 146884 bytes.

Run: python3 scripts/generate_camera_model.py > src/core/internal/Utils/camera_model_data.inc
"""
import math
import struct
import sys

HEADER_TAG = b"Vistrel stereo camera body, revision 1"

X_MIN, X_MAX = -16.0, 136.0
Y_HALF = 15.0
Z_BACK, Z_FRONT = -30.6, 0.0
CORNER_RADIUS = 4.0
CORNER_SEGMENTS = 11          # 12 points per corner, P = 48
LENGTH_SEGMENTS = 19          # S
LENS_CENTRES = (0.0, 120.0)
LENS_SEGMENTS = 64            # n
LENS_OUTER, LENS_INNER = 10.0, 8.5
LENS_BACK, LENS_FRONT, LENS_GLASS = -1.0, 4.4, 3.4


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class Mesh:
    def __init__(self):
        self.vertices = []
        self.triangles = []

    def vertex(self, x, y, z):
        self.vertices.append((f32(x), f32(y), f32(z)))
        return len(self.vertices) - 1

    def tri(self, a, b, c):
        self.triangles.append((a, b, c))

    def quad(self, a, b, c, d):  # a b c d counter-clockwise seen from outside
        self.tri(a, b, c)
        self.tri(a, c, d)


def rounded_profile():
    """(y, z) points of the rounded rectangle, counter-clockwise seen from +x."""
    centres = [
        (Y_HALF - CORNER_RADIUS, Z_FRONT - CORNER_RADIUS, 0.0),
        (-Y_HALF + CORNER_RADIUS, Z_FRONT - CORNER_RADIUS, 90.0),
        (-Y_HALF + CORNER_RADIUS, Z_BACK + CORNER_RADIUS, 180.0),
        (Y_HALF - CORNER_RADIUS, Z_BACK + CORNER_RADIUS, 270.0),
    ]
    exact = {0.0: (1.0, 0.0), 90.0: (0.0, 1.0), 180.0: (-1.0, 0.0), 270.0: (0.0, -1.0), 360.0: (1.0, 0.0)}
    points = []
    for cy, cz, start in centres:
        for k in range(CORNER_SEGMENTS + 1):
            angle = start + 90.0 * k / CORNER_SEGMENTS
            c, s = exact.get(angle, (math.cos(math.radians(angle)), math.sin(math.radians(angle))))
            points.append((cy + CORNER_RADIUS * c, cz + CORNER_RADIUS * s))
    return points


def add_body(mesh):
    profile = rounded_profile()
    p = len(profile)
    rings = []
    for i in range(LENGTH_SEGMENTS + 1):
        x = X_MIN + (X_MAX - X_MIN) * i / LENGTH_SEGMENTS if i < LENGTH_SEGMENTS else X_MAX
        rings.append([mesh.vertex(x, y, z) for (y, z) in profile])
    for i in range(LENGTH_SEGMENTS):
        a, b = rings[i], rings[i + 1]
        for k in range(p):
            k1 = (k + 1) % p
            # profile runs counter-clockwise seen from +x, so outward is a[k], a[k1], b[k1], b[k]
            mesh.quad(a[k], a[k1], b[k1], b[k])
    # End caps as fans over the convex profile.
    first, last = rings[0], rings[-1]
    for k in range(1, p - 1):
        mesh.tri(first[0], first[k + 1], first[k])   # faces -x
        mesh.tri(last[0], last[k], last[k + 1])      # faces +x


def add_barrel(mesh, cx):
    n = LENS_SEGMENTS

    def ring(radius, z):
        out = []
        for k in range(n):
            angle = 2.0 * math.pi * k / n
            out.append(mesh.vertex(cx + radius * math.cos(angle), radius * math.sin(angle), z))
        return out

    back = ring(LENS_OUTER, LENS_BACK)
    outer_front = ring(LENS_OUTER, LENS_FRONT)
    inner_front = ring(LENS_INNER, LENS_FRONT)
    glass = ring(LENS_INNER, LENS_GLASS)
    centre = mesh.vertex(cx, 0.0, LENS_GLASS)
    for k in range(1, n - 1):                       # back cap, facing -z
        mesh.tri(back[0], back[k + 1], back[k])
    for k in range(n):
        k1 = (k + 1) % n
        mesh.quad(back[k], back[k1], outer_front[k1], outer_front[k])           # outer wall
        mesh.quad(outer_front[k], outer_front[k1], inner_front[k1], inner_front[k])  # front rim
        mesh.quad(inner_front[k], inner_front[k1], glass[k1], glass[k])          # inner wall, facing the axis
        mesh.tri(glass[k], glass[k1], centre)                                   # glass, facing +z


def normal(a, b, c):
    ux, uy, uz = b[0] - a[0], b[1] - a[1], b[2] - a[2]
    vx, vy, vz = c[0] - a[0], c[1] - a[1], c[2] - a[2]
    nx, ny, nz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
    length = math.sqrt(nx * nx + ny * ny + nz * nz)
    return (nx / length, ny / length, nz / length)


def build():
    mesh = Mesh()
    add_body(mesh)
    for cx in LENS_CENTRES:
        add_barrel(mesh, cx)
    data = bytearray(HEADER_TAG.ljust(80, b" "))
    data += struct.pack("<I", len(mesh.triangles))
    for t in mesh.triangles:
        a, b, c = (mesh.vertices[i] for i in t)
        data += struct.pack("<3f", *normal(a, b, c))
        for v in (a, b, c):
            data += struct.pack("<3f", *v)
        data += struct.pack("<H", 0)
    return mesh, bytes(data)


def check(mesh, data):
    assert len(mesh.triangles) == 2936, len(mesh.triangles)
    assert len(data) == 146884, len(data)
    edges = {}
    for t in mesh.triangles:
        for i in range(3):
            a, b = mesh.vertices[t[i]], mesh.vertices[t[(i + 1) % 3]]
            edges[(a, b)] = edges.get((a, b), 0) + 1
    for (a, b), count in edges.items():
        assert count == 1 and edges.get((b, a)) == 1, "open or non-manifold edge"


def main():
    mesh, data = build()
    check(mesh, data)
    out = sys.stdout
    out.write("// Generated by scripts/generate_camera_model.py; do not edit.\n")
    out.write("// Binary STL image of the camera body: %d bytes, %d triangles.\n" % (len(data), len(mesh.triangles)))
    for i in range(0, len(data), 24):
        out.write(",".join(str(b) for b in data[i:i + 24]) + ",\n")


if __name__ == "__main__":
    main()
