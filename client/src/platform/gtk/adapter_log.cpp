#include "platform/gtk/adapter_log.h"

namespace wrenholm {

void write_log_line(const LogSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
        return;
    }
    write_line_to_stderr(line);
}

}  // namespace wrenholm
