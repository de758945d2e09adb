/*
 * Runs a fake D-Bus object on a thread and GLib main context of its own. The constructor starts
 * serve(), which connects to the bus, registers the object described by the introspection XML,
 * asks for the bus name and runs the loop until the destructor quits it. Method calls and property
 * reads are dispatched on that thread. Each call is recorded under mutex_ and wakes waiters on
 * settled_, so test threads can block in owns_name or wait_for_calls while the code under test
 * talks to the service. A failed connection or parse settles ownership as false at once.
 */
#include "gtk/fake_bus_service.h"

#include <gio/gio.h>

#include <chrono>
#include <utility>

namespace wrenholm::gtk_test {

FakeBusService::FakeBusService(std::string bus_name, std::string object_path, std::string introspection,
                               MethodHandler methods, PropertyGetter properties, std::string bus_address)
    : bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)),
      introspection_(std::move(introspection)),
      bus_address_(std::move(bus_address)),
      methods_(std::move(methods)),
      properties_(std::move(properties)) {
    context_ = g_main_context_new();
    // The loop belongs to this private context, not the default one, so it runs whether or not the
    // test thread is pumping GTK.
    loop_ = g_main_loop_new(context_, FALSE);
    // The thread starts last, once context_ and loop_ exist, because serve uses both straight
    // away.
    thread_ = std::thread([this] { serve(); });
}

FakeBusService::~FakeBusService() {
    // The quit is sent through the service's context, so it takes effect in the serving thread's
    // loop. join then waits for serve's cleanup before the loop and context are released.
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
    // Waits at most 60 seconds for a name callback. If none arrives, name_owned_ is still false,
    // so the answer reads as not owned.
    settled_.wait_for(lock, std::chrono::seconds(60), [this] { return name_settled_; });
    return name_owned_;
}

std::vector<FakeBusService::Call> FakeBusService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeBusService::Call> FakeBusService::wait_for_calls(std::size_t count,
                                                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The method callback notifies settled_ after each recorded call, which makes this wait
    // recheck the count. At the deadline it returns whatever has been recorded so far.
    settled_.wait_until(lock, deadline, [&] { return calls_.size() >= count; });
    return calls_;
}

void FakeBusService::serve() {
    // Making the context thread-default means the connection's and the name ownership's callbacks
    // are dispatched by this thread's loop.
    g_main_context_push_thread_default(context_);
    auto settle = [this](bool owned) {
        std::lock_guard lock(mutex_);
        name_settled_ = true;
        name_owned_ = owned;
        settled_.notify_all();
    };
    // An empty bus_address_ falls back to the session bus address in the environment.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_address_.empty() ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // XML is parsed only when the connection succeeded, so a null node covers both failures, and
    // both lead to settle(false).
    GDBusNodeInfo* node = connection != nullptr ? g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr) : nullptr;
    guint registration = 0;
    guint ownership = 0;
    if (node != nullptr) {
        // Static because the vtable must outlive the registration; the per-instance data reaches
        // the callbacks through the user-data pointer this.
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeBusService*>(data);
                gchar* printed = g_variant_print(parameters, TRUE);
                {
                    std::lock_guard lock(self->mutex_);
                    // The call is recorded before the handler runs, so it appears in calls() even
                    // when the handler gives an empty reply.
                    self->calls_.push_back(Call{sender != nullptr ? sender : "", method, printed});
                    self->settled_.notify_all();
                }
                g_free(printed);
                // With no handler, or a handler that returns nullptr, the caller receives an empty
                // reply.
                GVariant* reply = self->methods_ ? self->methods_(method, parameters) : nullptr;
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
               gpointer data) -> GVariant* {
                auto* self = static_cast<FakeBusService*>(data);
                GVariant* value = self->properties_ ? self->properties_(property) : nullptr;
                // A null value from the getter, or no getter at all, becomes an UnknownProperty
                // error for the caller.
                if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
                return value;
            },
            nullptr,
            {}};
        // Only the first interface in the XML is registered on the object path.
        registration = g_dbus_connection_register_object(connection, object_path_.c_str(), node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
        // The closures hold the address of the local settle lambda. That address stays valid
        // because serve remains in g_main_loop_run until the name is unowned below.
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
        // Flushing before the close lets replies that are already queued reach their callers.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    // Let the closures' destroy notifications and pending sources run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace wrenholm::gtk_test
