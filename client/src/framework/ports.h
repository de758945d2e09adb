#pragma once

// Every port the core reaches the platform through. Three adapter families implement them: the
// simulated desktop (platform/sim, for tests), the Linux desktop (platform/gtk with platform/posix and
// platform/net) and Windows (platform/win).
#include "framework/desktop.h"
#include "framework/dialogs.h"
#include "framework/event_loop.h"
#include "framework/workers.h"
#include "framework/file_system.h"
#include "framework/geometry.h"
#include "framework/http_client.h"
#include "framework/menu.h"
#include "framework/process.h"
#include "framework/system.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace wrenholm {

// The ports of one process, handed to the App by the program's entry point.
struct Platform {
    EventLoop& loop;
    WorkerPool& workers;
    Desktop& desktop;
    Dialogs& dialogs;
    System& system;
    FileSystem& files;
    HttpClient& http;
    ProcessLauncher& processes;
};

}  // namespace wrenholm
