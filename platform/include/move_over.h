// Renaming a file over another, the one file operation whose semantics differ
// between the platforms' C runtimes.
#pragma once

namespace winport {

// Renames `from` to `to`, replacing `to` when it exists; narrow paths are read
// as the C runtime's fopen reads them.
bool MoveOver(const char* from, const char* to);

}  // namespace winport
