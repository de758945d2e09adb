#pragma once

#include <unistd.h>

#include "base/unique_resource.h"

namespace wrenholm {

// A file descriptor as a UniqueResource. Closing is not retried on EINTR: on Linux the descriptor is
// gone either way.
struct FdTraits {
    using Value = int;
    static constexpr int none = -1;
    static bool valid(int fd) { return fd >= 0; }
    static void close(int fd) { ::close(fd); }
};

// Sole owner of one file descriptor; closes it when dropped.
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace wrenholm
