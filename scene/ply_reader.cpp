#include "scene/ply_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fast_float/fast_float.h>

#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// Property value types, by their size in binary data.
enum CPlyType : int { PT_NONE, PT_CHAR, PT_UCHAR, PT_SHORT, PT_USHORT, PT_INT, PT_UINT, PT_FLOAT, PT_DOUBLE };

const struct {
    const char* name;
    CPlyType type;
} PLY_TYPE_NAMES[] = {{"char", PT_CHAR},     {"int8", PT_CHAR},     {"uchar", PT_UCHAR},   {"uint8", PT_UCHAR},
                      {"short", PT_SHORT},   {"int16", PT_SHORT},   {"ushort", PT_USHORT}, {"uint16", PT_USHORT},
                      {"int", PT_INT},       {"int32", PT_INT},     {"uint", PT_UINT},     {"uint32", PT_UINT},
                      {"float", PT_FLOAT},   {"float32", PT_FLOAT}, {"double", PT_DOUBLE}, {"float64", PT_DOUBLE}};

std::size_t sizeOf(CPlyType t) {
    static const std::size_t SIZES[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
    return SIZES[t];
}

bool isInteger(CPlyType t) { return t != PT_FLOAT && t != PT_DOUBLE && t != PT_NONE; }

// What a vertex property is kept as.
enum CPlyRole : int { ROLE_NONE, ROLE_X, ROLE_Y, ROLE_Z, ROLE_NX, ROLE_NY, ROLE_NZ, ROLE_R, ROLE_G, ROLE_B, ROLE_INDICES };

struct CPlyProperty {
    std::string name;
    CPlyType type;       // the value's type (a list's entries)
    CPlyType countType;  // a list's count type; PT_NONE for a single value
    CPlyRole role;
};

struct CPlyElement {
    std::string name;
    uint64_t count;
    std::vector<CPlyProperty> properties;
};

enum CPlyFormat : int { PLY_ASCII, PLY_LITTLE, PLY_BIG };

// The next header line from *p (without its "\n" or "\r\n"); false at the end.
bool headerLine(const char** p, const char* end, std::string* line) {
    if (*p == end) return false;
    const char* eol = static_cast<const char*>(std::memchr(*p, '\n', static_cast<std::size_t>(end - *p)));
    const char* stop = eol != nullptr ? eol : end;
    const char* trimmed = stop != *p && stop[-1] == '\r' ? stop - 1 : stop;
    line->assign(*p, trimmed);
    *p = eol != nullptr ? eol + 1 : end;
    return true;
}

// Splits a header line at blanks.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

CPlyType typeNamed(const std::string& name) {
    for (const auto& t : PLY_TYPE_NAMES) {
        if (name == t.name) return t.type;
    }
    return PT_NONE;
}

// A whole decimal count of digits only, at most 2^64 - 1.
bool parseCount(const std::string& text, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

CPlyRole vertexRole(const std::string& name) {
    static const struct {
        const char* name;
        CPlyRole role;
    } ROLES[] = {{"x", ROLE_X},     {"y", ROLE_Y},          {"z", ROLE_Z},           {"nx", ROLE_NX},
                 {"ny", ROLE_NY},   {"nz", ROLE_NZ},        {"red", ROLE_R},         {"green", ROLE_G},
                 {"blue", ROLE_B},  {"diffuse_red", ROLE_R}, {"diffuse_green", ROLE_G}, {"diffuse_blue", ROLE_B}};
    for (const auto& r : ROLES) {
        if (name == r.name) return r.role;
    }
    return ROLE_NONE;
}

// The header, parsed; *dataStart is the first byte after "end_header".
bool parseHeader(const char* data, std::size_t size, CPlyFormat* format, std::vector<CPlyElement>* elements,
                 std::size_t* dataStart, std::string* why) {
    const char* p = data;
    const char* end = data + size;
    std::string line;
    if (!headerLine(&p, end, &line) || line != "ply") {
        *why = "no 'ply' line at its start";
        return false;
    }
    bool haveFormat = false;
    uint64_t lineNumber = 1;
    while (true) {
        if (!headerLine(&p, end, &line)) {
            *why = "the header has no 'end_header' line";
            return false;
        }
        ++lineNumber;
        const std::vector<std::string> w = words(line);
        const std::string at = " (header line " + std::to_string(lineNumber) + ")";
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "end_header") break;
        if (w[0] == "format") {
            if (w.size() != 3 || haveFormat) {
                *why = "a bad 'format' line" + at;
                return false;
            }
            if (w[1] == "ascii") {
                *format = PLY_ASCII;
            } else if (w[1] == "binary_little_endian") {
                *format = PLY_LITTLE;
            } else if (w[1] == "binary_big_endian") {
                *format = PLY_BIG;
            } else {
                *why = "an unknown format '" + w[1] + "'" + at;
                return false;
            }
            haveFormat = true;
        } else if (w[0] == "element") {
            uint64_t count = 0;
            if (w.size() != 3 || !parseCount(w[2], &count)) {
                *why = "a bad 'element' line" + at;
                return false;
            }
            elements->push_back({w[1], count, {}});
        } else if (w[0] == "property") {
            if (elements->empty()) {
                *why = "a property before any element" + at;
                return false;
            }
            CPlyElement& e = elements->back();
            CPlyProperty prop = {std::string(), PT_NONE, PT_NONE, ROLE_NONE};
            if (w.size() == 5 && w[1] == "list") {
                prop.countType = typeNamed(w[2]);
                prop.type = typeNamed(w[3]);
                prop.name = w[4];
                if (!isInteger(prop.countType)) {
                    *why = "a list count type that is not an integer type" + at;
                    return false;
                }
                if (prop.type == PT_NONE) {
                    *why = "an unknown type '" + w[3] + "'" + at;
                    return false;
                }
                if (e.name == "face" && (prop.name == "vertex_indices" || prop.name == "vertex_index")) {
                    if (!isInteger(prop.type)) {
                        *why = "vertex indices that are not an integer type" + at;
                        return false;
                    }
                    prop.role = ROLE_INDICES;
                }
            } else if (w.size() == 3) {
                prop.type = typeNamed(w[1]);
                prop.name = w[2];
                if (prop.type == PT_NONE) {
                    *why = "an unknown type '" + w[1] + "'" + at;
                    return false;
                }
                if (e.name == "vertex") prop.role = vertexRole(prop.name);
            } else {
                *why = "a bad 'property' line" + at;
                return false;
            }
            e.properties.push_back(prop);
        }
        // Any other line is a remark some writers leave without "comment".
    }
    if (!haveFormat) {
        *why = "the header has no 'format' line";
        return false;
    }
    *dataStart = static_cast<std::size_t>(p - data);
    return true;
}

// One value of binary data as a double; `swap` for big-endian data.
inline double binaryValue(const unsigned char* p, CPlyType t, bool swap) {
    unsigned char b[8];
    const std::size_t n = sizeOf(t);
    if (swap) {
        for (std::size_t i = 0; i < n; ++i) b[i] = p[n - 1 - i];
    } else {
        std::memcpy(b, p, n);
    }
    switch (t) {
        case PT_CHAR: return static_cast<int8_t>(b[0]);
        case PT_UCHAR: return b[0];
        case PT_SHORT: { int16_t v; std::memcpy(&v, b, 2); return v; }
        case PT_USHORT: { uint16_t v; std::memcpy(&v, b, 2); return v; }
        case PT_INT: { int32_t v; std::memcpy(&v, b, 4); return v; }
        case PT_UINT: { uint32_t v; std::memcpy(&v, b, 4); return v; }
        case PT_FLOAT: { float v; std::memcpy(&v, b, 4); return v; }
        case PT_DOUBLE: { double v; std::memcpy(&v, b, 8); return v; }
        default: return 0.0;
    }
}

// A colour channel of the given type on 0..1: integers by their type's largest value.
float colorValue(double v, CPlyType t) {
    switch (t) {
        case PT_CHAR: return static_cast<float>(v / 127.0);
        case PT_UCHAR: return static_cast<float>(v / 255.0);
        case PT_SHORT: return static_cast<float>(v / 32767.0);
        case PT_USHORT: return static_cast<float>(v / 65535.0);
        case PT_INT: return static_cast<float>(v / 2147483647.0);
        case PT_UINT: return static_cast<float>(v / 4294967295.0);
        default: return static_cast<float>(v);
    }
}

// True when a whole number fits the integer type, as a binary value of it
// would: an ascii "uchar" of 300 is no uchar.
bool inRange(double v, CPlyType t) {
    static const double LOW[] = {0, -128.0, 0, -32768.0, 0, -2147483648.0, 0, 0, 0};
    static const double HIGH[] = {0, 127.0, 255.0, 32767.0, 65535.0, 2147483647.0, 4294967295.0, 0, 0};
    return v >= LOW[t] && v <= HIGH[t];
}

// Where the values of the file come from: binary records or ascii words.
struct CPlySource {
    const char* p;
    const char* end;
    CPlyFormat format;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next value of type t into *value; false when the data ends or an ascii
// word is not a number (or, for an integer type, not a whole number).
inline bool nextValue(CPlySource* s, CPlyType t, double* value) {
    if (s->format != PLY_ASCII) {
        const std::size_t n = sizeOf(t);
        if (static_cast<std::size_t>(s->end - s->p) < n) return false;
        *value = binaryValue(reinterpret_cast<const unsigned char*>(s->p), t, s->format == PLY_BIG);
        s->p += n;
        return true;
    }
    const char* q = s->p;
    while (q != s->end && isSpace(*q)) ++q;
    if (q == s->end) return false;
    const char* from = *q == '+' ? q + 1 : q;
    if (t == PT_FLOAT) {
        float f;
        const fast_float::from_chars_result r = fast_float::from_chars(from, s->end, f);
        if (r.ec != std::errc() || (r.ptr != s->end && !isSpace(*r.ptr))) return false;
        *value = f;
        s->p = r.ptr;
        return true;
    }
    double d;
    const fast_float::from_chars_result r = fast_float::from_chars(from, s->end, d);
    if (r.ec != std::errc() || (r.ptr != s->end && !isSpace(*r.ptr))) return false;
    if (isInteger(t) && !(d == std::floor(d) && inRange(d, t))) return false;
    *value = d;
    s->p = r.ptr;
    return true;
}

// Why a value could not be read at s: the data ended, or an ascii word there
// is not a number of the property's type.
std::string valueFault(const CPlySource* s) {
    const char* q = s->p;
    if (s->format == PLY_ASCII) {
        while (q != s->end && isSpace(*q)) ++q;
    }
    return q == s->end || s->format != PLY_ASCII ? " runs past the end of the file"
                                                  : " holds a value that is not a number of its type";
}

// Skips `count` values of type t; false when the data ends first.
bool skipValues(CPlySource* s, CPlyType t, uint64_t count) {
    if (s->format != PLY_ASCII) {
        const uint64_t n = sizeOf(t);
        if (count > static_cast<uint64_t>(s->end - s->p) / n) return false;
        s->p += count * n;
        return true;
    }
    double ignored;
    for (uint64_t i = 0; i < count; ++i) {
        if (!nextValue(s, t, &ignored)) return false;
    }
    return true;
}

// The largest value a list count may take in the data left: each entry takes
// at least one byte (two in ascii, with its separator).
uint64_t listRoom(const CPlySource* s, CPlyType t) {
    const uint64_t left = static_cast<uint64_t>(s->end - s->p);
    return s->format == PLY_ASCII ? left / 2 + 1 : left / sizeOf(t);
}

// How many values property p holds in the record at s: 1, or a list's count
// read there and checked against the data left. False with *fault set.
bool valuesOf(CPlySource* s, const CPlyProperty& p, uint64_t* n, std::string* fault) {
    *n = 1;
    if (p.countType == PT_NONE) return true;
    double v = 0;
    if (!nextValue(s, p.countType, &v)) {
        *fault = valueFault(s);
        return false;
    }
    if (v < 0 || v > static_cast<double>(listRoom(s, p.type))) {
        *fault = v < 0 ? " holds a negative list count" : " runs past the end of the file";
        return false;
    }
    *n = static_cast<uint64_t>(v);
    return true;
}

// Passes over one property's value or list of values; false with the fault (after the
// record's name) in *fault when the list runs past the data.
bool skipProperty(CPlySource* s, const CPlyProperty& p, std::string* fault) {
    uint64_t n = 0;
    if (valuesOf(s, p, &n, fault) && skipValues(s, p.type, n)) return true;
    if (fault->empty()) *fault = valueFault(s);
    return false;
}

// The assimp cut of a quad into two triangles, so that both readers give the
// same triangles: from the first corner whose two angles to the far corner
// add up to more than pi (the concave corner), else from corner 0.
void cutQuad(const float* positions, const uint32_t q[4], uint32_t out[6]) {
    auto at = [positions](uint32_t i) { return positions + 3 * static_cast<std::size_t>(i); };
    auto unit = [](const float* a, const float* b, float r[3]) {
        for (int k = 0; k < 3; ++k) r[k] = a[k] - b[k];
        const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (length == 0) return;
        const float inverse = 1.0f / length;
        for (int k = 0; k < 3; ++k) r[k] *= inverse;
    };
    unsigned start = 0;
    for (unsigned i = 0; i < 4; ++i) {
        float left[3], diag[3], right[3];
        const float* v = at(q[i]);
        unit(at(q[(i + 3) % 4]), v, left);
        unit(at(q[(i + 2) % 4]), v, diag);
        unit(at(q[(i + 1) % 4]), v, right);
        const float angle = std::acos(left[0] * diag[0] + left[1] * diag[1] + left[2] * diag[2]) +
                            std::acos(right[0] * diag[0] + right[1] * diag[1] + right[2] * diag[2]);
        if (angle > 3.14159265358979323846f) {
            start = i;
            break;
        }
    }
    const uint32_t cut[6] = {q[start], q[(start + 1) % 4], q[(start + 2) % 4],
                             q[start], q[(start + 2) % 4], q[(start + 3) % 4]};
    std::memcpy(out, cut, sizeof cut);
}

}  // namespace

bool looksLikePly(const char* data, std::size_t size) {
    return (size >= 4 && std::memcmp(data, "ply\n", 4) == 0) || (size >= 5 && std::memcmp(data, "ply\r\n", 5) == 0);
}

CPlyOutcome parsePlyMesh(const char* data, std::size_t size, CPlyMesh* mesh, std::string* why) {
    *mesh = CPlyMesh{};
    CPlyFormat format = PLY_ASCII;
    std::vector<CPlyElement> elements;
    std::size_t dataStart = 0;
    if (!parseHeader(data, size, &format, &elements, &dataStart, why)) return PLY_REFUSED;

    const CPlyElement* vertex = nullptr;
    const CPlyElement* face = nullptr;
    bool strips = false;
    for (const CPlyElement& e : elements) {
        if (e.name == "vertex" && vertex == nullptr) vertex = &e;
        if (e.name == "face" && face == nullptr) face = &e;
        strips = strips || e.name == "tristrips";
    }
    // A file of strips and no faces is left to the general reader, but only
    // once every element's records are known to be in the bytes.
    const bool stripsOnly = face == nullptr && strips;
    if (vertex == nullptr || vertex->count == 0) {
        *why = "holds no vertices";
        return PLY_REFUSED;
    }
    bool hasRole[ROLE_INDICES + 1] = {};
    for (const CPlyProperty& p : vertex->properties) hasRole[p.role] = true;
    if (!hasRole[ROLE_X] || !hasRole[ROLE_Y] || !hasRole[ROLE_Z]) {
        *why = "its vertices lack x, y or z";
        return PLY_REFUSED;
    }
    const bool keepNormals = hasRole[ROLE_NX] && hasRole[ROLE_NY] && hasRole[ROLE_NZ];
    const bool keepColors = hasRole[ROLE_R] && hasRole[ROLE_G] && hasRole[ROLE_B];
    if (face != nullptr) {
        bool indices = false;
        for (const CPlyProperty& p : face->properties) indices = indices || p.role == ROLE_INDICES;
        if (!indices) face = nullptr;
    }
    if (!stripsOnly && (face == nullptr || face->count == 0)) {
        *why = "holds no face";
        return PLY_REFUSED;
    }
    if (vertex->count > UINT32_MAX) {
        *why = "more vertices than a mesh holds";
        return PLY_REFUSED;
    }
    const uint32_t vertexCount = static_cast<uint32_t>(vertex->count);

    CPlySource s = {data + dataStart, data + size, format};
    std::vector<uint32_t> polygon;
    bool passOn = false;
    bool anyQuad = false;
    for (const CPlyElement& e : elements) {
        const bool isVertex = &e == vertex;
        const bool isFace = &e == face;
        if (e.properties.empty()) continue;  // records of no bytes, however many
        // The least bytes one record takes: the element's count is checked
        // against the data left before anything is allocated for it.
        uint64_t least = 0;
        bool fixed = true;
        for (const CPlyProperty& p : e.properties) {
            least += sizeOf(p.countType != PT_NONE ? p.countType : p.type);
            fixed = fixed && p.countType == PT_NONE;
        }
        if (format == PLY_ASCII) least = e.properties.size() * 2;
        const uint64_t left = static_cast<uint64_t>(s.end - s.p);
        // In ascii the last value needs no separator after it.
        if (least != 0 && e.count > (left + (format == PLY_ASCII ? 1 : 0)) / least) {
            *why = "the " + e.name + " element's " + std::to_string(e.count) + " records run past the end of the file";
            return PLY_REFUSED;
        }
        if (!isVertex && !isFace) {
            if (format != PLY_ASCII && fixed) {
                s.p += e.count * least;
                continue;
            }
            for (uint64_t r = 0; r < e.count; ++r) {
                for (const CPlyProperty& p : e.properties) {
                    std::string fault;
                    if (!skipProperty(&s, p, &fault)) {
                        *why = "the " + e.name + " element's record " + std::to_string(r) + fault;
                        return PLY_REFUSED;
                    }
                }
            }
            continue;
        }
        if (isVertex) {
            mesh->positions.resize(3 * e.count);
            if (keepNormals) mesh->normals.resize(3 * e.count);
            if (keepColors) mesh->colors.resize(3 * e.count);
            float* pos = mesh->positions.data();
            float* nor = keepNormals ? mesh->normals.data() : nullptr;
            float* col = keepColors ? mesh->colors.data() : nullptr;
            for (uint64_t r = 0; r < e.count; ++r) {
                for (const CPlyProperty& p : e.properties) {
                    double v = 0;
                    if (p.countType != PT_NONE) {
                        std::string fault;
                        if (!skipProperty(&s, p, &fault)) {
                            *why = "vertex " + std::to_string(r) + fault;
                            return PLY_REFUSED;
                        }
                        continue;
                    }
                    if (!nextValue(&s, p.type, &v)) {
                        *why = "vertex " + std::to_string(r) + valueFault(&s);
                        return PLY_REFUSED;
                    }
                    switch (p.role) {
                        case ROLE_X: pos[3 * r] = static_cast<float>(v); break;
                        case ROLE_Y: pos[3 * r + 1] = static_cast<float>(v); break;
                        case ROLE_Z: pos[3 * r + 2] = static_cast<float>(v); break;
                        case ROLE_NX: if (nor) nor[3 * r] = static_cast<float>(v); break;
                        case ROLE_NY: if (nor) nor[3 * r + 1] = static_cast<float>(v); break;
                        case ROLE_NZ: if (nor) nor[3 * r + 2] = static_cast<float>(v); break;
                        case ROLE_R: if (col) col[3 * r] = colorValue(v, p.type); break;
                        case ROLE_G: if (col) col[3 * r + 1] = colorValue(v, p.type); break;
                        case ROLE_B: if (col) col[3 * r + 2] = colorValue(v, p.type); break;
                        default: break;
                    }
                }
            }
            continue;
        }
        // Faces: the polygons' corners are checked and kept as they come; the
        // quads are cut once the positions are known (vertices may follow).
        // Three corners a face, as most files hold, but never more than the
        // bytes left could hold: memory stays in proportion to the file.
        mesh->corners.reserve(std::min<uint64_t>(3 * e.count, static_cast<uint64_t>(s.end - s.p) / 2));
        for (uint64_t r = 0; r < e.count; ++r) {
            for (const CPlyProperty& p : e.properties) {
                uint64_t n = 0;
                std::string fault;
                if (!valuesOf(&s, p, &n, &fault)) {
                    *why = "face " + std::to_string(r) + fault;
                    return PLY_REFUSED;
                }
                if (p.role != ROLE_INDICES) {
                    if (!skipValues(&s, p.type, n)) {
                        *why = "face " + std::to_string(r) + valueFault(&s);
                        return PLY_REFUSED;
                    }
                    continue;
                }
                const uint64_t corners = n;
                polygon.clear();
                for (uint64_t k = 0; k < corners; ++k) {
                    double index = 0;
                    if (!nextValue(&s, p.type, &index)) {
                        *why = "face " + std::to_string(r) + valueFault(&s);
                        return PLY_REFUSED;
                    }
                    if (index < 0 || index >= vertexCount) {
                        // Whole numbers within 64 bits print as such; an ascii
                        // index may be any size (or infinite).
                        char written[32];
                        std::snprintf(written, sizeof written, "%.17g", index);
                        *why = "face " + std::to_string(r) + " refers to vertex " + written + " of " +
                               std::to_string(vertexCount);
                        return PLY_REFUSED;
                    }
                    polygon.push_back(static_cast<uint32_t>(index));
                }
                if (corners == 3) {
                    mesh->corners.insert(mesh->corners.end(), polygon.begin(), polygon.end());
                } else if (corners == 4) {
                    // Marked for cutting: four corners behind a UINT32_MAX,
                    // which no index below the vertex count can be.
                    anyQuad = true;
                    mesh->corners.push_back(UINT32_MAX);
                    mesh->corners.insert(mesh->corners.end(), polygon.begin(), polygon.end());
                } else if (corners > 4) {
                    passOn = true;
                }
            }
        }
    }
    if (passOn || stripsOnly) {
        *mesh = CPlyMesh{};
        return PLY_PASS_ON;
    }
    // Cut the quads in place of their marks.
    if (anyQuad) {
        CLoaderArray<uint32_t> cut;
        cut.reserve(mesh->corners.size() + mesh->corners.size() / 2);
        for (std::size_t i = 0; i < mesh->corners.size();) {
            if (mesh->corners[i] != UINT32_MAX) {
                cut.insert(cut.end(), mesh->corners.begin() + static_cast<std::ptrdiff_t>(i),
                           mesh->corners.begin() + static_cast<std::ptrdiff_t>(i + 3));
                i += 3;
                continue;
            }
            uint32_t two[6];
            cutQuad(mesh->positions.data(), &mesh->corners[i + 1], two);
            cut.insert(cut.end(), two, two + 6);
            i += 5;
        }
        mesh->corners.swap(cut);
    }
    return PLY_PARSED;
}

CObjectList* listFromPlyMesh(const CPlyMesh* mesh, const CMatrix4* transform) {
    const std::size_t n = mesh->corners.size() / 3;
    if (n == 0 || n > UINT32_MAX) return nullptr;
    CTriangle* triangles = nullptr;
    CObjectList* list = newTriangleList(static_cast<uint32_t>(n), &triangles);
    const float* pos = mesh->positions.data();
    const uint32_t* c = mesh->corners.data();
    for (std::size_t i = 0; i < n; ++i) {
        CTriangle& t = triangles[i];
        CVec3* corners[3] = {&t.p0, &t.p1, &t.p2};
        for (int k = 0; k < 3; ++k) {
            const float* v = pos + 3 * static_cast<std::size_t>(c[3 * i + k]);
            *corners[k] = transformTriangleVertex(transform, v[0], v[1], v[2]);
        }
    }
    return list;
}

}  // namespace tessmar
