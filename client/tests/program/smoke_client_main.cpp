// The client as shipped, with a test front end in place of frontend-online: the start-up road's, or
// with WRENHOLM_SMOKE_FRONT_END=companions the one of the pet widget and the downloads.

#include <cstdlib>
#include <string_view>

#include "linux_client.h"
#include "smoke_companions_assets.h"
#include "smoke_frontend_assets.h"

int main(int argc, char** argv) {
    const char* front_end = std::getenv("WRENHOLM_SMOKE_FRONT_END");
    const bool companions = front_end != nullptr && std::string_view(front_end) == "companions";
    return wrenholm::run_linux_client(argc, argv,
                                      companions ? wrenholm::smoke_companions_assets() : wrenholm::smoke_frontend_assets());
}
