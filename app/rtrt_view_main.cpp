// Entry of rtrt_view: the options, then the program in its window.
#include <cstdio>
#include <new>
#include <string>

#include "app/view_cluster.h"
#include "app/view_loop.h"
#include "app/view_options.h"
#include "cluster/cluster.h"
#include "kd/kd_build_options.h"

int main(int argc, char** argv) {
    tessmar::CViewOptions options;
    std::string help;
    std::string error;
    switch (tessmar::parseViewOptions(argc, argv, &options, &help, &error)) {
        case tessmar::VIEW_ARGS_HELP:
            std::fputs(help.c_str(), stdout);
            return 0;
        case tessmar::VIEW_ARGS_BAD:
            // Every rank of an MPI run parses the same line: rank 0 speaks for all.
            if (tessmar::launcherRank() != 0) return tessmar::quietRankBadOptions(2);
            std::fprintf(stderr, "rtrt_view: %s\n%s", error.c_str(), help.c_str());
            return 2;
        default:
            break;
    }
    try {
        return options.mpi ? tessmar::runViewCluster(&options, &argc, &argv) : tessmar::runView(&options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rtrt_view: out of memory\n");
        return 1;
    } catch (const tessmar::CKdSizeLimit& e) {
        std::fprintf(stderr, "rtrt_view: too large: %s\n", e.what());
        return 1;
    }
}
