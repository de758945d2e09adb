// The program: the client on the Linux desktop with the front end it ships.

#include "frontend_assets.h"
#include "linux_client.h"

int main(int argc, char** argv) { return wrenholm::run_linux_client(argc, argv, wrenholm::frontend_assets()); }
