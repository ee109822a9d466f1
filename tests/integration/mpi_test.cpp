// rtrt_bench --mpi under mpirun on this one machine: the image of 2 and 3
// ranks against the one-process image, byte for byte; the start-up check
// refusing ranks with different scenes; a rank killed or stopped mid-run
// ending the whole run with a message; bad options said once. Every mpirun
// is bounded in time (the harness kills its process group past the limit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace tessmar {
namespace {

constexpr int MPI_RUN_TIMEOUT_MS = 180000;

// The environment every mpirun gets: allowed as root (CI runs as root), more
// ranks than cores, no leak report from inside the MPI library, and no
// display: hwloc's GL probe opens the X displays it finds, and one that
// another test's Xvfb closes meanwhile ends mpirun at once, silently (Xlib's
// fatal I/O error). Each run keeps Open MPI's session files in the test's own
// scratch folder: runs that share /tmp can pick the same job family and
// collide there ("File exists"). And no topology shared through a mapping at
// a fixed address: the daemons map it into the hole in the address space
// that mpirun found in its own, and a daemon whose libraries lie elsewhere
// (one in another network namespace, started through the agent) crashed
// writing it (hwloc_shmem_topology_write).
std::vector<CEnvChange> mpiEnvironment(const std::string& scratch) {
    std::vector<CEnvChange> env = sanitizerEnvironment();
    env.push_back({"DISPLAY", "", true});
    env.push_back({"HWLOC_COMPONENTS", "-gl", false});
    env.push_back({"OMPI_ALLOW_RUN_AS_ROOT", "1", false});
    env.push_back({"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", false});
    env.push_back({"OMPI_MCA_rmaps_base_oversubscribe", "1", false});
    env.push_back({"OMPI_MCA_orte_tmpdir_base", scratch, false});
    env.push_back({"OMPI_MCA_rtc_hwloc_vmhole", "none", false});
    for (CEnvChange& change : env) {
        if (change.name == "ASAN_OPTIONS") change.value += ":detect_leaks=0";
    }
    return env;
}

std::vector<std::string> mpirun(int ranks, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"mpirun", "--oversubscribe", "-np", std::to_string(ranks), TEST_RTRT_BENCH_PATH,
                                     "--mpi"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The value of `key=` on the result line of rtrt_bench's output ("" if none).
std::string resultField(const std::string& output, const std::string& key) {
    const std::size_t line = output.find("result: ");
    if (line == std::string::npos) return "";
    const std::size_t end = output.find('\n', line);
    const std::string result = output.substr(line, end - line);
    const std::size_t at = result.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 2;
    return result.substr(from, result.find(' ', from) - from);
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Three UV spheres of a few thousand triangles side by side, so that
// reflections bounce between them.
std::string threeSpheresObj() {
    std::string obj;
    int base = 1;
    const float centres[3][3] = {{-1.2f, 0.0f, 0.0f}, {1.1f, 0.3f, 0.2f}, {0.0f, -0.2f, 1.3f}};
    const int rings = 16;
    const int segments = 32;
    for (const auto& c : centres) {
        for (int i = 0; i <= rings; ++i) {
            const double theta = M_PI * i / rings;
            for (int j = 0; j < segments; ++j) {
                const double phi = 2.0 * M_PI * j / segments;
                obj += "v " + std::to_string(c[0] + std::sin(theta) * std::cos(phi)) + " " +
                       std::to_string(c[1] + std::cos(theta)) + " " +
                       std::to_string(c[2] + std::sin(theta) * std::sin(phi)) + "\n";
            }
        }
        for (int i = 0; i < rings; ++i) {
            for (int j = 0; j < segments; ++j) {
                const int a = base + i * segments + j;
                const int b = base + i * segments + (j + 1) % segments;
                const int d = a + segments;
                const int e = b + segments;
                obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(e) + "\n";
                obj += "f " + std::to_string(a) + " " + std::to_string(e) + " " + std::to_string(d) + "\n";
            }
        }
        base += (rings + 1) * segments;
    }
    return obj;
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(pid);
        }
    }
    closedir(proc);
    return children;
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0; }

class MpiBenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = makeScratchDir();
        ASSERT_FALSE(scratch_.empty());
        ASSERT_TRUE(writeFile(scratch_ + "/spheres.obj", threeSpheresObj()));
    }
    void TearDown() override {
        killChild(&run_);
        removeScratchDir(scratch_);
    }

    // Runs a command to its end; its exit code.
    int run(const std::vector<std::string>& argv, const std::string& stem) {
        return runCommand(argv, mpiEnvironment(scratch_), scratch_ + "/" + stem, MPI_RUN_TIMEOUT_MS);
    }
    std::string out(const std::string& stem) { return readFile(scratch_ + "/" + stem + ".out"); }
    std::string err(const std::string& stem) { return readFile(scratch_ + "/" + stem + ".err"); }

    std::string scratch_;
    CChildProcess run_{};
};

struct CSplitCase {
    const char* name;
    std::vector<std::string> args;  // "%d" stands for the scratch folder
};

void PrintTo(const CSplitCase& c, std::ostream* out) { *out << c.name; }

class MpiImageTest : public MpiBenchTest, public ::testing::WithParamInterface<CSplitCase> {};

// Every split of the frame over ranks and threads writes the one-process
// image, and the same checksums.
TEST_P(MpiImageTest, ImageEqualsOneProcess) {
    std::vector<std::string> args = {"--frames", "2", "--image", ""};
    for (std::string arg : GetParam().args) {
        if (arg.rfind("%d", 0) == 0) arg = scratch_ + arg.substr(2);
        args.push_back(arg);
    }
    std::vector<std::string> single = {TEST_RTRT_BENCH_PATH};
    single.insert(single.end(), args.begin(), args.end());
    single[4] = scratch_ + "/one.png";
    ASSERT_EQ(run(single, "one"), 0) << err("one");
    const std::string png = readFile(scratch_ + "/one.png");
    ASSERT_FALSE(png.empty());

    struct CSplit {
        int ranks;
        const char* threads;
    };
    for (const CSplit split : {CSplit{2, "1"}, CSplit{3, "1"}, CSplit{3, "2"}}) {
        const std::string stem = "mpi" + std::to_string(split.ranks) + "x" + split.threads;
        std::vector<std::string> shared = args;
        shared[3] = scratch_ + "/" + stem + ".png";
        shared.insert(shared.end(), {"--threads", split.threads});
        ASSERT_EQ(run(mpirun(split.ranks, shared), stem), 0) << err(stem) << out(stem);
        EXPECT_EQ(readFile(scratch_ + "/" + stem + ".png"), png) << stem << ": the image differs";
        EXPECT_EQ(resultField(out(stem), "ranks"), std::to_string(split.ranks)) << out(stem);
        EXPECT_EQ(resultField(out(stem), "hits"), resultField(out("one"), "hits"));
        EXPECT_EQ(resultField(out(stem), "distance_sum"), resultField(out("one"), "distance_sum"));
        EXPECT_EQ(countOf(out(stem), "result: "), 1) << "only rank 0 prints: " << out(stem);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MpiImageTest,
    ::testing::Values(
        // A size no whole number of tiles covers: the last column and row of tiles are cut short.
        CSplitCase{"CloudReflect3", {"--spheres", "30000", "--width", "200", "--height", "130", "--reflect", "3"}},
        CSplitCase{"MeshSahFullReflect3",
                   {"--obj", "%d/spheres.obj", "--strategy", "sah-full", "--width", "160", "--height", "120",
                    "--start-ms", "5000", "--reflect", "3"}}),
    [](const ::testing::TestParamInfo<CSplitCase>& info) { return std::string(info.param.name); });

// Ranks that load different scenes build different trees: one line names
// them, and no frame is rendered.
TEST_F(MpiBenchTest, DifferentScenesAreRefused) {
    const std::vector<std::string> argv = {"mpirun", "--oversubscribe", "-np", "2", TEST_RTRT_BENCH_PATH, "--mpi",
                                           "--spheres", "3000", "--frames", "1", ":", "-np", "1",
                                           TEST_RTRT_BENCH_PATH, "--mpi", "--spheres", "4000", "--frames", "1"};
    EXPECT_NE(run(argv, "differ"), 0);
    EXPECT_EQ(countOf(err("differ"), "rank 2 built a different kd tree"), 1) << err("differ");
    EXPECT_EQ(countOf(out("differ"), "render:"), 0) << out("differ");
}

// Ranks whose copies of a model differ only in their materials (another .mtl
// on one host) build the same tree but would mix red and green tiles: one
// line names the rank, and no frame is rendered. The same for the sphere
// cloud would pass (every rank's surface alike), as the image test shows.
TEST_F(MpiBenchTest, DifferentMaterialsAreRefused) {
    const std::string obj = "mtllib paint.mtl\nusemtl paint\nv -1 -1 0\nv 1 -1 0\nv 0 1 0\nf 1 2 3\n";
    for (const char* folder : {"/red", "/green"}) {
        ASSERT_EQ(mkdir((scratch_ + folder).c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(scratch_ + folder + "/model.obj", obj));
    }
    ASSERT_TRUE(writeFile(scratch_ + "/red/paint.mtl", "newmtl paint\nKd 1 0 0\n"));
    ASSERT_TRUE(writeFile(scratch_ + "/green/paint.mtl", "newmtl paint\nKd 0 1 0\n"));
    const std::vector<std::string> argv = {"mpirun", "--oversubscribe", "-np", "2", TEST_RTRT_BENCH_PATH, "--mpi",
                                           "--mesh", scratch_ + "/red/model.obj", "--frames", "1", ":", "-np", "1",
                                           TEST_RTRT_BENCH_PATH, "--mpi", "--mesh", scratch_ + "/green/model.obj",
                                           "--frames", "1"};
    EXPECT_NE(run(argv, "paint"), 0);
    EXPECT_EQ(countOf(err("paint"), "rank 2 loaded the scene with other colours, normals or textures"), 1)
        << err("paint") << out("paint");
    EXPECT_EQ(countOf(out("paint"), "render:"), 0) << out("paint");
}

// Bad options: every rank refuses them, rank 0 alone says so.
TEST_F(MpiBenchTest, BadOptionsAreSaidOnce) {
    EXPECT_EQ(run(mpirun(3, {"--frames", "x"}), "bad"), 2);
    EXPECT_EQ(countOf(err("bad"), "--frames expects a whole number"), 1) << err("bad");
    EXPECT_EQ(run(mpirun(3, {"--brute-force"}), "brute"), 2);
    EXPECT_EQ(countOf(err("brute"), "cannot be used with --brute-force"), 1) << err("brute");
}

// A rank killed, or stopped, while frames are rendered ends the run on every
// rank within seconds, with a non-zero status and no process left behind.
TEST_F(MpiBenchTest, LostRankEndsTheRun) {
    for (const int signal : {SIGKILL, SIGSTOP}) {
        const std::string stem = std::string("lost") + std::to_string(signal);
        ASSERT_TRUE(startChild(&run_, mpirun(3, {"--spheres", "20000", "--frames", "100000", "--width", "64",
                                                 "--height", "48"}),
                               scratch_, mpiEnvironment(scratch_), scratch_ + "/" + stem));
        // Frames are under way once the build line is out (and the check has passed).
        const auto started = std::chrono::steady_clock::now();
        std::vector<pid_t> ranks;
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
            if (out(stem).find("build:") != std::string::npos && ranks.size() == 3) break;
            ranks = childrenOf(run_.pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(ranks.size(), 3u) << out(stem) << err(stem);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(childRunning(&run_)) << err(stem);
        const pid_t victim = ranks.back();
        ASSERT_EQ(kill(victim, signal), 0);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitChild(&run_, 30000)) << "the run went on after a rank was lost";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_LT(seconds, 15.0);
        EXPECT_NE(exitCode(&run_), 0) << describeEnd(&run_);
        if (signal == SIGSTOP) {
            EXPECT_NE(err(stem).find("has not answered"), std::string::npos) << err(stem);
        }
        for (const pid_t pid : ranks) {
            for (int i = 0; i < 100 && processExists(pid); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_FALSE(processExists(pid)) << "rank process " << pid << " was left behind";
        }
    }
}

// ---- Across machines: three network namespaces ----

// Three ranks in three network namespaces this test makes: veth pairs on a
// bridge in a fourth namespace, addresses of a private range that exist only
// there, the namespaces named by those addresses so that Open MPI's launcher
// can reach each "host" through `ip netns exec` (scratch/agent.sh), and Open
// MPI held to its TCP transport on them. Needs root, iproute2 and nftables
// (scripts/install-deps.sh); skipped with a message where namespaces cannot be
// made. The launcher's daemons are told to notice a dead link within about
// 9 s (TCP keepalives), after the ranks' own 5 s silence deadline.
class MpiNamespacesTest : public MpiBenchTest {
protected:
    void SetUp() override {
        MpiBenchTest::SetUp();
        if (HasFatalFailure()) return;
        net_ = "10.231." + std::to_string(20 + getpid() % 200);
        bridge_ = "tessmar-br-" + std::to_string(getpid());
        std::string up = "set -e\nip netns add " + bridge_ + "\nip -n " + bridge_ + " link add br0 type bridge\n" +
                         "ip -n " + bridge_ + " link set br0 up\n";
        std::string down;
        for (int i = 1; i <= 3; ++i) {
            const std::string ns = host(i);
            const std::string veth = "v" + std::to_string(getpid()) + "x" + std::to_string(i);
            up += "ip netns add " + ns + "\nip -n " + ns + " link set lo up\n" + "ip link add " + veth + " netns " +
                  bridge_ + " type veth peer name eth0 netns " + ns + "\n" + "ip -n " + bridge_ + " link set " + veth +
                  " master br0\nip -n " + bridge_ + " link set " + veth + " up\n" + "ip -n " + ns + " addr add " + ns +
                  "/24 dev eth0\nip -n " + ns + " link set eth0 up\n";
            down += "for p in $(ip netns pids " + ns + " 2>/dev/null); do kill -9 $p; done\nip netns del " + ns +
                    " 2>/dev/null\n";
        }
        down += "ip netns del " + bridge_ + " 2>/dev/null\ntrue\n";
        ASSERT_TRUE(writeFile(scratch_ + "/down.sh", down));
        ASSERT_TRUE(writeFile(scratch_ + "/up.sh", up));
        ASSERT_TRUE(writeFile(scratch_ + "/agent.sh",
                              "#!/bin/sh\n# Open MPI's launch agent: the host is a namespace, the command a shell line.\n"
                              "host=$1\nshift\nexec ip netns exec \"$host\" /bin/sh -c \"$*\"\n"));
        ASSERT_EQ(chmod((scratch_ + "/agent.sh").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(scratch_ + "/hosts", host(1) + " slots=1\n" + host(2) + " slots=1\n" + host(3) + " slots=1\n"));
        ASSERT_TRUE(writeFile(scratch_ + "/cut.nft", "table inet cut {\n"
                                                     "  chain in { type filter hook input priority 0; policy drop; }\n"
                                                     "  chain out { type filter hook output priority 0; policy drop; }\n"
                                                     "}\n"));
        made_ = runCommand({"sh", scratch_ + "/up.sh"}, {}, scratch_ + "/up", 30000) == 0;
        if (!made_) {
            runCommand({"sh", scratch_ + "/down.sh"}, {}, scratch_ + "/down", 30000);
            GTEST_SKIP() << "network namespaces cannot be made here (root and iproute2 are needed): "
                         << readFile(scratch_ + "/up.err");
        }
    }
    void TearDown() override {
        killChild(&run_);
        if (made_) runCommand({"sh", scratch_ + "/down.sh"}, {}, scratch_ + "/down", 30000);
        MpiBenchTest::TearDown();
    }

    std::string host(int i) const { return net_ + "." + std::to_string(i); }

    // mpirun started in the first namespace, one rank in each, over TCP only.
    std::vector<std::string> mpirunAcross(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"ip", "netns", "exec", host(1), "mpirun", "--hostfile", scratch_ + "/hosts",
                                         "-np", "3", "--map-by", "node", "--mca", "plm_rsh_agent",
                                         scratch_ + "/agent.sh", "--mca", "routed", "direct", "--mca",
                                         "oob_tcp_if_include", net_ + ".0/24", "--mca", "btl_tcp_if_include",
                                         net_ + ".0/24", "--mca", "btl", "self,tcp", "--mca", "pml", "ob1", "--mca",
                                         "oob_tcp_keepalive_time", "6", "--mca", "oob_tcp_keepalive_intvl", "1",
                                         "--mca", "oob_tcp_keepalive_probes", "3", TEST_RTRT_BENCH_PATH, "--mpi"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The rtrt_bench processes still in the rank namespaces, "" when none.
    std::string ranksInNamespaces() {
        std::string left;
        for (int i = 1; i <= 3; ++i) {
            runCommand({"ip", "netns", "pids", host(i)}, {}, scratch_ + "/pids", 30000);
            std::istringstream pids(readFile(scratch_ + "/pids.out"));
            for (std::string pid; pids >> pid;) {
                const std::string comm = readFile("/proc/" + pid + "/comm");
                if (comm.rfind("rtrt_bench", 0) == 0) left += host(i) + ": " + pid + " ";
            }
        }
        return left;
    }

    // The processes still in the rank namespaces, "" when none.
    std::string leftInNamespaces() {
        std::string left;
        for (int i = 1; i <= 3; ++i) {
            runCommand({"ip", "netns", "pids", host(i)}, {}, scratch_ + "/pids", 30000);
            const std::string pids = readFile(scratch_ + "/pids.out");
            if (!pids.empty()) left += host(i) + ": " + pids;
        }
        return left;
    }

    std::string net_;
    std::string bridge_;
    bool made_ = false;
};

// The value of `key=` on the result line.
std::string resultValue(const std::string& out, const std::string& key) {
    const std::size_t line = out.rfind("result: ");
    const std::size_t at = line == std::string::npos ? line : out.find(" " + key + "=", line);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 2;
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

TEST_F(MpiNamespacesTest, FramesAcrossNamespacesEqualOneProcess) {
    const std::vector<std::string> scene = {"--spheres", "30000", "--width", "200", "--height", "130",
                                            "--reflect", "2", "--frames", "2"};
    std::vector<std::string> single = {TEST_RTRT_BENCH_PATH};
    single.insert(single.end(), scene.begin(), scene.end());
    single.insert(single.end(), {"--image", scratch_ + "/one.png"});
    ASSERT_EQ(run(single, "one"), 0) << err("one");
    std::vector<std::string> shared = scene;
    shared.insert(shared.end(), {"--image", scratch_ + "/three.png"});
    ASSERT_EQ(run(mpirunAcross(shared), "three"), 0) << err("three") << out("three");
    EXPECT_EQ(resultValue(out("three"), "ranks"), "3") << out("three");
    EXPECT_TRUE(readFile(scratch_ + "/three.png") == readFile(scratch_ + "/one.png")) << "the PNG files differ";
    for (const char* key : {"hits", "distance_sum", "tree_hash"}) {
        EXPECT_EQ(resultValue(out("three"), key), resultValue(out("one"), key)) << key;
    }
    EXPECT_EQ(leftInNamespaces(), "");
}

// The link of rank 2's namespace cut mid-run (nftables dropping every packet
// there): rank 0 names it in one line after its silence deadline and every
// rank's process ends. Open MPI's launcher itself may then wait for ever on
// the daemon it cannot reach (its abort waits for every daemon's word): the
// test ends what is left of the launcher itself, and says so.
TEST_F(MpiNamespacesTest, ARankWhoseLinkIsCutEndsTheRunNamingIt) {
    ASSERT_TRUE(startChild(&run_, mpirunAcross({"--spheres", "20000", "--frames", "1000000", "--width", "64",
                                                "--height", "48"}),
                           scratch_, mpiEnvironment(scratch_), scratch_ + "/cut"));
    const auto started = std::chrono::steady_clock::now();
    while (out("cut").find("build:") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << err("cut");
        ASSERT_TRUE(childRunning(&run_)) << err("cut") << out("cut");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(childRunning(&run_)) << err("cut");
    ASSERT_EQ(runCommand({"ip", "netns", "exec", host(3), "nft", "-f", scratch_ + "/cut.nft"}, {}, scratch_ + "/nft",
                         30000),
              0)
        << "nftables is needed (scripts/install-deps.sh): " << readFile(scratch_ + "/nft.err");
    // Bounds on a hang only: the line comes after 5 s of silence.
    const auto cut = std::chrono::steady_clock::now();
    while (countOf(err("cut"), "rank 2 has not answered for ") == 0 &&
           std::chrono::steady_clock::now() - cut < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(countOf(err("cut"), "rank 2 has not answered for "), 1) << err("cut");
    std::string ranks = ranksInNamespaces();
    while (!ranks.empty() && std::chrono::steady_clock::now() - cut < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ranks = ranksInNamespaces();
    }
    EXPECT_EQ(ranks, "") << "rank processes left running a minute after the cut";
    if (!waitChild(&run_, 1000)) {
        std::printf("note: mpirun still waits for the daemon it cannot reach; the test ends it\n");
        killChild(&run_);
    } else {
        EXPECT_NE(exitCode(&run_), 0) << describeEnd(&run_);
    }
}

}  // namespace
}  // namespace tessmar
