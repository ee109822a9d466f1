// rtrt_bench against hostile models, every run bounded: at most
// HOSTILE_MEMORY_KB of address space (ulimit -v; not under the sanitizers,
// whose shadow memory reserves terabytes of it) and HOSTILE_SECONDS of time
// (timeout), so that a memory bomb or a hang fails its case rather than
// taking the machine. Each case is a small folder of files and a command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessmar {
namespace {

namespace fs = std::filesystem;

constexpr int HOSTILE_MEMORY_KB = 1 << 20;  // 1 GiB: the cases' honest needs are a few megabytes
constexpr int HOSTILE_SECONDS = 60;         // a bound on a hang, never the measure of a result

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_BOUND_APPLIES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool MEMORY_BOUND_APPLIES = false;
#else
constexpr bool MEMORY_BOUND_APPLIES = true;
#endif
#else
constexpr bool MEMORY_BOUND_APPLIES = true;
#endif

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CBoundedRun {
    int status;          // exit status; 124 when the time ran out, -1 when a signal ended it
    std::string output;  // standard output and error together
};

// The command `args` in `folder`, bounded as the header says.
CBoundedRun runCommandBounded(const std::string& folder, const std::vector<std::string>& args) {
    std::string command = "cd " + quoted(folder) + " && ";
    if (MEMORY_BOUND_APPLIES) command += "ulimit -v " + std::to_string(HOSTILE_MEMORY_KB) + " && ";
    command += "exec timeout -k 5 " + std::to_string(HOSTILE_SECONDS);
    for (const std::string& a : args) command += " " + quoted(a);
    command += " 2>&1 </dev/null";
    CBoundedRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// rtrt_bench with `args` in `folder`, bounded.
CBoundedRun runBounded(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> command = {RTRT_BENCH_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return runCommandBounded(folder, command);
}

std::string word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string triangleBytes() {
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return std::string(reinterpret_cast<const char*>(corners), sizeof corners);
}

std::string gltfJson(const std::string& bufferUri) {
    return std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
           "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]," +
           "\"buffers\":[{" + (bufferUri.empty() ? "" : "\"uri\":\"" + bufferUri + "\",") +
           "\"byteLength\":36}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{\"bufferView\":0,"
           "\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[1,1,0]}]}";
}

// A one-triangle GLB whose JSON chunk claims `jsonLength` bytes.
std::string glbClaiming(uint32_t jsonLength) {
    std::string json = gltfJson("");
    while (json.size() % 4 != 0) json += ' ';
    const std::string body = word(jsonLength) + "JSON" + json + word(36) + std::string("BIN\0", 4) + triangleBytes();
    return "glTF" + word(2) + word(static_cast<uint32_t>(12 + body.size())) + body;
}

const char PLY_STRIPS_HEAD[] =
    "element vertex 1000000000\nproperty float x\nproperty float y\nproperty float z\n"
    "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";

struct CHostileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes; bytes "FIFO" or "->target" make those
    std::vector<std::string> args;                           // after --frames 1 --width 8 --height 8
    int status;
    const char* says;  // in the output
};

void PrintTo(const CHostileCase& c, std::ostream* os) { *os << c.name; }

class BenchHostile : public ::testing::TestWithParam<CHostileCase> {};

TEST_P(BenchHostile, EndsWithinItsBoundsAndSaysWhy) {
    const CHostileCase& c = GetParam();
    char name[] = "/tmp/tessmar_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path folder(name);
    for (const auto& f : c.files) {
        const fs::path path = folder / f.first;
        fs::create_directories(path.parent_path());
        if (f.second == "FIFO") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (f.second.rfind("->", 0) == 0) {
            fs::create_symlink(f.second.substr(2), path);
        } else {
            std::ofstream(path, std::ios::binary) << f.second;
        }
    }
    std::vector<std::string> args = {"--frames", "1", "--width", "8", "--height", "8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CBoundedRun run = runBounded(folder.string(), args);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EXPECT_NE(run.status, 124) << "still running after " << HOSTILE_SECONDS << " s: " << run.output;
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
}

const std::string TRI = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BenchHostile,
    ::testing::Values(
        // A 192-byte file took 24 GB (11.7 GB binary) before any count was checked.
        CHostileCase{"ply_strips_under_a_billion_ascii_vertices",
                     {{"t.ply", std::string("ply\nformat ascii 1.0\n") + PLY_STRIPS_HEAD + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"}},
                     {"--mesh", "t.ply"}, 1, "vertex element's 1000000000 records run past the end"},
        CHostileCase{"ply_strips_under_a_billion_binary_vertices",
                     {{"t.ply", std::string("ply\nformat binary_little_endian 1.0\n") + PLY_STRIPS_HEAD +
                                    triangleBytes() + word(3) + word(0) + word(1) + word(2)}},
                     {"--mesh", "t.ply"}, 1, "vertex element's 1000000000 records run past the end"},
        // A 4 GB JSON chunk in a 300-byte file took 4.5 GB.
        CHostileCase{"glb_json_chunk_of_4_gb", {{"bomb.glb", glbClaiming(0xfffffff0u)}}, {"--mesh", "bomb.glb"}, 1,
                     "declares 4294967280 bytes"},
        // A FIFO buffer held the program forever.
        CHostileCase{"gltf_buffer_a_fifo", {{"m/fifo.gltf", gltfJson("fifo.bin")}, {"m/fifo.bin", "FIFO"}},
                     {"--mesh", "m/fifo.gltf"}, 1, "skipped 'fifo.bin': not a regular file"},
        CHostileCase{"gltf_buffer_outside_the_folder",
                     {{"m/sub/up.gltf", gltfJson("../../../../../../../../etc/passwd")}}, {"--mesh", "./m/sub/up.gltf"}, 1,
                     "outside the model's folder"},
        CHostileCase{"obj_material_outside_the_folder",
                     {{"m/up.obj", "mtllib ../red.mtl\nusemtl red\n" + TRI + "f 1 2 3\n"}, {"red.mtl", "newmtl red\nKd 1 0 0\n"}},
                     {"--mesh", "m/up.obj"}, 0, "skipped '../red.mtl': outside the model's folder"},
        // A link to /dev/zero was read until memory ran out.
        CHostileCase{"mesh_a_link_to_dev_zero_ply", {{"z.ply", "->/dev/zero"}}, {"--mesh", "z.ply"}, 1,
                     "is not a regular file or a pipe"},
        CHostileCase{"mesh_a_link_to_dev_zero_obj", {{"z.obj", "->/dev/zero"}}, {"--mesh", "z.obj"}, 1,
                     "is not a regular file or a pipe"},
        CHostileCase{"mesh_a_link_to_dev_zero_stl", {{"z.stl", "->/dev/zero"}}, {"--mesh", "z.stl"}, 1,
                     "is not a regular file or a pipe"},
        CHostileCase{"triangles_a_link_to_dev_zero", {{"z.txt", "->/dev/zero"}}, {"--triangles", "z.txt"}, 1,
                     "is not a regular file or a pipe"},
        // An exponent of 2^31 overflowed an int in the OBJ reader (the
        // sanitizer build stops on it); it reads as 0, as tinyobjloader reads
        // every exponent past an int.
        CHostileCase{"obj_exponent_of_2_to_the_31", {{"e.obj", "v 1e2147483648 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
                     {"--mesh", "e.obj"}, 0, "result:"},
        // Silently black frames with status 0 before: nothing to see is said.
        CHostileCase{"mesh_of_corners_within_a_denormal", {{"tiny.obj", "v 0 0 0\nv 1e-45 0 0\nv 0 1e-45 0\nf 1 2 3\n"}},
                     {"--mesh", "tiny.obj"}, 1, "too close together for any scale"},
        CHostileCase{"mesh_of_infinite_corners", {{"inf.obj", "v 1e999 0 0\nv 0 1e999 0\nv 0 0 1e999\nf 1 2 3\n"}},
                     {"--mesh", "inf.obj"}, 1, "holds no triangle with finite corners"},
        CHostileCase{"triangles_of_infinite_and_nan_corners", {{"inf.txt", "inf 0 0 0 inf 0 0 0 inf\nnan 0 0 1 1 1 0 0 0\n"}},
                     {"--triangles", "inf.txt"}, 1, "holds no triangle with finite corners"},
        CHostileCase{"obj_after_a_byte_order_mark", {{"bom.obj", "\xEF\xBB\xBF" + TRI + "f 1 2 3\n"}},
                     {"--mesh", "bom.obj"}, 0, "1 triangles from bom.obj"}),
    [](const ::testing::TestParamInfo<CHostileCase>& info) { return std::string(info.param.name); });

// The value of `key=` in the result line ("" when absent).
std::string resultField(const std::string& output, const std::string& key) {
    const std::size_t line = output.rfind("result:");
    const std::size_t at = line == std::string::npos ? line : output.find(" " + key + "=", line);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 2;
    return output.substr(from, output.find_first_of(" \n", from) - from);
}

struct CThreadLimitCase {
    const char* name;
    int left;                       // threads that may live beside the main thread
    std::vector<std::string> args;  // after the scene and frame options
    const char* says;
};

// Threads that cannot start (a limit of processes) ended the run in
// std::terminate (status 134); now the counts are cut to what can start, said
// in one line, and the frame is the one-thread frame. The stand-in for the
// limit is preloaded, which the sanitizers' own preloaded runtime forbids.
TEST(BenchHostileThreads, ThreadsThatCannotStartAreCutAndSaid) {
    if (!MEMORY_BOUND_APPLIES) GTEST_SKIP() << "the thread limit is a preloaded library; the sanitizers forbid it";
    const CThreadLimitCase cases[] = {
        {"render pool of 4, none can start", 0, {"--threads", "4"}, "rendering on 1 of the 4 asked for"},
        {"render pool of 4, two can start", 2, {"--threads", "4"}, "rendering on 2 of the 4 asked for"},
        {"a pool per core, one can start", 1, {"--threads", "0"}, "rendering on 1 of the"},
        {"build on 4, two can start", 2, {"--build-threads", "4"}, "building on 2 of"},
        {"build on every core, none can start", 0, {"--build-threads", "0"}, "building on 1 of"},
    };
    char name[] = "/tmp/tessmar_threads_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;
    // A mesh without normals: the smoothing runs on oneTBB too.
    std::string obj;
    for (int i = 0; i < 40; ++i) {
        obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " + std::to_string(i) + " 0 1\n";
        obj += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
    }
    std::ofstream(folder + "/mesh.obj") << obj;
    const std::vector<std::string> scene = {"--mesh", "mesh.obj", "--strategy", "sah-full", "--width", "64",
                                            "--height", "48", "--frames", "1"};
    const CBoundedRun plain = runBounded(folder, scene);
    ASSERT_EQ(plain.status, 0) << plain.output;
    for (const CThreadLimitCase& c : cases) {
        std::vector<std::string> args = {"env", "LD_PRELOAD=" + std::string(THREAD_LIMIT_SHIM_PATH),
                                         "TESSMAR_THREADS_LEFT=" + std::to_string(c.left), RTRT_BENCH_PATH};
        args.insert(args.end(), scene.begin(), scene.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CBoundedRun run = runCommandBounded(folder, args);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("rtrt_bench: only " + std::to_string(c.left + 1) + " threads can start here"),
                  std::string::npos)
            << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
        for (const char* key : {"hits", "distance_sum", "tree_hash"}) {
            EXPECT_EQ(resultField(run.output, key), resultField(plain.output, key)) << c.name << ": " << key;
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tessmar
