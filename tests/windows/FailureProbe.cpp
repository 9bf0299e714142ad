// Fails on purpose in the way named by its argument; the Windows leg must
// see each as a failure.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "fail") == 0) return 1;
    // A mistyped mode exits 0, so its expected-failure entry fails too.
    std::fprintf(stderr, "usage: FailureProbe crash|fail\n");
    return 0;
}
