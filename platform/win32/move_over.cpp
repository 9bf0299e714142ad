#include "move_over.h"

#include "windows_api.h"

namespace winport {

// The C runtime's rename refuses an existing target on Windows; the ANSI call
// reads narrow paths the way fopen does.
bool MoveOver(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace winport
