#pragma once

namespace krysel {

// Renames from to to, replacing to if it exists.
bool MoveOver(const char* from, const char* to);

}  // namespace krysel
