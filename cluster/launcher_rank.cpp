// launcherRank: needs no MPI library, so every build has it.
#include <cstdlib>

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

}  // namespace tessmar
