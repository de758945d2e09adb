#include "framework/core_commands.h"

#include "framework/app.h"
#include "framework/updater/updater_commands.h"

namespace wrenholm {

bool handle_core_command(App& app, Invocation& call) {
    const std::string& name = call.command;
    if (name == "plugin:process|exit") {
        const auto code = call.optional_arg<std::int32_t>("code");
        if (!code) {
            call.reply.answer(Result<Json>(fail(code.error())));
            return true;
        }
        call.reply.resolve(nullptr);
        app.exit(code->value_or(0));
    } else if (name == "plugin:process|restart") {
        call.reply.answer(app.restart());
    } else if (name == "plugin:app|name") {
        call.reply.resolve(app.product_name());
    } else if (name == "plugin:app|version") {
        call.reply.resolve(app.version());
    } else if (name == "plugin:app|identifier") {
        call.reply.resolve(app.identifier());
    } else {
        return handle_updater_command(app, call);
    }
    return true;
}

}  // namespace wrenholm
