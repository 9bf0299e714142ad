// The SID of a user of this machine, shared by the identity calls and the
// registry (whose HKEY_CURRENT_USER is HKEY_USERS\<SID>).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace winport::detail {

struct UserSid {
    uint32_t machine[3];
    uint32_t rid;
};

UserSid SidOfUser(uid_t uid);
// S-1-5-21-a-b-c-rid of the process's effective user.
std::u16string CurrentUserSidText();
// The process user's home folder: $HOME, else the user database's entry, else
// /tmp/winport-<uid>.
std::string HomeFolder();

}  // namespace winport::detail
