// rtrt_view's outer control: the scene named by the options, SDL start-up and
// the window, the frame loop with its once-a-second caption, the controls,
// screenshots, shutdown and the console messages.
#pragma once

#include <SDL/SDL.h>

#include "app/view_frames.h"
#include "app/view_options.h"
#include "app/view_scene.h"

namespace tessmar {

// The control action (VIEW_ACTION_*) of a key pressed with these modifiers
// (Shift turns T down the thread ladder and / into ?); VIEW_ACTION_NONE for
// keys without one.
int viewActionOfKey(SDLKey key, SDLMod mod);

// True for the actions a held key repeats (moving and turning); the others
// act once per press.
bool viewActionRepeats(int action);

// Runs the whole program with these options. Returns 0 after the user ends it
// (Escape or closing the window) with "Exited cleanly" on standard output;
// 1 after a start-up failure: a mesh file that cannot be loaded (one line on
// standard error; it is read in the open window, the caption showing how
// far, or before SDL's complaint when no window opens), or SDL or the window
// failing (rtrt's messages, on standard output). F5 reads the file and
// builds the tree again (not with a hook).
//
// With a hook, frames are rendered through it instead (rtrt_view --mpi shares
// them with other processes; the shell itself links no MPI): `start` is called
// once the tree is built and false from it ends the program with 1 (it has
// said why); each frame is rendered by renderViewStep through it; the caption
// adds "N ranks".
int runView(const CViewOptions* options, const CViewFrameHook* hook = nullptr);

}  // namespace tessmar
