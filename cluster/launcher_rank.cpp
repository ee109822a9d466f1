// launcherRank: needs no MPI library, so every build has it.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cluster/cluster.h"

namespace tessmar {

int launcherRank() {
    // Open MPI's name first; PMIx and PMI launchers set the others.
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::atoi(value);
    }
    return 0;
}

int quietRankBadOptions(int status) {
    std::this_thread::sleep_for(std::chrono::milliseconds(CLUSTER_QUIET_RANK_WAIT_MS));
    return status;
}

}  // namespace tessmar
