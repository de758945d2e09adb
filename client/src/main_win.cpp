// The Windows program: the client on the Win32 desktop with the front end it ships. Its arguments are
// read from the command line as UTF-16 (SystemWin), never through the narrow code page.

#include <windows.h>

#include "frontend_assets.h"
#include "windows_client.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return wrenholm::run_windows_client(wrenholm::frontend_assets());
}
