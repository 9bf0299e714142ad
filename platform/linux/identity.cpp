/*
 * Answers Windows account questions from the Linux user database and the host name. SidOfUser
 * builds a SID from three machine numbers and the uid; both LookupAccountNameW, which writes it as
 * bytes, and CurrentUserSidText, which writes it as text, take it from there, so the two forms
 * agree. Names are handled as UTF-8 inside and become wide text on the way out. No user tokens
 * exist here, so the calls that need one fail with a last error.
 */
#include "identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "text.h"
#include "windows_api.h"

namespace winport::detail {
namespace {

constexpr uint32_t kRidBase = 1000;  // ordinary accounts start here on Windows
constexpr BYTE kSubAuthorities = 5;
// A header of 8 bytes (revision, count, six authority bytes) and 4 bytes per sub-authority: 8 + 4
// * 5 = 28.
constexpr DWORD kSidBytes = 8 + 4 * kSubAuthorities;

// The three machine numbers: the first 12 bytes of the machine id, else a
// hash of the host name, so a machine keeps its SIDs across boots.
void MachineNumbers(uint32_t out[3])
{
    std::string id;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        // The three numbers take 8 hex digits each, so an id under 24 characters is dropped and
        // the next path tried.
        if (in >> id && id.size() >= 24) break;
        id.clear();
    }
    if (!id.empty()) {
        for (int part = 0; part < 3; ++part) {
            // An id that starts with "0000000a0000000b" gives 10 and 11 as its first two numbers.
            out[part] = static_cast<uint32_t>(std::strtoul(id.substr(part * 8, 8).c_str(), nullptr, 16));
        }
        return;
    }
    char host[256] = {};
    // The last byte is held back and stays zero, so a name cut to fit still ends in a NUL.
    gethostname(host, sizeof host - 1);
    uint32_t hash = 2166136261u;
    for (int part = 0; part < 3; ++part) {
        for (const char* p = host; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
        // The hash runs on from one part to the next with the part number mixed in, so a single
        // name yields all three numbers. Changing this would change the SIDs of machines without a
        // usable id.
        hash = (hash ^ static_cast<uint32_t>(part)) * 16777619u;
        out[part] = hash;
    }
}

// The computer name as Windows shows it: the host name up to its first dot, in capitals.
std::string HostName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    std::string name(host);
    // "web1.example" becomes "web1"; without a dot, find gives npos and substr keeps the whole
    // name.
    name = name.substr(0, name.find('.'));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool UserName(uid_t uid, std::string& name)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid is not an error for getpwuid_r: it returns 0 and leaves found null, so both
    // are tested. The name points into buffer and is copied out before that goes away.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    name = found->pw_name;
    return true;
}

bool UserId(const std::string& name, uid_t& uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    uid = found->pw_uid;
    return true;
}

std::u16string Units(const std::string& utf8)
{
    std::u16string units;
    Utf8ToUtf16(utf8, Invalid::kReplace, units);
    return units;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // Comparing lengths first keeps the loop inside both views.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string ToUtf8(LPCWSTR text)
{
    std::string out;
    Utf16ToUtf8(ToUnits(text), Invalid::kReplace, out);
    return out;
}

// Copies text and its NUL into a buffer of *size units; *size becomes the
// length on success, the length with the NUL when the buffer is short.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size)
{
    // For a text of 6 units needed is 7: a buffer of 6 fails and *size becomes 7, a buffer of 7
    // succeeds and *size becomes 6. Callers rely on this change of meaning between failure and
    // success.
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
    buffer[text.size()] = 0;
    *size = static_cast<DWORD>(text.size());
    return true;
}

}  // namespace

UserSid SidOfUser(uid_t uid)
{
    // Worked out on the first call and kept for the life of the process; C++ makes the
    // initialisation of a local static thread-safe.
    static const auto machine = [] {
        std::vector<uint32_t> numbers(3);
        MachineNumbers(numbers.data());
        return numbers;
    }();
    // uid 0 gives the rid 1000 and uid 1000 gives 2000, so no rid falls into the range below the
    // base.
    return UserSid{{machine[0], machine[1], machine[2]}, kRidBase + static_cast<uint32_t>(uid)};
}

std::u16string CurrentUserSidText()
{
    const UserSid sid = SidOfUser(geteuid());
    // The fixed prefix and the order of the parts must match the bytes LookupAccountNameW writes,
    // or one user would have two SIDs.
    std::string text = "S-1-5-21";
    for (uint32_t part : sid.machine) text += "-" + std::to_string(part);
    text += "-" + std::to_string(sid.rid);
    return Units(text);
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // pw_dir points into the local buffer; returning it builds a std::string before the buffer is
    // gone.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp/winport-" + std::to_string(getuid());
}

}  // namespace winport::detail

using namespace winport::detail;

DWORD WTSGetActiveConsoleSessionId(void)
{
    return 1;  // the first interactive session, as on Windows since Vista
}

// Fails on every call and leaves *token unwritten, so callers need a way to go on without a token.
BOOL WTSQueryUserToken(ULONG, PHANDLE token)
{
    SetLastError(token == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

BOOL ImpersonateLoggedOnUser(HANDLE)
{
    // No call of this layer hands out a user token.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL RevertToSelf(void)
{
    // ImpersonateLoggedOnUser never succeeds, so there is nothing to undo.
    return TRUE;
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR name, PULONG size)
{
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user;
    if (format != NameSamCompatible || !UserName(geteuid(), user)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // When the buffer is null or short, CopyOut has put the needed length with its NUL into *size,
    // so the caller can allocate and call again.
    if (!CopyOut(Units(HostName() + "\\" + user), name, size)) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use)
{
    if (accountName == nullptr || sidSize == nullptr || domainSize == nullptr || use == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (systemName != nullptr && systemName[0] != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::string host = HostName();
    std::string account = ToUtf8(accountName);
    if (const size_t slash = account.find('\\'); slash != std::string::npos) {
        // On the host PC, "pc\ann" is looked up as "ann", while any other prefix finds no account.
        // A name without a backslash is looked up as it is.
        if (!SameIgnoringAsciiCase(std::string_view(account).substr(0, slash), host)) {
            SetLastError(ERROR_NONE_MAPPED);
            return FALSE;
        }
        account.erase(0, slash + 1);
    }
    uid_t uid = 0;
    if (account.empty() || !UserId(account, uid)) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const std::u16string domainName = Units(host);
    const bool sidFits = sid != nullptr && *sidSize >= kSidBytes;
    // Strictly greater, to leave room for the NUL: the domain "PC" needs a size of at least 3.
    const bool domainFits = domain != nullptr && *domainSize > domainName.size();
    // Both sizes are reported even if just one buffer is short, so a single call with sizes of 0
    // tells the caller everything to allocate. Nothing is written to either buffer in this case.
    if (!sidFits || !domainFits) {
        *sidSize = kSidBytes;
        *domainSize = static_cast<DWORD>(domainName.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const UserSid user = SidOfUser(uid);
    auto* bytes = static_cast<BYTE*>(sid);
    const uint32_t parts[kSubAuthorities] = {21, user.machine[0], user.machine[1], user.machine[2], user.rid};
    bytes[0] = 1;  // revision
    bytes[1] = kSubAuthorities;
    std::memcpy(bytes + 2, "\0\0\0\0\0\5", 6);  // SECURITY_NT_AUTHORITY, big-endian
    std::memcpy(bytes + 8, parts, sizeof parts);  // sub-authorities are little-endian
    // Cannot fail after the check above; it also sets *domainSize to the length without the NUL.
    CopyOut(domainName, domain, domainSize);
    *sidSize = kSidBytes;
    *use = SidTypeUser;
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text)
{
    const auto* bytes = static_cast<const BYTE*>(sid);
    if (text == nullptr || bytes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A limit of 15 sub-authorities keeps the loop below within 8 + 4 * 15 = 68 bytes. The caller
    // must pass as many bytes as the SID's own count calls for.
    if (bytes[0] != 1 || bytes[1] > 15) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    uint64_t authority = 0;
    // Most significant byte first: 0 0 0 0 0 5 gives 5.
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
    std::string out = "S-1-";
    // An authority that does not fit 32 bits is written as 12 hex digits, the text form Windows
    // uses; smaller ones are decimal.
    if (authority >> 32) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
        out += hex;
    } else {
        out += std::to_string(authority);
    }
    for (BYTE i = 0; i < bytes[1]; ++i) {
        uint32_t part;
        // Copied rather than read through a uint32_t pointer, since the caller's bytes need not be
        // aligned.
        std::memcpy(&part, bytes + 8 + 4 * i, 4);
        out += "-" + std::to_string(part);
    }
    const std::u16string units = Units(out);
    // The caller owns this string and gives it back through LocalFree, so it has to come from
    // malloc, not new.
    auto* result = static_cast<LPWSTR>(std::malloc((units.size() + 1) * sizeof(WCHAR)));
    if (result == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    for (size_t i = 0; i < units.size(); ++i) result[i] = units[i];
    result[units.size()] = 0;
    *text = result;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);  // everything this layer hands out for LocalFree comes from malloc
    // Null means success, as on Windows; a null argument is fine too, since free ignores it.
    return nullptr;
}
