// A library whose singleton is kept at exit: it says on standard output when
// it is destroyed.
#include "process_exit.h"
#include "windows_api.h"

namespace {

struct Announcer {
    ~Announcer()
    {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "destroyed\n", 10, &written, nullptr);
    }
};

}  // namespace

extern "C" __declspec(dllexport) void MakeSingleton()
{
    static winport::KeptAtExit<Announcer> singleton;
    singleton.Get();
}
