// A second process for the registry store tests: writes and reads values
// below HKEY_CURRENT_USER on command.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows_api.h"

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

HKEY Open(const char* path)
{
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::printf("open failed %ld\n", static_cast<long>(status));
        std::exit(2);
    }
    return key;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string command = argv[1];
    HKEY key = Open(argv[2]);
    if (command == "set" && argc == 5) {
        const DWORD value = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        return RegSetValueExW(key, Wide(argv[3]).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
    if (command == "get" && argc == 4) {
        DWORD value = 0, size = 4;
        const LSTATUS status =
            RegQueryValueExW(key, Wide(argv[3]).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        if (status != ERROR_SUCCESS) return std::printf("error %ld\n", static_cast<long>(status)), 0;
        std::printf("%u\n", value);
        return 0;
    }
    if (command == "write-many" && argc == 5) {
        const int count = std::atoi(argv[4]);
        for (DWORD i = 0; i < static_cast<DWORD>(count); ++i) {
            const std::wstring name = Wide(argv[3]) + L"-" + std::to_wstring(i);
            const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
            if (status != ERROR_SUCCESS) return std::printf("write %u failed %ld\n", i, static_cast<long>(status)), 1;
        }
        return 0;
    }
    if (command == "write-until-killed") {
        // Large values keep most of the time inside a transaction.
        std::vector<BYTE> data(512 * 1024);
        for (DWORD i = 0;; ++i) {
            std::fill(data.begin(), data.end(), static_cast<BYTE>(i % 251));
            const std::wstring name = L"big-" + std::to_wstring(i);
            if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) != 0) {
                return 1;
            }
            std::printf("%u\n", i);
            std::fflush(stdout);
        }
    }
    return 2;
}
