// The client as shipped, with a test front end in place of frontend-online: the start-up road's; with
// WRENHOLM_SMOKE_FRONT_END=companions the one of the pet widget and the downloads; with "voice" the
// shipped front end whose main page is the companions one (the widget's push-to-talk as it ships).

#include <cstdlib>
#include <string_view>

#include "linux_client.h"
#include "smoke_companions_assets.h"
#include "smoke_frontend_assets.h"
#include "smoke_voice_assets.h"

namespace {

const wrenholm::BuiltinAssets& chosen_front_end() {
    const char* variable = std::getenv("WRENHOLM_SMOKE_FRONT_END");
    const std::string_view front_end = variable != nullptr ? variable : "";
    if (front_end == "companions") return wrenholm::smoke_companions_assets();
    if (front_end == "voice") return wrenholm::smoke_voice_assets();
    return wrenholm::smoke_frontend_assets();
}

}  // namespace

int main(int argc, char** argv) { return wrenholm::run_linux_client(argc, argv, chosen_front_end()); }
