#include "gtk/session_bus_call.h"

#include <gio/gio.h>

#include "gtk/gtk_testbed.h"

namespace wrenholm::gtk_test {

GVariant* call_on_session_bus(const std::string& destination, const std::string& path, const std::string& interface,
                              const std::string& method, GVariant* parameters, std::string& error) {
    struct Outcome {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    } outcome;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        error = "no session bus";
        return nullptr;
    }
    g_dbus_connection_call(
        bus, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            GError* e = nullptr;
            o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
            if (e != nullptr) {
                o->error = e->message;
                g_error_free(e);
            }
            o->done = true;
        },
        &outcome);
    pump_until([&] { return outcome.done; });
    g_object_unref(bus);
    error = outcome.done ? outcome.error : "no answer";
    return outcome.reply;
}

}  // namespace wrenholm::gtk_test
