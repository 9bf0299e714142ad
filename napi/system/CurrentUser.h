// The SID of the user logged on at the console, or of the process's own
// account where the process may not act for that user.
#pragma once

#include <string>

namespace DE {

// "S-1-5-21-..."; empty when any step of the lookup fails. Looked up afresh on every call.
std::wstring GetCurrentUserSidStr();

}  // namespace DE
