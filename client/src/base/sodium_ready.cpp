/*
 * Initialises libsodium with sodium_init; if that reports failure, it prints a message to stderr
 * and aborts.
 */
#include "base/sodium_ready.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace wrenholm {

void require_sodium() {
    if (sodium_init() < 0) {
        std::fputs("libsodium could not be initialised\n", stderr);
        std::abort();
    }
}

}  // namespace wrenholm
