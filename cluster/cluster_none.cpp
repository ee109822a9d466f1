// The cluster entries of a build made without MPI: --mpi is refused at start.
#include <cstdio>

#include "cluster/cluster.h"

namespace tessmar {

bool startCluster(int*, char***, const char* program, CCluster*) {
    std::fprintf(stderr, "%s: --mpi: this build has no MPI (install libopenmpi-dev and build again)\n", program);
    return false;
}

bool checkClusterScene(CCluster*, bool, uint64_t, uint64_t, uint32_t, uint32_t) { return false; }

void keepClusterAlive(CCluster*) {}

bool renderClusterFrame(CCluster*, CRenderPool*, int, ETracer, const CObjectList*, CFrameBuffer*, const CMatrix4*, int) {
    return false;
}

void finishCluster(CCluster*, int) {}

}  // namespace tessmar
