// The triangle file loader: grouping of the numbers, the transform, the
// ownership of what it returns, and files that are not well-formed (text,
// garbage, unreadable paths, a stream that cannot be read a second time).
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scene/triangle_loader.h"

namespace tessmar {
namespace {

constexpr CMatrix4 IDENTITY = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// A scratch file per test, removed afterwards.
class CScratchFile {
public:
    explicit CScratchFile(const std::string& content) {
        char name[] = "/tmp/tessmar_tri_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    ~CScratchFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Owns a loaded list for the length of a test.
struct CLoaded {
    CObjectList* list;
    ~CLoaded() { releaseTriangleList(list); }
};

// Every coordinate of the list, p0 p1 p2 per triangle, in order.
std::vector<float> coordinatesOf(const CObjectList* list) {
    std::vector<float> out;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            out.push_back(p->x);
            out.push_back(p->y);
            out.push_back(p->z);
        }
    }
    return out;
}

// Equal as loaded values: the same float, or both NaN.
bool sameValue(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The structure every non-empty list must have: entry i refers to triangle i
// of one array (entry 0 is its start), white, with the triangle code.
void expectWellFormed(const CObjectList* list) {
    if (list->count == 0) {
        EXPECT_EQ(list->refs, nullptr) << "an empty list keeps no arrays";
        return;
    }
    const CTriangle* first = static_cast<const CTriangle*>(list->refs[0].object);
    for (uint32_t i = 0; i < list->count; ++i) {
        EXPECT_EQ(list->refs[i].type, OBJ_TRIANGLE) << "entry " << i;
        EXPECT_EQ(list->refs[i].object, first + i) << "entry " << i;
        const CTriangle* t = first + i;
        EXPECT_EQ(t->color[0], 1.0f);
        EXPECT_EQ(t->color[1], 1.0f);
        EXPECT_EQ(t->color[2], 1.0f);
    }
}

std::string nineNumbers(int start) {
    std::string s;
    for (int k = 0; k < 9; ++k) s += std::to_string(start + k) + " ";
    return s;
}

// ---------------------------------------------------------------------------
// Contents and what they load as, placed as read (no transform).

struct CFileCase {
    const char* name;
    std::string content;
    std::vector<float> expected;  // all coordinates, 9 per triangle
};

std::vector<float> countingFrom(int start, int triangles) {
    std::vector<float> v;
    for (int k = 0; k < 9 * triangles; ++k) v.push_back(static_cast<float>(start + k));
    return v;
}

// The numbers 1 ... 9 once per triangle.
std::vector<float> oneToNineTimes(int triangles) {
    std::vector<float> v;
    for (int k = 0; k < triangles; ++k) {
        for (int j = 1; j <= 9; ++j) v.push_back(static_cast<float>(j));
    }
    return v;
}

const float INF = INFINITY;

std::vector<CFileCase> fileCases() {
    std::string perLine;
    for (int k = 1; k <= 18; ++k) perLine += std::to_string(k) + "\n";
    std::string longNumber = "1" + std::string(100000, '0');  // 1e100000: beyond float
    std::string longLine(200000, ' ');
    return {
        {"Empty", "", {}},
        {"OnlyWhitespace", " \n\t\r\n  \v\f ", {}},
        {"TwoTrianglesOnOneLine", nineNumbers(1) + nineNumbers(10), countingFrom(1, 2)},
        {"TwoTrianglesOnePerLine", perLine, countingFrom(1, 2)},
        {"TriangleSpanningLines", "1 2 3\n4 5\n6 7 8\n\n9", countingFrom(1, 1)},
        {"TrailingGroupIgnored", nineNumbers(1) + nineNumbers(10) + "19 20", countingFrom(1, 2)},
        {"EightNumbersOnly", "1 2 3 4 5 6 7 8", {}},
        {"NumberFormsOfPercentF", "+1 -2 .5 5. 1e2 -1.5E-1 0x1p3 0X.8P1 007",
         {1, -2, 0.5f, 5, 100, -0.15f, 8, 1, 7}},
        {"NanAndInfinityLoadAsSuch", "nan -inf INF infinity NaN 0 1 2 3",
         {NAN, -INF, INF, INF, NAN, 0, 1, 2, 3}},
        {"NanWithParenthesesEndsAtTheParenthesis", "NAN(12) 2 3 4 5 6 7 8 9", {}},
        {"OverflowingNumberIsInfinite", longNumber + " 2 3 4 5 6 7 8 9", {INF, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"VeryLongLineOfWhitespace", longLine + nineNumbers(1) + longLine, countingFrom(1, 1)},
        // Text that is not a number ends both passes in front of it.
        {"TextAfterFirstTriangleEndsTheFile", nineNumbers(1) + "vertex " + nineNumbers(10),
         countingFrom(1, 1)},
        {"TextInsideAGroupDropsThatGroup", nineNumbers(1) + "1 2 x 4 5 6 7 8 9 " + nineNumbers(10),
         countingFrom(1, 1)},
        {"TextFirst", "# a comment\n" + nineNumbers(1), {}},
        {"CommaSeparated", "1,2,3,4,5,6,7,8,9", {}},
        {"BinaryGarbage", std::string("\x00\x01\xff\xfe\x7f\x80", 6) + nineNumbers(1), {}},
        {"NulInsideAGroup", std::string("1 2 3 4\0 5 6 7 8 9", 18), {}},
        // A number cut by the end of the file: glibc takes the digits before a
        // bare exponent mark or point; a sign or "0x" alone is no number.
        {"NumberCutInTheExponent", nineNumbers(1) + "1 2 3 4 5 6 7 8 9e", oneToNineTimes(2)},
        {"NumberCutAfterThePoint", nineNumbers(1) + "1 2 3 4 5 6 7 8 9.", oneToNineTimes(2)},
        {"SignWithoutDigitsAtTheEnd", nineNumbers(1) + "1 2 3 4 5 6 7 8 -", countingFrom(1, 1)},
        {"HexPrefixWithoutDigitsAtTheEnd", nineNumbers(1) + "1 2 3 4 5 6 7 8 0x", countingFrom(1, 1)},
    };
}

class TriangleFileContents : public ::testing::TestWithParam<CFileCase> {};

TEST_P(TriangleFileContents, LoadsTheCompleteGroupsBeforeTheFirstShortOne) {
    const CFileCase& c = GetParam();
    CScratchFile file(c.content);
    CLoaded loaded{loadTriangleFile(file.path(), nullptr)};
    ASSERT_NE(loaded.list, nullptr);
    expectWellFormed(loaded.list);
    const std::vector<float> got = coordinatesOf(loaded.list);
    ASSERT_EQ(got.size(), c.expected.size()) << "triangles loaded: " << loaded.list->count;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(sameValue(got[k], c.expected[k]))
            << "coordinate " << k << ": got " << got[k] << ", want " << c.expected[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, TriangleFileContents, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<CFileCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The same values and the same stop as reading the file with fscanf, group by
// group, which is how the loader is defined.

// The numbers of complete groups before the first group that fscanf cannot
// convert whole, and the numbers of that group it did convert.
std::vector<float> fscanfNumbers(const char* path, uint64_t* numbersRead) {
    std::vector<float> out;
    *numbersRead = 0;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return out;
    float v[9];
    for (;;) {
        const int n = std::fscanf(file, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                  &v[6], &v[7], &v[8]);
        if (n > 0) *numbersRead += static_cast<uint64_t>(n);
        if (n != 9) break;
        out.insert(out.end(), v, v + 9);
    }
    std::fclose(file);
    return out;
}

// Texts whose numbers take every branch of "%f": the plain ones the fast
// parser converts and the rest that go to the C library, glued, cut, long.
std::vector<std::string> oddTexts() {
    std::vector<std::string> texts;
    for (const CFileCase& c : fileCases()) texts.push_back(c.content);
    std::string glued;
    for (int k = 0; k < 40; ++k) glued += "-" + std::to_string(k) + ".5e-1";
    texts.push_back(glued);
    texts.push_back(nineNumbers(1) + "9e 1 2 3 4 5 6 7 8 9e+ 1 2 3 4 5 6 7 8 0x1p 0x. 1e5e 2 3 4 5 6 7");
    texts.push_back("1.5abc 2 3 4 5 6 7 8 9 " + nineNumbers(1));
    texts.push_back("1 2 3 4 5 6 7 8 1." + std::string(300, '7') + "x " + nineNumbers(1));
    texts.push_back(std::string(500, '1') + " 2 3 4 5 6 7 8 -0 " + nineNumbers(2));
    texts.push_back("infinity -nan nan(1) 0x1.8p-149 1e-46 3.4028236e38 -3.4028235e38 1e-38 7.006492e-46");
    texts.push_back("0.1 0.2 0.3 1.17549435e-38 1.4e-45 16777217 9007199254740993 .3e 4");
    // Random strings over the characters that make numbers and break them.
    const char alphabet[] = "0123456789012345678901234567890123456789..eE+-xXpPinfaN \n\t ,";
    uint32_t state = 12345;
    for (int t = 0; t < 300; ++t) {
        std::string text;
        const int length = 20 + t % 200;
        for (int k = 0; k < length; ++k) {
            state = state * 1664525u + 1013904223u;
            text += alphabet[(state >> 8) % (sizeof alphabet - 1)];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(TriangleLoaderAgainstFscanf, SameValuesAndSameStopOnEveryText) {
    for (const std::string& text : oddTexts()) {
        CScratchFile file(text);
        uint64_t numbersRead = 0;
        const std::vector<float> want = fscanfNumbers(file.path(), &numbersRead);
        CTriangleFileReport report;
        CLoaded loaded{loadTriangleFileReporting(file.path(), nullptr, &report)};
        ASSERT_NE(loaded.list, nullptr);
        expectWellFormed(loaded.list);
        const std::vector<float> got = coordinatesOf(loaded.list);
        ASSERT_EQ(got.size(), want.size()) << "text: " << text;
        for (std::size_t k = 0; k < got.size(); ++k) {
            uint32_t a, b;
            std::memcpy(&a, &got[k], 4);
            std::memcpy(&b, &want[k], 4);
            ASSERT_EQ(a, b) << "coordinate " << k << " of text: " << text;
        }
        EXPECT_EQ(report.numbers % 9, numbersRead % 9) << "text: " << text;
        EXPECT_TRUE(report.error.empty());
    }
}

TEST(TriangleLoaderAgainstFscanf, GeneratedMeshTextLoadsBitForBit) {
    // Numbers as make_mesh prints them (%.9g), across many magnitudes.
    std::string text;
    uint32_t state = 7;
    for (int k = 0; k < 9 * 3000; ++k) {
        state = state * 1664525u + 1013904223u;
        float f;
        const uint32_t bits = (state & 0x807fffffu) | ((100 + (state >> 8) % 55) << 23);
        std::memcpy(&f, &bits, 4);
        char number[32];
        std::snprintf(number, sizeof number, k % 2 ? "%.9g " : "%.7g\n", static_cast<double>(f));
        text += number;
    }
    CScratchFile file(text);
    uint64_t numbersRead = 0;
    const std::vector<float> want = fscanfNumbers(file.path(), &numbersRead);
    CLoaded loaded{loadTriangleFile(file.path(), nullptr)};
    ASSERT_NE(loaded.list, nullptr);
    EXPECT_EQ(want.size(), 9u * 3000);
    EXPECT_EQ(std::memcmp(coordinatesOf(loaded.list).data(), want.data(), want.size() * 4), 0);
}

// ---------------------------------------------------------------------------
// What the report says about how the numbers ended.

struct CEndCase {
    const char* name;
    std::string content;
    uint32_t triangles;
    const char* said;  // a part of describeTriangleFileEnd's line, or "" when it says nothing
};

std::vector<CEndCase> endCases() {
    return {
        {"CompleteGroupsSayNothing", nineNumbers(1) + "\n", 1, ""},
        {"EmptySaysNothing", "", 0, ""},
        {"TextOnTheThirdLine", nineNumbers(1) + "\n" + nineNumbers(1) + "\n1 2 oops 4\n5", 2,
         "2 triangles read, then line 3 (byte 42) holds 'oops 4', which is not a number (the 2 numbers before it "
         "make no triangle)"},
        {"TextRightAfterAGroup", nineNumbers(1) + "x", 1, "1 triangle read, then line 1 (byte 18) holds 'x'"},
        {"CommaSeparated", "1,2,3", 0, "0 triangles read, then line 1 (byte 1) holds ',2,3'"},
        {"UnprintableShownAsQuestionMarks", std::string("\x01\xff") + nineNumbers(1), 0, "holds '??1 2 3 4 5 6 7 ', which"},
        {"ShortLastGroup", nineNumbers(1) + "1 2 3 4", 1, "1 triangle read, and the last 4 numbers make no triangle"},
    };
}

class TriangleFileEnds : public ::testing::TestWithParam<CEndCase> {};

TEST_P(TriangleFileEnds, SayHowManyTrianglesWereReadAndWhereTheNumbersStopped) {
    const CEndCase& c = GetParam();
    CScratchFile file(c.content);
    CTriangleFileReport report;
    CLoaded loaded{loadTriangleFileReporting(file.path(), nullptr, &report)};
    ASSERT_NE(loaded.list, nullptr);
    EXPECT_EQ(loaded.list->count, c.triangles);
    const std::string said = describeTriangleFileEnd("f.txt", loaded.list, &report);
    if (c.said[0] == '\0') {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.rfind("triangle file 'f.txt' ends early: ", 0), 0u) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, TriangleFileEnds, ::testing::ValuesIn(endCases()),
                         [](const ::testing::TestParamInfo<CEndCase>& info) { return info.param.name; });

TEST(TriangleLoaderPaths, UnreadablePathsGiveNullWithTheReason) {
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {{"/nonexistent/tessmar/none.txt", "No such file or directory"}, {"/tmp", "is a directory"}};
    for (const auto& c : cases) {
        CTriangleFileReport report;
        EXPECT_EQ(loadTriangleFileReporting(c.path, &IDENTITY, &report), nullptr);
        EXPECT_EQ(report.error, "cannot read triangle file '" + std::string(c.path) + "': " + c.reason);
    }
}

// ---------------------------------------------------------------------------
// The transform.

TEST(TriangleLoaderTransform, TranslationRowMovesEveryVertexAndTheLastColumnIsUnused) {
    CScratchFile file("1 2 3  4 5 6  7 8 9");
    CMatrix4 m = IDENTITY;
    m.m[3][0] = 10;
    m.m[3][1] = -20;
    m.m[3][2] = 0.5f;
    m.m[0][3] = 99;  // the last column: no division by w
    m.m[1][3] = -7;
    m.m[2][3] = 3;
    m.m[3][3] = 0;
    CLoaded loaded{loadTriangleFile(file.path(), &m)};
    ASSERT_NE(loaded.list, nullptr);
    const std::vector<float> want = {11, -18, 3.5f, 14, -15, 6.5f, 17, -12, 9.5f};
    EXPECT_EQ(coordinatesOf(loaded.list), want);
}

TEST(TriangleLoaderTransform, VerticesAreRowVectorsTimesTheMatrix) {
    // Distinct entries everywhere, so a transposed or column-vector product
    // gives other numbers.
    CScratchFile file("1 0 0  0 1 0  2 3 -1");
    const CMatrix4 m = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
    CLoaded loaded{loadTriangleFile(file.path(), &m)};
    ASSERT_NE(loaded.list, nullptr);
    const std::vector<float> want = {
        1 + 13, 2 + 14, 3 + 15,                                  // row 0 plus row 3
        5 + 13, 6 + 14, 7 + 15,                                  // row 1 plus row 3
        2 * 1 + 3 * 5 - 9 + 13, 2 * 2 + 3 * 6 - 10 + 14, 2 * 3 + 3 * 7 - 11 + 15};
    EXPECT_EQ(coordinatesOf(loaded.list), want);
}

TEST(TriangleLoaderTransform, IdentityGivesTheNumbersAsReadWhileTheyAreFinite) {
    CScratchFile file(nineNumbers(1) + "inf 2 3 4 5 6 7 8 9");
    CLoaded loaded{loadTriangleFile(file.path(), &IDENTITY)};
    ASSERT_NE(loaded.list, nullptr);
    ASSERT_EQ(loaded.list->count, 2u);
    const std::vector<float> got = coordinatesOf(loaded.list);
    const std::vector<float> first(got.begin(), got.begin() + 9);
    EXPECT_EQ(first, countingFrom(1, 1));
    // inf x 0 is NaN: an infinite coordinate spoils the others of its vertex.
    EXPECT_EQ(got[9], INF);
    EXPECT_TRUE(std::isnan(got[10]));
    EXPECT_TRUE(std::isnan(got[11]));
    EXPECT_EQ(got[12], 4.0f);
}

// ---------------------------------------------------------------------------
// Paths and streams.

TEST(TriangleLoaderPaths, MissingFileGivesNull) {
    EXPECT_EQ(loadTriangleFile("/nonexistent/tessmar/none.txt", &IDENTITY), nullptr);
}

TEST(TriangleLoaderPaths, DirectoryGivesNullInsteadOfReadingForever) {
    // fopen succeeds on a directory; every read then fails with EISDIR and
    // never sets end-of-file.
    EXPECT_EQ(loadTriangleFile("/tmp", &IDENTITY), nullptr);
}

TEST(TriangleLoaderPaths, SkipNonZeroGivesNullEvenForAReadableFile) {
    CScratchFile file(nineNumbers(1));
    EXPECT_EQ(loadTriangleFileUnless(file.path(), &IDENTITY, 1), nullptr);
    EXPECT_EQ(loadTriangleFileUnless(file.path(), &IDENTITY, -5), nullptr);
    CLoaded loaded{loadTriangleFileUnless(file.path(), &IDENTITY, 0)};
    ASSERT_NE(loaded.list, nullptr);
    EXPECT_EQ(coordinatesOf(loaded.list), countingFrom(1, 1));
}

TEST(TriangleLoaderPaths, PipeLoadsLikeAFile) {
    // A pipe cannot be rewound: a loader that read it twice found nothing the
    // second time and gave an empty list.
    char dir[] = "/tmp/tessmar_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tri";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&path] {
        std::FILE* f = std::fopen(path.c_str(), "w");  // waits for the reader
        if (f == nullptr) return;
        std::fputs((nineNumbers(1) + nineNumbers(10)).c_str(), f);
        std::fclose(f);
    });
    CLoaded loaded{loadTriangleFile(path.c_str(), &IDENTITY)};
    writer.join();
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_NE(loaded.list, nullptr);
    expectWellFormed(loaded.list);
    EXPECT_EQ(coordinatesOf(loaded.list), countingFrom(1, 2));
}

TEST(TriangleLoaderPaths, ManyTrianglesLoadInFileOrder) {
    std::string text;
    const int n = 5000;
    for (int i = 0; i < n; ++i) text += nineNumbers(9 * i) + (i % 3 == 0 ? "\n" : "\t");
    CScratchFile file(text);
    CLoaded loaded{loadTriangleFile(file.path(), &IDENTITY)};
    ASSERT_NE(loaded.list, nullptr);
    expectWellFormed(loaded.list);
    EXPECT_EQ(coordinatesOf(loaded.list), countingFrom(0, n));
}

// ---------------------------------------------------------------------------
// Release.

// Bytes the C allocator has handed out, small blocks and mapped ones alike.
// Freed small blocks may wait in the allocator's per-thread cache and still
// count as handed out, so only large arrays show up reliably here; the
// sanitizer build's leak check covers the small list record.
std::size_t bytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(TriangleLoaderRelease, GivesBackTheArraysOfALoadAndIgnoresNull) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += nineNumbers(9 * i) + "\n";
    CScratchFile file(text);
    // A first load and release, so that whatever the C library sets up once
    // (stream and locale state) is not counted against the second.
    releaseTriangleList(loadTriangleFile(file.path(), nullptr));

    const std::size_t before = bytesInUse();
    CObjectList* list = loadTriangleFile(file.path(), nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 20000u);
    const std::size_t loaded = bytesInUse();
    if (loaded <= before) {
        releaseTriangleList(list);
        GTEST_SKIP() << "this allocator does not report through mallinfo2 (a sanitizer build, whose leak check "
                        "covers this)";
    }
    EXPECT_GE(loaded - before, 20000 * (sizeof(CTriangle) + sizeof(CObjectRef)));
    releaseTriangleList(list);
    EXPECT_EQ(bytesInUse(), before) << "of the " << (loaded - before) << " bytes the load took";

    releaseTriangleList(nullptr);
    EXPECT_EQ(bytesInUse(), before);
}

}  // namespace
}  // namespace tessmar
