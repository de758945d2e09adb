#include "platform/gtk/adapter_log.h"

#include <cstdio>
#include <string>

namespace wrenholm {

void write_log_line(const LogSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
        return;
    }
    const std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace wrenholm
