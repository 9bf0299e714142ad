// The library singleton kept at exit on the real detach paths: FreeLibrary
// destroys it, while process exit (other threads still running, as in an
// application's exit) leaves it alone. Without arguments it runs itself once
// per path and checks what each printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "windows_api.h"

namespace {

void Say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

DWORD WINAPI Idle(LPVOID)
{
    Sleep(INFINITE);
    return 0;
}

int RunPath(const char* path)
{
    const HMODULE library = LoadLibraryA("kept_at_exit_library.dll");
    if (library == nullptr) return 2;
    const auto make = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "MakeSingleton")));
    if (make == nullptr) return 2;
    make();
    if (std::strcmp(path, "unload") == 0) {
        FreeLibrary(library);
        Say("unloaded\n");
        return 0;
    }
    CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    Say("exiting\n");
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2) return RunPath(argv[1]);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"unload", "destroyed\nunloaded\n"}, {"exit", "exiting\n"}};
    int failures = 0;
    for (const Case& c : cases) {
        const std::string command = std::string(self) + " " + c.path;
        FILE* child = _popen(command.c_str(), "rb");
        std::string output;
        char buffer[256];
        for (size_t n; child != nullptr && (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
            output.append(buffer, n);
        const int code = child != nullptr ? _pclose(child) : -1;
        const bool ok = code == 0 && output == c.expected;
        std::printf("%s: %s (exit code %d, printed \"%s\")\n", c.path, ok ? "ok" : "FAILED", code, output.c_str());
        failures += ok ? 0 : 1;
    }
    return failures;
}
