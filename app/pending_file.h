// Output files that appear whole or not at all: the content goes to a
// temporary file beside the target, which takes the target's name only once
// it is complete and closed. A run that fails or is killed leaves whatever
// the target held before (at worst a stray temporary ".NAME.XXXXXX"). A
// target that exists and is no regular file (a device, a pipe) is written in
// place; a symbolic link's file is replaced, the link kept.
//
// SIGTERM, SIGINT or SIGHUP while a temporary file is held removes it: the
// first pending file puts a handler on each of those signals that still has
// its default action, which removes every temporary still held, writes
// "PROGRAM: stopped by SIGNAL" and exits with 128 + the signal, the status a
// shell gives a run the signal ended. A program's own handler is left alone.
//
// The record owns the open stream and the temporary file until it is finished
// or abandoned.
#pragma once

#include <cstdio>
#include <string>

namespace tessmar {

struct CPendingFile {
    std::string target;  // the name the file takes when finished
    std::string temp;    // the temporary file beside it; empty when none is held or written in place
    std::FILE* file;     // open for writing ("wb") while held
};

// Creates the temporary file beside `target` (same folder, so the final
// rename stays on one file system), with the permissions a new file gets.
// False with the reason in *error when the folder cannot take it.
bool beginPendingFile(CPendingFile* pending, const char* target, std::string* error);

// Closes the stream and gives the file its target's name: replacing what is
// there, or with `replace` false only when the name is free (else false with
// EEXIST's text). On any failure the temporary file is removed and the target
// left as it was; false with the reason in *error.
bool finishPendingFile(CPendingFile* pending, bool replace, std::string* error);

// Closes and removes the temporary file; the target is untouched. Safe to
// call on a record already finished or abandoned.
void abandonPendingFile(CPendingFile* pending);

// True when the two paths name one file: the same device and inode after
// links are followed, or, when neither exists yet, the same name in the same
// folder. An output must not be an input or another output.
bool namesSameFile(const char* a, const char* b);

}  // namespace tessmar
