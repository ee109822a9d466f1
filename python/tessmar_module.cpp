// The Python module `tessmar`: a Scene made from NumPy arrays of vertices and
// faces (and spheres), committed at once, and its intersect and occluded
// queries over arrays of rays. A thin layer over the C interface
// (tessmar.h): its checks, errors and answers are the module's. The GIL is
// released while a scene is built and while rays are traced, so Python
// threads may trace one scene at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "tessmar/tessmar.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<uint32_t, py::array::c_style | py::array::forcecast>;

// Raises the Python exception for a failed call.
void check(TessmarError code) {
    if (code == TESSMAR_OK) return;
    const std::string message = tessmarErrorMessage();
    // pybind11 raises ValueError for py::value_error, MemoryError for std::bad_alloc and
    // RuntimeError for std::runtime_error. bad_alloc has no place for a text, so the message is
    // dropped in that case.
    if (code == TESSMAR_INVALID_ARGUMENT) throw py::value_error(message);
    if (code == TESSMAR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(message);
}

// An (n, width) array of floats, or ValueError naming `what`.
FloatArray rowsOf(const py::object& value, py::ssize_t width, const char* what) {
    // The array may share the caller's memory or be a converted copy, but it is C-contiguous
    // either way, which the raw pointers and fixed strides given to the C interface rely on. A
    // failed conversion gives a null handle, not a Python error.
    FloatArray a = FloatArray::ensure(value);
    if (!a) throw py::value_error(std::string(what) + " must be an array of numbers");
    if (a.ndim() != 2 || a.shape(1) != width)
        throw py::value_error(std::string(what) + " must have shape (n, " + std::to_string(width) + ")");
    return a;
}

// tnear or tfar for n rays: one number for all or an array of n.
std::vector<float> perRay(const py::object& value, py::ssize_t n, const char* what) {
    FloatArray a = FloatArray::ensure(value);
    if (!a) throw py::value_error(std::string(what) + " must be a number or an array of numbers");
    // Tested before the dimensions because a plain Python number becomes a zero-dimensional array.
    // For 3 rays, a tnear of 0.5 becomes {0.5, 0.5, 0.5}; a one-element array is spread in the
    // same way.
    if (a.size() == 1) return std::vector<float>(static_cast<size_t>(n), *a.data());
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(what) + " must be one number or an array of one per ray");
    return std::vector<float>(a.data(), a.data() + n);
}

// The rays of one query, held while the GIL is released.
struct RayArrays {
    FloatArray origins;
    FloatArray directions;
    std::vector<float> tnear;
    std::vector<float> tfar;
    py::ssize_t n = 0;

    RayArrays(const py::object& o, const py::object& d, const py::object& near, const py::object& far)
        : origins(rowsOf(o, 3, "origins")), directions(rowsOf(d, 3, "directions")) {
        n = origins.shape(0);
        // The view passes bare pointers without lengths, and the C call gets a single count, so a
        // shorter array has to be refused here or it would be read past its end.
        if (directions.shape(0) != n) throw py::value_error("origins and directions must have the same length");
        tnear = perRay(near, n, "tnear");
        tfar = perRay(far, n, "tfar");
    }
    // The pointers borrow from this object's arrays and vectors, so it has to outlive the query
    // that uses them.
    TessmarRays view() const { return {origins.data(), directions.data(), tnear.data(), tfar.data()}; }
};

// What intersect returns: one entry per ray.
struct Hits {
    py::array_t<float> distance;     // (n,), inf for a miss
    py::array_t<int64_t> primitive;  // (n,), -1 for a miss
    py::array_t<int64_t> geometry;   // (n,), -1 for a miss
    py::array_t<float> weights;      // (n, 2): barycentric weights of each face's 2nd and 3rd vertex
    py::array_t<float> normal;       // (n, 3): unit geometric normal
    py::array_t<bool> hit() const {
        py::array_t<bool> out(distance.shape(0));
        // A miss is stored as infinity, so a finite distance is the hit test. The array is
        // computed anew each time Python reads the property.
        for (py::ssize_t k = 0; k < distance.shape(0); ++k) out.mutable_at(k) = std::isfinite(distance.at(k));
        return out;
    }
};

// Owns one device handle and one scene handle, both set up completely by the constructor, so a
// Scene that Python can see is already committed. Copying is deleted because two owners would
// release the same handles twice.
class Scene {
public:
    Scene(const py::object& vertices, const py::object& faces, const py::object& spheres, const std::string& strategy,
          int threads) {
        int code = 0;
        // The name is checked before any handle exists, so this throw has nothing to clean up.
        if (!tessmar::kdStrategyFromName(strategy.c_str(), &code))
            throw py::value_error("unknown strategy '" + strategy + "' (" + tessmar::kdStrategyNames(", ") + ")");
        check(tessmarNewDevice(&m_device));
        // C++ does not run the destructor of an object whose constructor throws, so the catch
        // block below releases whatever was created. Device creation can stay outside, since a
        // failure there leaves nothing else to release.
        try {
            check(tessmarNewScene(m_device, &m_scene));
            // Entered when either array is given, so that one without the other is refused instead
            // of silently ignored. With both absent the scene gets no mesh.
            if (!vertices.is_none() || !faces.is_none()) {
                if (vertices.is_none() || faces.is_none())
                    throw py::value_error("vertices and faces go together");
                const FloatArray v = rowsOf(vertices, 3, "vertices");
                const IndexArray f = IndexArray::ensure(faces);
                if (!f || f.ndim() != 2 || f.shape(1) != 3)
                    throw py::value_error("faces must be an array of integers of shape (m, 3)");
                check(tessmarSceneAddMesh(m_scene, v.data(), 3 * sizeof(float), static_cast<size_t>(v.shape(0)),
                                          f.data(), 3 * sizeof(uint32_t), static_cast<size_t>(f.shape(0)), nullptr));
            }
            // Added after the mesh, which keeps the mesh at geometry 0 and the spheres at 1 when
            // both are given, as the Hits documentation promises.
            if (!spheres.is_none()) {
                const FloatArray s = rowsOf(spheres, 4, "spheres");
                check(tessmarSceneAddSpheres(m_scene, s.data(), 4 * sizeof(float), static_cast<size_t>(s.shape(0)),
                                             nullptr));
            }
            // Declared outside the inner block so that check runs after the block's end has taken
            // the GIL back. The same pattern is used in both queries.
            TessmarError result;
            {
                py::gil_scoped_release unlocked;
                result = tessmarSceneCommit(m_scene, static_cast<TessmarBuildStrategy>(code), threads);
            }
            check(result);
        } catch (...) {
            release();
            throw;
        }
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() { release(); }

    Hits intersect(const py::object& origins, const py::object& directions, const py::object& tnear,
                   const py::object& tfar) const {
        const RayArrays rays(origins, directions, tnear, tfar);
        const py::ssize_t n = rays.n;
        // The result arrays are Python objects, so they are allocated before the GIL is released;
        // the C call then writes through raw pointers only. If it fails, check throws and the
        // partly filled arrays are discarded.
        py::array_t<float> distance(n);
        py::array_t<uint32_t> primitive(n), geometry(n);
        py::array_t<float> weights({n, py::ssize_t{2}}), normal({n, py::ssize_t{3}});
        const TessmarRays view = rays.view();
        const TessmarHits hits = {distance.mutable_data(), primitive.mutable_data(), geometry.mutable_data(),
                                  weights.mutable_data(), normal.mutable_data()};
        TessmarError result;
        {
            py::gil_scoped_release unlocked;
            result = tessmarIntersectN(m_scene, &view, static_cast<size_t>(n), &hits);
        }
        check(result);
        // The unsigned ids are converted only now, because building the signed arrays needs the
        // GIL again.
        return {distance, asSignedIds(primitive), asSignedIds(geometry), weights, normal};
    }

    py::array_t<bool> occluded(const py::object& origins, const py::object& directions, const py::object& tnear,
                               const py::object& tfar) const {
        const RayArrays rays(origins, directions, tnear, tfar);
        py::array_t<bool> out(rays.n);
        static_assert(sizeof(bool) == sizeof(unsigned char), "NumPy's bool is one byte");
        // The C interface writes bytes, so they land in a plain buffer that can be filled without
        // the GIL.
        std::vector<unsigned char> flags(static_cast<size_t>(rays.n));
        const TessmarRays view = rays.view();
        TessmarError result;
        {
            py::gil_scoped_release unlocked;
            result = tessmarOccludedN(m_scene, &view, flags.size(), flags.data());
        }
        check(result);
        bool* o = out.mutable_data();
        // Comparing with 0 turns any nonzero flag into a proper true for NumPy.
        for (size_t k = 0; k < flags.size(); ++k) o[k] = flags[k] != 0;
        return out;
    }

private:
    // The C interface's ids with TESSMAR_INVALID_ID as -1.
    static py::array_t<int64_t> asSignedIds(const py::array_t<uint32_t>& ids) {
        // 64 bits hold every 32-bit id as a positive number and leave -1 free for a miss; an id
        // such as 3000000000 would turn negative in a signed 32-bit array.
        py::array_t<int64_t> out(ids.shape(0));
        const uint32_t* in = ids.data();
        int64_t* o = out.mutable_data();
        for (py::ssize_t k = 0; k < ids.shape(0); ++k) o[k] = in[k] == TESSMAR_INVALID_ID ? -1 : int64_t{in[k]};
        return out;
    }

    void release() {
        // The scene goes before the device it was created from. Null tests cover a constructor
        // that stopped halfway, and clearing both handles makes a second call do nothing.
        if (m_scene != nullptr) tessmarReleaseScene(m_scene);
        if (m_device != nullptr) tessmarReleaseDevice(m_device);
        m_scene = nullptr;
        m_device = nullptr;
    }

    TessmarDevice* m_device = nullptr;
    TessmarScene* m_scene = nullptr;
};

}  // namespace

PYBIND11_MODULE(tessmar, m) {
    m.doc() = "Rays against triangle meshes and spheres through a kd-tree, with NumPy arrays in and out.";
    // Registered before Scene so that the signature pybind11 generates for intersect can name the
    // Python type. The fields are read-only attributes, though the arrays they refer to are
    // ordinary NumPy arrays.
    py::class_<Hits>(m, "Hits", "What intersect found, one entry per ray.")
        .def_readonly("distance", &Hits::distance, "ray parameter of the nearest hit (inf for a miss)")
        .def_readonly("primitive", &Hits::primitive, "index of the face or sphere hit (-1 for a miss)")
        .def_readonly("geometry", &Hits::geometry, "0 for the mesh, 1 for the spheres when both are given (-1 for a miss)")
        .def_readonly("weights", &Hits::weights, "(n, 2) barycentric weights of the face's 2nd and 3rd vertex")
        .def_readonly("normal", &Hits::normal, "(n, 3) unit normal at the hit (0 for a miss)")
        .def_property_readonly("hit", &Hits::hit, "whether each ray hit anything");
    // Default upper limit of a ray's interval. Together with tnear 0 it covers everything ahead of
    // the origin, and perRay repeats both for each ray.
    const float inf = std::numeric_limits<float>::infinity();
    // Only vertices and faces may be passed by position; spheres, strategy and threads follow
    // kw_only and need their names. Scene() without arguments is accepted here and commits a scene
    // with no geometry added.
    py::class_<Scene>(m, "Scene",
                      "A scene of one triangle mesh (vertices (n, 3), faces (m, 3) of vertex indices) and/or\n"
                      "spheres ((k, 4): centre and radius), its kd-tree built at once with `strategy`\n"
                      "(midpoint, sah, sah-empty, sah-full) on `threads` threads (0: all cores).")
        .def(py::init<const py::object&, const py::object&, const py::object&, const std::string&, int>(),
             py::arg("vertices") = py::none(), py::arg("faces") = py::none(), py::kw_only(),
             py::arg("spheres") = py::none(), py::arg("strategy") = "sah", py::arg("threads") = 0)
        .def("intersect", &Scene::intersect, py::arg("origins"), py::arg("directions"), py::arg("tnear") = 0.0f,
             py::arg("tfar") = inf,
             "The nearest hit along each ray (origins, directions: (n, 3); the hit point is\n"
             "origin + distance * direction) within [tnear, tfar].")
        .def("occluded", &Scene::occluded, py::arg("origins"), py::arg("directions"), py::arg("tnear") = 0.0f,
             py::arg("tfar") = inf, "Whether each ray meets anything within [tnear, tfar].");
}
