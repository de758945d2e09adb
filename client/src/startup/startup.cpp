#include "startup/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "build_settings.h"
#include "context/embedded_asset.h"
#include "context/window_spec.h"
#include "delivery/update_installer_zip.h"
#include "framework/updater/updater.h"
#include "shell/access_lines.h"
#include "shell/app_menu.h"
#include "startup/command_table.h"
#include "startup/setup_step.h"
#include "shell/shell_context.h"
#include "shell/site_files.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// The access check of the framework's router, answered by the runtime authority.
class RuntimeAuthorityAccess final : public AccessPolicy {
public:
    RuntimeAuthorityAccess(RuntimeAuthority authority, std::string local_origin)
        : authority_(std::move(authority)), local_origin_(std::move(local_origin)) {}

    [[nodiscard]] Result<void> check(std::string_view command, std::string_view window_label,
                                     std::string_view page_url) const override {
        return authority_.check(command, window_label, page_url, local_origin_);
    }

private:
    RuntimeAuthority authority_;
    std::string local_origin_;
};

[[noreturn]] void exit_fatally(const std::string& message) {
    const std::string line = message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
}

void keep_until_exit(std::unique_ptr<LockGuard> lock) {
    // Deliberately not released: the process ends right after, and the system hands the lock to
    // the next launch then, as it does for a process that dies holding it.
    (void)lock.release();
}

ClientHooks with_defaults(ClientHooks hooks) {
    if (!hooks.on_fatal) hooks.on_fatal = exit_fatally;
    if (!hooks.abandon_lock) hooks.abandon_lock = keep_until_exit;
    if (!hooks.build_context) hooks.build_context = app_context;
    return hooks;
}

}  // namespace

AppSetup app_setup_from(AppContext& context, std::string local_origin, SetupStep setup) {
    AppSetup app_setup;
    app_setup.identifier = context.config.identifier;
    app_setup.product_name = context.config.product_name;
    app_setup.version = to_string(context.package_info.version);
    for (const WindowConfig& window : context.config.app.windows) {
        if (window.create) app_setup.startup_windows.push_back(window_spec_from(window));
    }
    for (std::string_view script : context.bridge_scripts) app_setup.bridge_scripts.emplace_back(script);
    if (context.default_window_icon) {
        app_setup.window_icon = IconImage{context.default_window_icon->rgba, context.default_window_icon->width,
                                          context.default_window_icon->height};
    }
    app_setup.access = std::make_shared<RuntimeAuthorityAccess>(context.runtime_authority, std::move(local_origin));
    app_setup.resolve_asset = [assets = context.assets.assets()](std::string_view path) -> Result<LocalAsset> {
        // The files made from the build settings answer where the table's own would, by the same key.
        const std::string key = asset_key(asset_request_path(path));
        if (key == kLineHostsScriptPath) {
            return LocalAsset{line_hosts_script(build_settings::main_host, build_settings::app_host),
                              "text/javascript", std::nullopt};
        }
        if (key == kRobotsPath) {
            return LocalAsset{robots_txt(build_settings::main_host), std::string(kRobotsType), std::nullopt};
        }
        if (key == kSitemapPath) {
            return LocalAsset{sitemap_xml(build_settings::main_host), std::string(kSitemapType), std::nullopt};
        }
        auto asset = WRENHOLM_TRY_TAKE(get_asset_with_fallbacks(assets, path));
        return LocalAsset{std::move(asset.bytes), std::move(asset.mime_type), std::move(asset.csp_header)};
    };
    app_setup.on_command = dispatch_command;
    app_setup.on_menu = on_menu_event;
    app_setup.setup = std::move(setup);
    return app_setup;
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
    for (const std::string& arg : args) {
        if (arg == kAutostartArgument) return;
    }
    show_main_window(app);
}

int client_main(Platform platform, const BuiltinAssets& assets, ClientHooks hooks) {
    hooks = with_defaults(std::move(hooks));
    const auto fatal = [&hooks](const std::string& message) {
        hooks.on_fatal(message);
        return kFatalExitCode;
    };

    auto acquired = platform.system.acquire_startup_lock(std::string(kStartupLockName));
    if (!acquired) return fatal(acquired.error().prefixed("无法锁定客户端启动流程").message);
    // The setup step owns the lock from here; until it runs, this slot keeps it.
    auto lock = std::make_shared<std::unique_ptr<LockGuard>>(std::move(*acquired));

    // The context is built on a thread with a large stack and waited for.
    std::optional<AppContext> context;
    Result<void> built = fail("the generated context did not run");
    auto started = platform.system.run_with_stack(kContextThreadStack, std::string(kContextThreadName), [&] {
        try {
            built = hooks.build_context(context, assets);
        } catch (const std::exception& e) {
            built = fail(std::string(e.what()));
        } catch (...) {
            built = fail("unknown error");
        }
    });
    if (!started) {
        lock->reset();
        return fatal(started.error().prefixed("unable to create thread with 8MiB stack").message);
    }
    if (!built || !context) {
        // The builder broke an invariant: the process ends at once, without any clean-up.
        hooks.abandon_lock(std::move(*lock));
        const Error error = built ? Error("no context") : built.error();
        return fatal(error.prefixed("the generated context failed during its creation").message);
    }

    auto shell_context = std::make_shared<ShellContext>(
        ShellContext{context->config.app.windows, context->default_window_icon, context->assets.assets()});
    AppSetup app_setup = app_setup_from(*context, platform.desktop.local_origin(),
                                        [lock](App& app) { return setup_shell(std::move(*lock), app); });
    app_setup.on_fatal = hooks.on_fatal;
    app_setup.log = hooks.log;
    const std::string identifier = app_setup.identifier;

    App app(platform, std::move(app_setup));
    app.manage(shell_context);

    auto role = platform.system.claim_single_instance(
        identifier, [&app](std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); });
    if (!role) {
        // Building the application failed: its parts go first, the setup step and the lock with them.
        lock->reset();
        return fatal(role.error().prefixed("error while running application").message);
    }
    if (*role == SingleInstanceRole::HandedOver) {
        hooks.abandon_lock(std::move(*lock));
        return 0;
    }
    if (hooks.on_instance_claimed) hooks.on_instance_claimed(app);
    // The update checker reads its settings when it is registered; without them its commands say
    // that it is unavailable, and the client runs on.
    if (auto updater = make_updater(context->config.plugins.at("updater"), app.version(), {}, unzip_update_installer);
        updater) {
        app.manage(*updater);
    } else {
        app.log(updater.error().prefixed("the update checker is unavailable").message);
    }
    const int code = app.run();
    // The handler refers to this application, which ends here.
    platform.system.release_single_instance();
    return code;
}

}  // namespace wrenholm
