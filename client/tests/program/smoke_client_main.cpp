// The client as shipped, with the smoke test's front end in place of frontend-online.

#include "linux_client.h"
#include "smoke_frontend_assets.h"

int main(int argc, char** argv) { return wrenholm::run_linux_client(argc, argv, wrenholm::smoke_frontend_assets()); }
