// make_mesh's command line, run as a program: each bad argument is named in
// one line before the usage (status 2) and writes nothing; an upper-case
// ".OBJ" gets an OBJ mesh; a write that fails (status 1) leaves what was at
// the output name and no temporary file beside it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct CRun {
    int status;          // exit status, -1 if the program did not exit normally
    std::string output;  // standard output and standard error together
};

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CRun runMakeMesh(const std::string& folder, const std::vector<std::string>& args) {
    std::string command = "cd " + shellQuote(folder) + " && " + shellQuote(MAKE_MESH_PATH);
    for (const std::string& a : args) command += " " + shellQuote(a);
    command += " 2>&1 </dev/null";
    CRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Every case runs in a fresh folder holding "old.obj" (content "old") and the
// folder "dir.obj"; `out` is the output name the arguments use.
struct CMakeMeshCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;    // in the output
    const char* out;     // the output name to look at afterwards
    const char* leaves;  // its content afterwards: "old", "" (no such file), "OBJ" or "TRI"
};

void PrintTo(const CMakeMeshCase& c, std::ostream* os) { *os << c.name; }

class MakeMeshArgs : public ::testing::TestWithParam<CMakeMeshCase> {};

TEST_P(MakeMeshArgs, StatusMessageAndWhatIsLeftAtTheOutput) {
    const CMakeMeshCase& c = GetParam();
    char pattern[] = "/tmp/make_mesh_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        std::ofstream(folder + "/old.obj") << "old";
    }
    ASSERT_EQ(mkdir((folder + "/dir.obj").c_str(), 0755), 0);

    const CRun run = runMakeMesh(folder, c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.status == 2) {
        EXPECT_EQ(run.output.rfind("make_mesh: ", 0), 0u) << "the reason first: " << run.output;
    }
    if (c.status == 1) {
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }

    const std::string path = folder + "/" + c.out;
    const std::string content = readAll(path);
    const std::string leaves = c.leaves;
    if (leaves == "OBJ") {
        EXPECT_NE(content.find("\nf "), std::string::npos) << "not an OBJ mesh";
    } else if (leaves == "TRI") {
        EXPECT_FALSE(content.empty());
        EXPECT_EQ(content.find("f "), std::string::npos) << "not the triangle format";
    } else {
        EXPECT_EQ(content, leaves);
    }
    // Nothing beside what was there and what was asked for: no temporary left.
    for (const std::string& name : folderEntries(folder)) {
        EXPECT_TRUE(name == "old.obj" || name == "dir.obj" || name == c.out) << "left behind: " << name;
    }

    std::remove((folder + "/" + c.out).c_str());
    std::remove((folder + "/old.obj").c_str());
    rmdir((folder + "/dir.obj").c_str());
    rmdir(folder.c_str());
}

const char TRIANGLES_RANGE[] = "is not a whole number from 1 to 100000000";

INSTANTIATE_TEST_SUITE_P(
    Table, MakeMeshArgs,
    ::testing::Values(
        // -18446744073709551615 wraps to 1 in strtoul.
        CMakeMeshCase{"negative_count_that_wraps", {"sphere", "--triangles", "-18446744073709551615", "old.obj"}, 2,
                      "--triangles '-18446744073709551615' is not a whole number", "old.obj", "old"},
        CMakeMeshCase{"zero_count", {"sphere", "--triangles", "0", "old.obj"}, 2, TRIANGLES_RANGE, "old.obj", "old"},
        CMakeMeshCase{"count_past_the_limit", {"sphere", "--triangles", "100000001", "old.obj"}, 2, TRIANGLES_RANGE,
                      "old.obj", "old"},
        CMakeMeshCase{"count_with_a_tail", {"sphere", "--triangles", "100k", "old.obj"}, 2, "--triangles '100k'",
                      "old.obj", "old"},
        // Blanks and base prefixes are not decimal digits.
        CMakeMeshCase{"count_with_a_leading_blank", {"sphere", "--triangles", " 100", "old.obj"}, 2,
                      "--triangles ' 100'", "old.obj", "old"},
        CMakeMeshCase{"count_in_hex", {"sphere", "--triangles", "0x10", "old.obj"}, 2, "--triangles '0x10'",
                      "old.obj", "old"},
        CMakeMeshCase{"count_missing", {"sphere", "old.obj", "--triangles"}, 2, "--triangles: 1 required", "old.obj",
                      "old"},
        CMakeMeshCase{"unknown_option", {"sphere", "--size", "3", "old.obj"}, 2, "unknown option '--size'", "old.obj",
                      "old"},
        CMakeMeshCase{"unknown_shape", {"cube", "old.obj"}, 2, "unknown shape 'cube'", "old.obj", "old"},
        CMakeMeshCase{"extra_argument", {"sphere", "a.obj", "b.obj"}, 2, "unexpected argument 'b.obj'", "a.obj", ""},
        CMakeMeshCase{"no_output", {"sphere"}, 2, "no output file given", "old.obj", "old"},
        CMakeMeshCase{"upper_case_obj", {"sphere", "--triangles", "100", "OUT.OBJ"}, 0, "wrote", "OUT.OBJ", "OBJ"},
        CMakeMeshCase{"other_name_triangle_format", {"sphere", "--triangles", "100", "out.txt"}, 0, "wrote",
                      "out.txt", "TRI"},
        CMakeMeshCase{"replaces_the_old_file", {"torus", "--triangles", "100", "old.obj"}, 0, "wrote", "old.obj",
                      "OBJ"},
        // The finished file cannot be renamed over a folder: the run fails
        // and the folder and its name stay as they were.
        CMakeMeshCase{"output_is_a_folder", {"sphere", "--triangles", "100", "dir.obj"}, 1, "cannot write dir.obj",
                      "old.obj", "old"},
        CMakeMeshCase{"folder_missing", {"sphere", "--triangles", "100", "nowhere/out.obj"}, 1,
                      "cannot write nowhere/out.obj", "old.obj", "old"}),
    [](const ::testing::TestParamInfo<CMakeMeshCase>& info) { return std::string(info.param.name); });

}  // namespace
