#include "framework/log_sink.h"

#include <cstdio>
#include <string>

namespace wrenholm {

void write_line_to_stderr(std::string_view line) {
    // One write per line, so that lines of different threads do not interleave.
    std::string text(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace wrenholm
