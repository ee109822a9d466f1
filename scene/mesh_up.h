// Which way is up in a model, and the turn that stands it upright: the
// programs show meshes with +y up (the turntable turns about the y axis).
//
// Some files say which axis is up: glTF is +y by definition; a Collada file's
// up_axis and a Blender file's +z (Blender's own axes) are taken from the
// format; an FBX file names its up axis in its global settings. The others
// (OBJ, PLY, STL, 3DS, ...) say nothing, and the caller chooses (--up, +y
// when not given, as most such files are made for y-up viewers).
#pragma once

#include <string>

#include "scene/mesh_surface.h"
#include "scene/records.h"

namespace tessmar {

enum class EUpAxis { Unstated, PlusX, MinusX, PlusY, MinusY, PlusZ, MinusZ };

// "+x", "-x", "+y", "-y", "+z", "-z" for the stated axes; "unstated" otherwise.
const char* upAxisName(EUpAxis up);

// The axis a name of upAxisName's (one of the six) stands for; false for
// anything else.
bool upAxisFromName(const std::string& name, EUpAxis* up);

// The rotation that turns the model's up axis into +y (identity for +y and
// for Unstated), as a row-vector matrix: a proper rotation, so normals turn
// with the same matrix and faces keep their sides.
CMatrix4 uprightMatrix(EUpAxis up);

// Turns every triangle of `list` and the normals of `surface` (may be null)
// so that `up` points along +y. Nothing is changed for +y or Unstated.
void turnMeshUpright(CObjectList* list, CMeshSurface* surface, EUpAxis up);

}  // namespace tessmar
