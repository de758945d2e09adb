// A launch of the client reduced to its start: the start-up lock, then the single-instance claim.
//   launch_probe <identifier> <lock name> handover [extra arguments...]
//     exit 0: handed over; 3: became the running client; 101: an error (on standard error)
//   launch_probe <identifier> <lock name> hold-lock-and-die
//     takes the start-up lock and ends without giving it up (exit 7), abandoning the mutex
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win/process_arguments_win.h"
#include "platform/win/single_instance_win.h"
#include "platform/win/startup_lock_win.h"

int main() {
    using namespace wrenholm;
    const std::vector<std::string> args = process_arguments_win();
    if (args.size() < 4) return 2;
    const std::string& identifier = args[1];
    const std::string& lock_name = args[2];
    const std::string& mode = args[3];

    auto lock = acquire_startup_lock_win(lock_name);
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().message.c_str());
        return 101;
    }
    if (mode == "hold-lock-and-die") ExitProcess(7);

    SingleInstanceWin single_instance;
    auto role = single_instance.claim(identifier, LaunchArguments{current_directory_win(), args}, {});
    if (!role) {
        std::fprintf(stderr, "%s\n", role.error().message.c_str());
        return 101;
    }
    return *role == SingleInstanceRole::HandedOver ? 0 : 3;
}
