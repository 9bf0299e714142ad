/*
 * Moves a file with one rename, which replaces an existing target.
 */
#include "move_over.h"

#include <cstdio>

namespace winport {

bool MoveOver(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

}  // namespace winport
