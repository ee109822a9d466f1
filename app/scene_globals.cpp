/*
 * Defines the shared scene state, null until start-up fills it in.
 */
#include "app/scene_globals.h"

namespace tessmar {

CObjectList g_scene = {nullptr, 0};
CSphere* g_spheres = nullptr;
CKdTree* g_kdTree = nullptr;
void (*g_captionHook)(const char* caption) = nullptr;

}  // namespace tessmar
