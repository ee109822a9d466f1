#include "scene/obj_fast_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <tiny_obj_loader.h>

namespace tessmar {

namespace {

// The vertices are tinyobjloader's single-precision values.
static_assert(std::is_same<tinyobj::real_t, float>::value, "tinyobjloader built for float vertices");

bool isObjSpace(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// 10^-k as tinyobjloader computes it for the k-th decimal digit from k = 8
// on: pow(10, -k), each value computed once (pow is a pure function, so the
// table holds the very same doubles) rather than once per digit.
double negativePowerOfTen(int k) {
    constexpr int TABLE = 40;
    struct CTable {
        double value[TABLE];
        CTable() {
            for (int i = 0; i < TABLE; ++i) value[i] = std::pow(10.0, -i);
        }
    };
    static const CTable table;
    return k < TABLE ? table.value[k] : std::pow(10.0, -k);
}

// A number as tinyobjloader's tryParseDouble reads the text [s, s_end):
// greedy, stopping at the first byte outside
//   [+-] (digits [. digits*] | . digits*) [(e|E) [+-] digits]
// with the value it builds: the integer digits accumulated in a double, each
// decimal digit added times 10^-k (a table for k < 8, pow beyond), and an
// exponent applied as ldexp(mantissa * 5^e, e). False, *result untouched, when
// no number starts at s, a sign or an exponent mark has no digits after it, or
// the exponent does not fit an int (tinyobjloader's own guard lets 2^31 and
// 2^31 + 1 through and overflows; defuseObjExponents keeps it from them). The same operations in the same order (no
// fused multiply-add: the build turns contraction off) give the same double.
bool parseObjReal(const char* s, const char* s_end, double* result) {
    if (s >= s_end) return false;
    double mantissa = 0.0;
    int exponent = 0;
    char sign = '+';
    char exp_sign = '+';
    const char* curr = s;
    int read = 0;
    bool end_not_reached = false;
    bool leading_decimal_dots = false;

    if (*curr == '+' || *curr == '-') {
        sign = *curr;
        curr++;
        if (curr != s_end && *curr == '.') leading_decimal_dots = true;
    } else if (isDigit(*curr)) {
    } else if (*curr == '.') {
        leading_decimal_dots = true;
    } else {
        return false;
    }

    end_not_reached = curr != s_end;
    if (!leading_decimal_dots) {
        while (end_not_reached && isDigit(*curr)) {
            mantissa *= 10;
            mantissa += static_cast<int>(*curr - 0x30);
            curr++;
            read++;
            end_not_reached = curr != s_end;
        }
        if (read == 0) return false;
    }
    if (end_not_reached) {
        if (*curr == '.') {
            curr++;
            read = 1;
            end_not_reached = curr != s_end;
            while (end_not_reached && isDigit(*curr)) {
                static const double pow_lut[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001};
                const int lut_entries = sizeof pow_lut / sizeof pow_lut[0];
                mantissa += static_cast<int>(*curr - 0x30) * (read < lut_entries ? pow_lut[read] : negativePowerOfTen(read));
                read++;
                curr++;
                end_not_reached = curr != s_end;
            }
        }
        if (end_not_reached && (*curr == 'e' || *curr == 'E')) {
            curr++;
            end_not_reached = curr != s_end;
            if (end_not_reached && (*curr == '+' || *curr == '-')) {
                exp_sign = *curr;
                curr++;
            } else if (!(end_not_reached && isDigit(*curr))) {
                return false;  // an exponent mark without digits (tinyobjloader reads the byte at s_end, never a digit)
            }
            read = 0;
            end_not_reached = curr != s_end;
            while (end_not_reached && isDigit(*curr)) {
                const int digit = static_cast<int>(*curr - 0x30);
                if (exponent > (INT_MAX - digit) / 10) return false;
                exponent *= 10;
                exponent += digit;
                curr++;
                read++;
                end_not_reached = curr != s_end;
            }
            exponent *= (exp_sign == '+' ? 1 : -1);
            if (read == 0) return false;
        }
    }
    *result = (sign == '+' ? 1 : -1) *
              (exponent ? std::ldexp(mantissa * std::pow(5.0, exponent), exponent) : mantissa);
    return true;
}

// The byte k past p, or '\n' past the end of the text.
char byteAt(const char* p, const char* end, std::size_t k) {
    return static_cast<std::size_t>(end - p) > k ? p[k] : '\n';
}

// True at the end of a line: "\n", "\r\n", a "\r" that ends the text, or the
// end of the text. A "\r" inside a line also breaks it for tinyobjloader; the
// reader declines such text rather than follow.
bool atLineEnd(const char* p, const char* end) {
    return p == end || *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] == '\n'));
}

// Past the line end at p (atLineEnd(p) holds).
const char* pastLineEnd(const char* p, const char* end) {
    if (p == end) return end;
    return *p == '\r' && p + 1 != end ? p + 2 : p + 1;
}

// The end of the content of the line p stands in (before its "\n" or
// "\r\n"), or null when the rest of the line holds a NUL or a lone "\r".
const char* lineContentEnd(const char* p, const char* end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = newline != nullptr ? newline : end;
    const char* content = stop != p && stop[-1] == '\r' ? stop - 1 : stop;
    const std::size_t length = static_cast<std::size_t>(content - p);
    if (std::memchr(p, '\r', length) != nullptr || std::memchr(p, '\0', length) != nullptr) return nullptr;
    return content;
}

// Moves *p past the rest of a line that is not read; false as lineContentEnd.
bool skipLine(const char** p, const char* end) {
    const char* content = lineContentEnd(*p, end);
    if (content == nullptr) return false;
    *p = pastLineEnd(content, end);
    return true;
}

// One index of a face corner at *p: an optional minus and one to nine digits,
// not zero (tinyobjloader refuses zero; atoi would overflow past nine digits).
bool readIndex(const char** p, const char* end, int* index) {
    const char* q = *p;
    const bool negative = q != end && *q == '-';
    if (negative) ++q;
    int value = 0;
    int digits = 0;
    while (q != end && isDigit(*q)) {
        if (++digits > 9) return false;
        value = value * 10 + (*q - '0');
        ++q;
    }
    if (value == 0) return false;
    *index = negative ? -value : value;
    *p = q;
    return true;
}

// One face corner at *p, written i, i/j, i//k or i/j/k and followed by a
// blank or the line's end: *vertex is i as written.
bool readCorner(const char** p, const char* end, int* vertex) {
    int other;
    if (!readIndex(p, end, vertex)) return false;
    if (*p != end && **p == '/') {
        ++*p;
        if (*p != end && **p == '/') {
            ++*p;
            if (!readIndex(p, end, &other)) return false;
        } else {
            if (!readIndex(p, end, &other)) return false;
            if (*p != end && **p == '/') {
                ++*p;
                if (!readIndex(p, end, &other)) return false;
            }
        }
    }
    return atLineEnd(*p, end) || isObjSpace(**p);
}

// The corners of an `f`, `l` or `p` line from *p (past the keyword and its
// blank) to past the line's end, appended to *corners as written; false when
// one is not in the subset.
bool readCornerList(const char** p, const char* end, std::vector<int>* corners) {
    corners->clear();
    for (;;) {
        while (*p != end && isObjSpace(**p)) ++*p;
        if (atLineEnd(*p, end)) {
            *p = pastLineEnd(*p, end);
            return true;
        }
        int vertex;
        if (!readCorner(p, end, &vertex)) return false;
        corners->push_back(vertex);
    }
}

}  // namespace

bool readObjFast(const char* data, std::size_t size, CObjFastMesh* out, std::atomic<uint64_t>* bytesRead) {
    out->vertices.clear();
    out->corners.clear();
    out->materials.clear();
    // Room for a file of vertex and triangle lines (up to 256 MB each, then
    // the arrays grow); unused room is never touched.
    constexpr std::size_t MAX_RESERVED = std::size_t{1} << 26;
    out->vertices.reserve(std::min(size / 8, MAX_RESERVED));
    adviseHugePages(out->vertices.data(), out->vertices.capacity() * sizeof(float));
    out->corners.reserve(std::min(size / 6, MAX_RESERVED));
    adviseHugePages(out->corners.data(), out->corners.capacity() * sizeof(uint32_t));

    const char* p = data;
    const char* const end = data + size;
    std::vector<int> corners;
    uint64_t vertexCount = 0;
    uint64_t lines = 0;
    while (p != end) {
        if (bytesRead != nullptr && ++lines % LOADER_PROGRESS_NUMBERS == 0) {
            bytesRead->store(static_cast<uint64_t>(p - data), std::memory_order_relaxed);
        }
        while (p != end && isObjSpace(*p)) ++p;
        if (atLineEnd(p, end)) {
            p = pastLineEnd(p, end);
            continue;
        }
        const char c0 = *p;
        const char c1 = byteAt(p, end, 1);
        const char c2 = byteAt(p, end, 2);
        if (c0 == 'v' && isObjSpace(c1)) {
            // x, y, z as tinyobjloader's parseReal reads them: a token runs
            // to the next blank or line end, a token that is no number (or
            // none at all) gives 0, and whatever follows z is not read.
            p += 2;
            float xyz[3];
            for (float& value : xyz) {
                while (p != end && isObjSpace(*p)) ++p;
                const char* token = p;
                while (p != end && !isObjSpace(*p) && *p != '\n' && *p != '\r' && *p != '\0') ++p;
                if (p != end && (*p == '\0' || (*p == '\r' && !atLineEnd(p, end)))) return false;
                double number = 0.0;
                parseObjReal(token, p, &number);
                value = static_cast<float>(number);
            }
            const char* rest = p;
            while (rest != end && isObjSpace(*rest)) ++rest;
            if (!atLineEnd(rest, end)) out->moreVertexNumbers = true;
            if (!skipLine(&p, end)) return false;
            if (vertexCount == static_cast<uint64_t>(INT_MAX)) return false;  // the parser counts them in an int
            ++vertexCount;
            out->vertices.insert(out->vertices.end(), xyz, xyz + 3);
            continue;
        }
        if (c0 == 'f' && isObjSpace(c1)) {
            p += 2;
            if (!readCornerList(&p, end, &corners) || corners.size() > 4) return false;
            // Positive indices count from 1, negative ones back from the
            // last vertex read; only vertices read before the face are taken
            // (tinyobjloader splits a quad with the vertices read so far).
            uint32_t v[4];
            for (std::size_t k = 0; k < corners.size(); ++k) {
                const int64_t index = corners[k] > 0 ? corners[k] - 1 : static_cast<int64_t>(vertexCount) + corners[k];
                if (index < 0 || static_cast<uint64_t>(index) >= vertexCount) return false;
                v[k] = static_cast<uint32_t>(index);
            }
            if (corners.size() == 3) {
                out->corners.insert(out->corners.end(), v, v + 3);
            } else if (corners.size() == 4) {
                // tinyobjloader's split along the shorter diagonal, in single
                // precision as it computes it: 0-2 when strictly shorter
                // than 1-3 (a NaN takes 1-3).
                const float* a = &out->vertices[3 * static_cast<std::size_t>(v[0])];
                const float* b = &out->vertices[3 * static_cast<std::size_t>(v[1])];
                const float* c = &out->vertices[3 * static_cast<std::size_t>(v[2])];
                const float* d = &out->vertices[3 * static_cast<std::size_t>(v[3])];
                const float e02x = c[0] - a[0], e02y = c[1] - a[1], e02z = c[2] - a[2];
                const float e13x = d[0] - b[0], e13y = d[1] - b[1], e13z = d[2] - b[2];
                const float sqr02 = e02x * e02x + e02y * e02y + e02z * e02z;
                const float sqr13 = e13x * e13x + e13y * e13y + e13z * e13z;
                const uint32_t split[6] = {v[0], v[1], v[2], v[0], v[2], v[3]};
                const uint32_t other[6] = {v[0], v[1], v[3], v[1], v[2], v[3]};
                const uint32_t* six = sqr02 < sqr13 ? split : other;
                out->corners.insert(out->corners.end(), six, six + 6);
            }
            // Fewer than three corners: tinyobjloader passes the face over.
            continue;
        }
        if ((c0 == 'l' || c0 == 'p') && isObjSpace(c1)) {
            // Lines and points are not kept, but tinyobjloader refuses the
            // file over a bad index in them. Before the first index it skips
            // no blank, and reads what follows one differently: declined.
            p += 2;
            if (p != end && isObjSpace(*p)) return false;
            if (!readCornerList(&p, end, &corners)) return false;
            continue;
        }
        if (c0 == 'v' && (c1 == 'n' || c1 == 't' || c1 == 'w') && isObjSpace(c2)) {
            // Normals and texture coordinates are not used, and skin weights
            // are commented out before tinyobjloader reads a file.
            if (!skipLine(&p, end)) return false;
            continue;
        }
        if (static_cast<std::size_t>(end - p) >= 6 && std::memcmp(p, "usemtl", 6) == 0) {
            // tinyobjloader's parseString: the name runs from the first
            // non-blank to the next blank; the rest of the line is not read.
            const char* q = p + 6;
            if (!isObjSpace(byteAt(q, end, 0)) && !atLineEnd(q, end)) return false;  // "usemtlX": declined
            while (q != end && isObjSpace(*q)) ++q;
            const char* name = q;
            while (q != end && !isObjSpace(*q) && *q != '\n' && *q != '\r' && *q != '\0') ++q;
            out->materials.push_back({out->corners.size() / 3, false, {std::string(name, q)}});
            p = q;
            if (!skipLine(&p, end)) return false;
            continue;
        }
        if (static_cast<std::size_t>(end - p) >= 7 && std::memcmp(p, "mtllib", 6) == 0 && isObjSpace(p[6])) {
            // The file names as tinyobjloader's SplitString(' ', '\\') cuts
            // the rest of the line: runs between spaces, empty ones dropped
            // but the last always kept. A backslash escapes: declined.
            const char* from = p + 7;
            const char* content = lineContentEnd(from, end);
            if (content == nullptr || std::memchr(from, '\\', static_cast<std::size_t>(content - from)) != nullptr) {
                return false;
            }
            CObjMaterialEvent event = {out->corners.size() / 3, true, {}};
            std::string token;
            for (const char* q = from; q != content; ++q) {
                if (*q == ' ') {
                    if (!token.empty()) event.names.push_back(token);
                    token.clear();
                } else {
                    token += *q;
                }
            }
            event.names.push_back(token);
            out->materials.push_back(std::move(event));
            p = pastLineEnd(content, end);
            continue;
        }
        if (c0 == 't' && isObjSpace(c1)) return false;  // tags: not read here
        // Comments, `g`, `o` and `s` lines (no effect on the triangles) and
        // every statement tinyobjloader does not know, which it passes over.
        if (!skipLine(&p, end)) return false;
    }
    if (bytesRead != nullptr) bytesRead->store(size, std::memory_order_relaxed);
    return true;
}

void defuseObjExponents(char* data, std::size_t size) {
    // tinyobjloader overflows exactly when an exponent's digits, leading
    // zeros aside, begin 214748364 and go on with an 8 or a 9: its guard
    // looks at the value before the last digit only. A 5 for the ninth digit
    // makes the guard see 214748365 at the tenth, and the parse fails as it
    // fails for every larger exponent.
    static const char PREFIX[] = "214748364";
    for (std::size_t i = 1; i + 1 < size; ++i) {
        if ((data[i] != 'e' && data[i] != 'E') || !(isDigit(data[i - 1]) || data[i - 1] == '.')) continue;
        std::size_t d = i + 1;
        if (data[d] == '+' || data[d] == '-') ++d;
        while (d < size && data[d] == '0') ++d;
        if (size - d < 10 || std::memcmp(data + d, PREFIX, 9) != 0 || (data[d + 9] != '8' && data[d + 9] != '9')) continue;
        data[d + 8] = '5';
    }
}

std::size_t objByteOrderMark(const char* data, std::size_t size) {
    return size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

}  // namespace tessmar
