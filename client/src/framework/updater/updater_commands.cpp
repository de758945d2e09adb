#include "framework/updater/updater_commands.h"

#include <chrono>

#include "base/path_text.h"
#include "framework/app.h"
#include "framework/updater/update_install.h"
#include "framework/updater/update_transfer.h"
#include "framework/updater/updater.h"

namespace wrenholm {
namespace {

std::string event_script(std::uint64_t channel, const Json& event) {
    return "window.__wrenholmUpdaterEvent?.(" + std::to_string(channel) + "," + to_json_compact_script_safe(event) +
           ")";
}

// Sends one event to the page of the window that asked, from any thread.
void post_event(App& app, const std::string& window, std::uint64_t channel, Json event) {
    app.post([&app, window, channel, event = std::move(event)] {
        if (const auto target = app.window(window)) target->webview().evaluate_script(event_script(channel, event));
    });
}

Json describe(const PendingUpdate& update, std::uint64_t rid) {
    const UpdateDocument& document = update.document();
    Json out = Json::object();
    out["rid"] = rid;
    out["currentVersion"] = to_string(update.updater()->current_version());
    out["version"] = document.version_text;
    out["date"] = document.pub_date ? Json(*document.pub_date) : Json(nullptr);
    out["body"] = document.notes ? Json(*document.notes) : Json(nullptr);
    out["rawJson"] = document.raw;
    return out;
}

void check(App& app, Invocation& call, const std::shared_ptr<Updater>& updater) {
    app.spawn([&app, updater, reply = call.reply, window = call.window_label, stop = app.closing()] {
        auto document = fetch_update_document(app.http(), updater->settings().endpoints,
                                              update_target(app.system().os_family()), updater->limits(), stop);
        if (!document) return reply.reject(document.error().message);
        if (!document->package || compare_precedence(document->version, updater->current_version()) <= 0) {
            return reply.resolve(nullptr);
        }
        auto update = std::make_shared<PendingUpdate>(updater, std::move(*document), app.files());
        // The table belongs to the loop thread.
        app.post([&app, update, reply, window] {
            const std::uint64_t rid = app.resources().add(window, update);
            reply.resolve(describe(*update, rid));
        });
    });
}

// Where the client installs its updates itself (Windows), the package is its installer; elsewhere the
// system's package manager updates the client.
bool installs_itself(const App& app) { return app.system().os_family() == OsFamily::Windows; }

// Starts the installer made from the downloaded package and, once it runs, ends the client so that
// the installer can replace it. Worker threads.
void install_package(App& app, const Updater& updater, const std::filesystem::path& package, const Reply& reply,
                     const CancelToken& stop) {
    if (stop.cancelled()) {
        // The client is closing: no installer is started behind the user's back.
        (void)app.files().remove(package);
        return reply.reject(std::string(kUpdateClosedText));
    }
    const UpdateInstallContext context{.system = app.system(),
                                       .files = app.files(),
                                       .environment = app.processes(),
                                       .mode = updater.settings().install_mode,
                                       .unzip = updater.unzip(),
                                       .size_limit = updater.limits().package_bytes};
    if (auto installed = install_update_package(context, package); !installed) {
        return reply.reject(installed.error().prefixed(kInstallFailedLead).message);
    }
    reply.resolve(nullptr);
    // Behind the answer on the loop, so that the page has it before the client ends.
    app.post([&app] { app.exit(0); });
}

void install(App& app, Invocation& call, const std::shared_ptr<PendingUpdate>& update) {
    auto package = update->take_download();
    if (!package) return call.reply.answer(Result<void>(fail(package.error())));
    app.spawn([&app, update, package = std::move(*package), reply = call.reply, stop = app.closing()] {
        install_package(app, *update->updater(), package, reply, stop);
    });
}

// Downloads the package and, for download_and_install, installs it once it is in and verified.
void download(App& app, Invocation& call, const std::shared_ptr<PendingUpdate>& update, std::uint64_t rid,
              bool then_install) {
    auto channel = call.optional_arg<std::uint64_t>("onEvent");
    if (!channel) return call.reply.answer(Result<Json>(fail(channel.error())));
    auto folder = app.app_data_dir();
    if (!folder) return call.reply.reject("无法下载更新: " + folder.error().message);
    // The name holds nothing the server chose.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path file = *folder / kDownloadFolder /
                                       path_from_utf8(std::string(kDownloadFilePrefix) + std::to_string(rid) + "-" +
                                                      std::to_string(stamp) + std::string(kDownloadFileSuffix));
    if (auto claimed = update->begin_download(file); !claimed) return call.reply.answer(claimed);

    DownloadObserver observer;
    if (*channel) {
        const std::uint64_t id = **channel;
        const std::string window = call.window_label;
        observer.started = [&app, window, id](std::optional<std::uint64_t> length) {
            Json data = Json::object();
            data["contentLength"] = length ? Json(*length) : Json(nullptr);
            post_event(app, window, id, Json{{"event", "Started"}, {"data", std::move(data)}});
        };
        observer.progress = [&app, window, id](std::uint64_t chunk) {
            post_event(app, window, id, Json{{"event", "Progress"}, {"data", Json{{"chunkLength", chunk}}}});
        };
        observer.finished = [&app, window, id] { post_event(app, window, id, Json{{"event", "Finished"}}); };
    }
    app.spawn([&app, update, file, then_install, observer = std::move(observer), reply = call.reply,
               stop = app.closing()] {
        Updater& updater = *update->updater();
        if (auto prepared = updater.prepare_download_folder(app.files(), file.parent_path()); !prepared) {
            return reply.answer(update->end_download(fail(prepared.error().prefixed("无法下载更新"))));
        }
        auto outcome = update->end_download(download_update_package(
            app.http(), app.files(), *update->document().package, updater.settings().public_key, file,
            updater.limits(), update->closed_flag(), observer, stop));
        if (!outcome || !then_install) return reply.answer(std::move(outcome));
        auto package = update->take_download();
        if (!package) return reply.answer(Result<void>(fail(package.error())));
        install_package(app, updater, *package, reply, stop);
    });
}

}  // namespace

bool handle_updater_command(App& app, Invocation& call) {
    const std::string& name = call.command;
    const bool updater_command = name == "plugin:updater|check" || name == "plugin:updater|download" ||
                                 name == "plugin:updater|install" || name == "plugin:updater|download_and_install";
    if (name == "plugin:resources|close") {
        auto rid = call.arg<std::uint64_t>("rid");
        if (rid) {
            call.reply.answer(app.resources().close(*rid, call.window_label));
        } else {
            call.reply.answer(Result<Json>(fail(rid.error())));
        }
        return true;
    }
    if (!updater_command) return false;

    const auto updater = app.state<Updater>();
    if (!updater) {
        call.reply.reject(std::string(kUpdaterUnavailableText));
        return true;
    }
    if (name == "plugin:updater|check") {
        check(app, call, updater);
        return true;
    }
    auto rid = call.arg<std::uint64_t>("rid");
    if (!rid) {
        call.reply.answer(Result<Json>(fail(rid.error())));
        return true;
    }
    auto update = app.resources().get_as<PendingUpdate>(*rid, call.window_label);
    if (!update) {
        call.reply.answer(Result<Json>(fail(update.error())));
        return true;
    }
    if (name == "plugin:updater|download") {
        download(app, call, *update, *rid, false);
    } else if (!installs_itself(app)) {
        // Nothing is downloaded for an install that could not run.
        call.reply.reject(std::string(kNoSelfInstallText));
    } else if (name == "plugin:updater|install") {
        install(app, call, *update);
    } else {
        download(app, call, *update, *rid, true);
    }
    return true;
}

}  // namespace wrenholm
