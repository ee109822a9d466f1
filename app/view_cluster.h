// rtrt_view --mpi: rank 0 runs the window and shares every frame's tiles with
// the other ranks, which load the same scene, build the same tree and render
// the tiles they are given until rank 0 ends the run. Part of the rtrt_view
// program only: it is what links MPI into it.
#pragma once

#include "app/view_options.h"

namespace tessmar {

// Starts MPI and runs this rank's part; returns the program's exit status
// (0 after the user ends it at rank 0; 1 after a failure, said once).
int runViewCluster(const CViewOptions* options, int* argc, char*** argv);

}  // namespace tessmar
