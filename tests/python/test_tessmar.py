"""The Python module against two oracles: the library's own one-thread C++
search (the reference program tessmar_reference_hits, run on the same mesh
and rays) for bit-equal hits, and a brute-force double-precision
Moller-Trumbore over every triangle, written here in NumPy, for the nearest
hits and for occlusion. Rays that pass within a hair of an edge, or whose
hit lies within a hair of tfar, are left to the first oracle: in double and
in float they may fall either way.

Run with the module's folder on PYTHONPATH and TESSMAR_REFERENCE_HITS naming
the reference program (ctest sets both)."""
import os
import subprocess
import tempfile
import threading
import unittest

import numpy as np

import tessmar

EDGE_MARGIN = 1e-5  # barycentric distance to an edge that counts as "on it"


def canopy_scene(seed=35):
    """A rough terrain of 2 x 40 x 40 triangles under 300 loose triangles
    (leaves of a canopy), as float32 vertices and int64 faces."""
    rng = np.random.default_rng(seed)
    n = 41
    x, y = np.meshgrid(np.linspace(-10, 10, n), np.linspace(-10, 10, n))
    z = 0.8 * np.sin(x * 0.7) * np.cos(y * 0.5) + rng.uniform(-0.2, 0.2, x.shape)
    vertices = [np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)]
    i, j = np.meshgrid(np.arange(n - 1), np.arange(n - 1))
    a = (j * n + i).ravel()
    faces = [np.stack([a, a + 1, a + n + 1], 1), np.stack([a, a + n + 1, a + n], 1)]
    centres = rng.uniform([-9, -9, 3], [9, 9, 6], (300, 3))
    leaves = centres[:, None, :] + rng.uniform(-0.8, 0.8, (300, 3, 3))
    first = n * n
    vertices.append(leaves.reshape(-1, 3))
    faces.append(first + np.arange(900).reshape(300, 3))
    return np.concatenate(vertices).astype(np.float32), np.concatenate(faces)


def downward_rays(count, seed=36):
    """Rays from above the scene, slanted, of unit float32 directions."""
    rng = np.random.default_rng(seed)
    origins = rng.uniform([-12, -12, 9], [12, 12, 11], (count, 3))
    directions = rng.uniform([-0.5, -0.5, -1.0], [0.5, 0.5, -0.6], (count, 3))
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    return origins.astype(np.float32), directions.astype(np.float32)


def brute_force(vertices, faces, origins, directions, tnear, tfar):
    """Every ray against every triangle in double: the nearest t (inf for
    none) and its face; whether any hit lies within [tnear, tfar]; and the
    rays that may fall either way in float: passing within EDGE_MARGIN of an
    edge of any triangle, or with a hit within 1e-3 of tnear or tfar."""
    p = vertices.astype(np.float64)[faces]
    p0, e1, e2 = p[:, 0], p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]
    count = len(origins)
    nearest, face = np.full(count, np.inf), np.full(count, -1)
    blocked, near_edge, at_ends = np.zeros(count, bool), np.zeros(count, bool), np.zeros(count, bool)
    for start in range(0, count, 64):
        rows = slice(start, start + 64)
        o = origins[rows].astype(np.float64)[:, None, :]
        d = directions[rows].astype(np.float64)[:, None, :]
        pvec = np.cross(d, e2)
        det = np.einsum("rtk,tk->rt", pvec, e1)
        with np.errstate(divide="ignore", invalid="ignore"):
            inv = 1.0 / det
            tvec = o - p0
            u = np.einsum("rtk,rtk->rt", tvec, pvec) * inv
            qvec = np.cross(tvec, e1)
            v = np.einsum("rtk,rtk->rt", d, qvec) * inv
            t = np.einsum("tk,rtk->rt", e2, qvec) * inv
        ok = (np.abs(det) > 1e-12) & (t > 0.01)
        margin = np.minimum(np.minimum(np.abs(u), np.abs(v)), np.abs(1 - u - v))
        near_edge[rows] = np.any(ok & (margin < EDGE_MARGIN), axis=1)
        t_in = np.where(ok & (u >= 0) & (v >= 0) & (u + v <= 1), t, np.inf)
        nearest[rows] = t_in.min(axis=1)
        face[rows] = np.where(np.isfinite(nearest[rows]), t_in.argmin(axis=1), -1)
        lo, hi = tnear[rows, None].astype(np.float64), tfar[rows, None].astype(np.float64)
        blocked[rows] = ((t_in >= lo) & (t_in <= hi)).any(axis=1)
        at_ends[rows] = ((np.abs(t_in - lo) < 1e-3) | (np.abs(t_in - hi) < 1e-3)).any(axis=1)
    return nearest, face, blocked, near_edge, at_ends


def reference_hits(vertices, faces, origins, directions):
    """The library's own C++ search on the same mesh and rays: a list of
    (distance, face, u, v, normal) or None per ray."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rays.bin")
        with open(path, "wb") as f:
            np.array([len(vertices), len(faces), len(origins)], np.uint32).tofile(f)
            for a, kind in ((vertices, np.float32), (faces, np.uint32), (origins, np.float32), (directions, np.float32)):
                np.ascontiguousarray(a, kind).tofile(f)
        out = subprocess.run([os.environ["TESSMAR_REFERENCE_HITS"], path], capture_output=True, text=True, check=True)
    hits = []
    for line in out.stdout.splitlines():
        if line == "miss":
            hits.append(None)
            continue
        fields = line.split()
        hits.append((float.fromhex(fields[0]), int(fields[1]), *(float.fromhex(x) for x in fields[2:])))
    return hits


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.vertices, cls.faces = canopy_scene()
        cls.origins, cls.directions = downward_rays(3000)
        cls.scene = tessmar.Scene(cls.vertices, cls.faces)
        cls.hit = cls.scene.intersect(cls.origins, cls.directions)
        rng = np.random.default_rng(37)
        cls.tnear = rng.uniform(0, 3, len(cls.origins)).astype(np.float32)
        cls.tfar = rng.uniform(2, 12, len(cls.origins)).astype(np.float32)
        cls.nearest, cls.face, cls.blocked, cls.near_edge, cls.at_ends = brute_force(
            cls.vertices, cls.faces, cls.origins, cls.directions, cls.tnear, cls.tfar
        )

    def test_hits_equal_the_cpp_search_bit_for_bit(self):
        for strategy in ("midpoint", "sah", "sah-empty", "sah-full"):
            with self.subTest(strategy=strategy):
                hit = tessmar.Scene(self.vertices, self.faces, strategy=strategy).intersect(
                    self.origins, self.directions
                )
                reference = reference_hits(self.vertices, self.faces, self.origins, self.directions)
                self.assertEqual(len(reference), len(self.origins))
                for k, r in enumerate(reference):
                    if r is None:
                        self.assertEqual((hit.distance[k], hit.primitive[k]), (np.inf, -1), k)
                        continue
                    got = (float(hit.distance[k]), int(hit.primitive[k]), *map(float, hit.weights[k]),
                           *map(float, hit.normal[k]))
                    self.assertEqual(got, r, k)

    def test_nearest_hits_agree_with_double_brute_force(self):
        clear = ~self.near_edge
        self.assertGreater(clear.sum(), 0.9 * len(clear))
        hits = np.isfinite(self.nearest)
        self.assertGreater((hits & clear).sum(), len(clear) // 3)
        self.assertGreater((~hits & clear).sum(), 10)
        np.testing.assert_array_equal(self.hit.primitive[clear], self.face[clear])
        np.testing.assert_array_equal(self.hit.geometry[clear], np.where(hits, 0, -1)[clear])
        np.testing.assert_allclose(self.hit.distance[clear & hits], self.nearest[clear & hits], rtol=1e-5)
        # The weights name the hit point, and the normal is the face's unit normal.
        k = np.flatnonzero(clear & hits)
        p = self.vertices.astype(np.float64)[self.faces[self.face[k]]]
        w = self.hit.weights[k].astype(np.float64)
        point = (1 - w.sum(1))[:, None] * p[:, 0] + w[:, :1] * p[:, 1] + w[:, 1:] * p[:, 2]
        along = self.origins[k] + self.nearest[k][:, None] * self.directions[k].astype(np.float64)
        np.testing.assert_allclose(point, along, atol=1e-3)
        n = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
        np.testing.assert_allclose(self.hit.normal[k], n / np.linalg.norm(n, axis=1, keepdims=True), atol=1e-5)

    def test_occlusion_agrees_with_double_brute_force(self):
        blocked = self.scene.occluded(self.origins, self.directions, self.tnear, self.tfar)
        clear = ~self.near_edge & ~self.at_ends
        self.assertGreater(clear.sum(), 0.9 * len(clear))
        self.assertGreater((self.blocked & clear).sum(), 100)
        self.assertGreater((~self.blocked & clear).sum(), 100)
        np.testing.assert_array_equal(blocked[clear], self.blocked[clear])

    def test_threads_trace_one_scene_at_once(self):
        results = [None] * 4

        def trace(k):
            results[k] = self.scene.intersect(self.origins, self.directions).distance

        threads = [threading.Thread(target=trace, args=(k,)) for k in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for r in results:
            np.testing.assert_array_equal(r, self.hit.distance)

    def test_bad_arguments_raise_value_errors_naming_them(self):
        v = np.zeros((3, 3), np.float32)
        v[1, 0] = v[2, 1] = 1
        f = np.array([[0, 1, 2]])
        o = np.array([[0.2, 0.2, 1.0]])
        d = np.array([[0.0, 0.0, -1.0]])
        scene = tessmar.Scene(v, f)
        cases = [
            ("face index past the vertices", lambda: tessmar.Scene(v, [[0, 1, 3]]), "index 3 is not below the 3"),
            ("negative face index", lambda: tessmar.Scene(v, np.array([[0, 1, -1]])), "is not below the 3"),
            ("NaN vertex", lambda: tessmar.Scene(np.where(v == 1, np.nan, v), f), "is not finite"),
            ("vertices of width 2", lambda: tessmar.Scene(v[:, :2], f), "shape (n, 3)"),
            ("faces without vertices", lambda: tessmar.Scene(faces=f), "go together"),
            ("unknown strategy", lambda: tessmar.Scene(v, f, strategy="fastest"), "unknown strategy"),
            ("zero-length direction", lambda: scene.intersect(o, np.zeros((1, 3))), "ray 0: direction has zero length"),
            ("NaN origin", lambda: scene.occluded(np.full((1, 3), np.nan), d), "origin is not finite"),
            ("origins and directions differ", lambda: scene.intersect(np.zeros((2, 3)), d), "same length"),
            ("negative tnear", lambda: scene.intersect(o, d, tnear=-1), "tnear"),
            ("tfar of the wrong length", lambda: scene.intersect(o, d, tfar=[1, 2]), "one per ray"),
        ]
        for name, call, message in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
