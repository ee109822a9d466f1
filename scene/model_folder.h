// The rule for files a model names (textures, material libraries, buffers):
// they are read only from inside the model's own folder or its subfolders, and
// only when they are regular files. A model is often someone else's: a name
// such as "../../etc/shadow", an absolute path, or a link out of the folder
// must not make the program read elsewhere, and a FIFO or a device must not
// hold it.
//
// The check is made on the opened file itself (its resolved path and type),
// so no link can be swapped between a check and the read. Names written with
// backslashes (as Windows tools write them) are read with slashes.
#pragma once

#include <cstddef>
#include <string>

namespace tessmar {

// The folder of the model file at `modelPath` ("." when the path has no
// slash), with no trailing slash.
std::string modelFolderOf(const std::string& modelPath);

// Opens `name`, a file the model at `modelPath` refers to (relative to the
// model's folder, or absolute), for reading without blocking. Returns the
// descriptor (the caller closes it), or -1 with *why set to one short reason
// (no newline): it cannot be opened, it lies outside the model's folder, it is
// not a regular file.
int openModelFile(const std::string& modelPath, const std::string& name, std::string* why);

// Reads the whole file openModelFile opens into *out when it holds at most
// maxBytes bytes. False with *why set otherwise ("larger than ..." when too
// large).
bool readModelFile(const std::string& modelPath, const std::string& name, std::size_t maxBytes, std::string* out,
                   std::string* why);

// The one line a reader writes on standard error for a named file it skips:
// "warning: MODEL: skipped 'NAME': WHY".
void warnSkippedModelFile(const std::string& modelPath, const std::string& name, const std::string& why);

}  // namespace tessmar
