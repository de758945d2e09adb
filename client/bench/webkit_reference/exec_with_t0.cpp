// exec_with_t0 PROGRAM [ARGS...]
// Reads CLOCK_MONOTONIC, puts it into WRENHOLM_T0_NS (decimal nanoseconds) and replaces itself with
// PROGRAM. A shell cannot read that clock, and reading any clock earlier would count the shell's own
// work as start-up; so the clock is read here, as the last thing before exec. The started program
// reports its times against this value.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string t0 = std::to_string(static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
    if (setenv("WRENHOLM_T0_NS", t0.c_str(), 1) != 0) {
        std::fprintf(stderr, "cannot set WRENHOLM_T0_NS: %s\n", std::strerror(errno));
        return 127;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
