#include "shell/autostart.h"

#include <optional>

#include "base/path_text.h"
#include "shell/app_menu.h"

namespace wrenholm {
namespace {

AutostartStore& store_of(App& app) { return app.system().autostart(app.identifier()); }

// Steps that change the entry; the first failure ends them.
Result<void> flip(App& app) {
    auto state = WRENHOLM_TRY_TAKE(read_autostart_state(app));
    AutostartStore& store = store_of(app);
    if (state) {
        WRENHOLM_TRY(store.remove());
    } else {
        auto program = WRENHOLM_TRY_TAKE(app.system().current_exe());
        WRENHOLM_TRY(store.write(autostart_launch(program)));
    }
    // The user's "disabled" mark outlives the entry; left in place it would keep a fresh entry off.
    return store.clear_disabled_mark();
}

}  // namespace

Result<bool> read_autostart_state(App& app) {
    auto entry = WRENHOLM_TRY_TAKE(store_of(app).read());
    return entry.has_value() && !entry->disabled_by_user;
}

AutostartLaunch autostart_launch(const std::filesystem::path& program) {
    return AutostartLaunch{utf8_from_path(program), {"--autostart"}};
}

void toggle_autostart(App& app) {
    const Result<void> flipped = flip(app);
    const auto state = read_autostart_state(app);
    if (const auto menu = app.state<AppMenuState>(); menu && menu->tray_menu) {
        // Setting a mark from code sends no menu event, so this cannot toggle again.
        (void)menu->tray_menu->set_checked(std::string(kAutostartItemId), state.value_or(false));
    }
    if (!flipped) app.dialogs().show_error_blocking(std::string(kAutostartErrorTitle), flipped.error().message);
}

}  // namespace wrenholm
