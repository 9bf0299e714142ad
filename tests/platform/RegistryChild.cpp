// Another process on the registry, for the store tests and for seeding
// values of every type in the JavaScript tests: writes and reads values below
// HKEY_CURRENT_USER on command.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace {

// Each char becomes one wide unit with no decoding, so paths and names are passed in ASCII.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// Creates the key with its parents if absent, else opens it. A failure ends the process with code
// 2, so callers get a usable handle and need no check.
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
    // Started together: wait for the wall-clock time (ms since the epoch) given.
    if (const char* at = std::getenv("TZ6_START_AT_MS")) {
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(std::atoll(at))));
    }
    const std::string command = argv[1];
    if (command == "key-exists") {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(argv[2]).c_str(), 0, KEY_READ, &key);
        std::printf("%s\n", status == ERROR_SUCCESS ? "yes" : "no");
        return 0;
    }
    HKEY key = Open(argv[2]);
    if (command == "set-typed" && argc == 6) {
        // set-typed PATH NAME TYPE HEX: raw bytes, or for string types the
        // UTF-16 units as 4 hex digits each.
        const DWORD type = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        const std::string hex = argv[5];
        std::vector<BYTE> data;
        const bool units = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        const size_t step = units ? 4 : 2;
        for (size_t i = 0; i + step <= hex.size(); i += step) {
            const auto value = static_cast<unsigned>(std::strtoul(hex.substr(i, step).c_str(), nullptr, 16));
            if (units) {
                const WCHAR unit = static_cast<WCHAR>(value);
                data.insert(data.end(), reinterpret_cast<const BYTE*>(&unit), reinterpret_cast<const BYTE*>(&unit + 1));
            } else {
                data.push_back(static_cast<BYTE>(value));
            }
        }
        return RegSetValueExW(key, Wide(argv[3]).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    if (command == "set" && argc == 5) {
        const DWORD value = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        return RegSetValueExW(key, Wide(argv[3]).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
    if (command == "set-and-hold" && argc == 5) {
        // Keeps the store open, its write still in the WAL, until killed.
        const DWORD value = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        if (RegSetValueExW(key, Wide(argv[3]).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0) {
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (command == "get" && argc == 4) {
        DWORD value = 0, size = 4;
        const LSTATUS status =
            RegQueryValueExW(key, Wide(argv[3]).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        if (status != ERROR_SUCCESS) return std::printf("error %ld\n", static_cast<long>(status)), 0;
        std::printf("%u\n", value);
        return 0;
    }
    if (command == "get-until" && argc == 5) {
        // Prints the value read first, then reads until it is the one given (10 s at most).
        const DWORD wanted = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (bool first = true;; first = false) {
            DWORD value = 0, size = 4;
            const LSTATUS status =
                RegQueryValueExW(key, Wide(argv[3]).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            if (status != ERROR_SUCCESS) return std::printf("error %ld\n", static_cast<long>(status)), 1;
            if (first || value == wanted) {
                std::printf("%u\n", value);
                std::fflush(stdout);
            }
            if (value == wanted) return 0;
            if (std::chrono::steady_clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
