#include "gtk/fake_bus_service.h"

#include <gio/gio.h>

#include <chrono>

#include "gtk/gtk_testbed.h"
#include "platform/gtk/gobject_ref.h"

namespace wrenholm::gtk_test {

FakeBusService::FakeBusService(std::string bus_name, std::string object_path, std::string introspection,
                               MethodHandler methods, PropertyGetter properties)
    : bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)),
      introspection_(std::move(introspection)),
      methods_(std::move(methods)),
      properties_(std::move(properties)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { serve(); });
}

FakeBusService::~FakeBusService() {
    g_main_context_invoke(
        context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool FakeBusService::owns_name() {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, std::chrono::seconds(60), [this] { return name_settled_; });
    return name_owned_;
}

std::vector<FakeBusService::Call> FakeBusService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBusService::serve() {
    g_main_context_push_thread_default(context_);
    auto settle = [this](bool owned) {
        std::lock_guard lock(mutex_);
        name_settled_ = true;
        name_owned_ = owned;
        settled_.notify_all();
    };
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = connection != nullptr ? g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr) : nullptr;
    guint registration = 0;
    guint ownership = 0;
    if (node != nullptr) {
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeBusService*>(data);
                GCharPtr printed(g_variant_print(parameters, TRUE));
                {
                    std::lock_guard lock(self->mutex_);
                    self->calls_.push_back(Call{sender != nullptr ? sender : "", method, printed.get()});
                }
                GVariant* reply = self->methods_ ? self->methods_(method, parameters) : nullptr;
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
               gpointer data) -> GVariant* {
                auto* self = static_cast<FakeBusService*>(data);
                GVariant* value = self->properties_ ? self->properties_(property) : nullptr;
                if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
                return value;
            },
            nullptr,
            {}};
        registration = g_dbus_connection_register_object(connection, object_path_.c_str(), node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
        ownership = g_bus_own_name_on_connection_with_closures(
            connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer data) {
                               (*static_cast<decltype(settle)*>(data))(true);
                           }),
                           &settle, nullptr),
            g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer data) {
                               (*static_cast<decltype(settle)*>(data))(false);
                           }),
                           &settle, nullptr));
    } else {
        settle(false);
    }
    g_main_loop_run(loop_);
    if (ownership != 0) g_bus_unown_name(ownership);
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    // Let the closures' destroy notifications and pending sources run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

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
