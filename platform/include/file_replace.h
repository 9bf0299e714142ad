// Replacing a file only once its new content is complete: the new content is
// written to a private file beside the target and then renamed over it. The
// file operations involved differ between the platforms' C runtimes.
#pragma once

#include <cstdio>
#include <string>

namespace winport {

// Creates the file `name` in the folder of `target` (exclusively, readable
// and writable by its owner only) and opens it for writing in binary mode;
// *path gets its path. nullptr when the file exists or cannot be made.
std::FILE* CreateFileBeside(const char* target, const char* name, std::string* path);

// Gives `file`, one made by CreateFileBeside, the access rights `target` has
// when it exists, else those of a new file.
bool TakeAccessOf(std::FILE* file, const char* target);

// Renames `from` to `to`, replacing `to` when it exists; narrow paths are read
// as the C runtime's fopen reads them.
bool MoveOver(const char* from, const char* to);

}  // namespace winport
