#pragma once

#include <glib-object.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/unique_resource.h"
#include "framework/handler_guard.h"
#include "platform/gtk/adapter_log.h"

namespace wrenholm {

// One strong reference to a GObject. Adopting takes over a reference the caller already owns (a
// constructor's result); retaining adds one. Floating references are sunk on retain, so a widget held
// here outlives its container until this reference goes.
template <class T>
class GObjectRef {
public:
    GObjectRef() = default;
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    static GObjectRef retain(T* object) {
        if (object != nullptr) g_object_ref_sink(G_OBJECT(object));
        return GObjectRef(object);
    }

    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GObjectRef() { reset(); }

    void reset() {
        if (object_ != nullptr) g_object_unref(G_OBJECT(std::exchange(object_, nullptr)));
    }
    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// A signal handler that is disconnected when this goes, unless the instance is already finalised.
// The instance is watched weakly, so a connection may outlive the object it was made on.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong handler_id) : handler_id_(handler_id) {
        g_weak_ref_init(&instance_, instance);
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { take(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            take(other);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (handler_id_ == 0) return;
        if (gpointer instance = g_weak_ref_get(&instance_)) {
            if (g_signal_handler_is_connected(instance, handler_id_)) g_signal_handler_disconnect(instance, handler_id_);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&instance_);
        handler_id_ = 0;
    }
    void block() const { with_instance([this](gpointer i) { g_signal_handler_block(i, handler_id_); }); }
    void unblock() const { with_instance([this](gpointer i) { g_signal_handler_unblock(i, handler_id_); }); }

private:
    template <class F>
    void with_instance(F f) const {
        if (handler_id_ == 0) return;
        if (gpointer instance = g_weak_ref_get(const_cast<GWeakRef*>(&instance_))) {
            f(instance);
            g_object_unref(instance);
        }
    }
    void take(SignalConnection& other) {
        handler_id_ = std::exchange(other.handler_id_, 0);
        if (handler_id_ != 0) {
            gpointer instance = g_weak_ref_get(&other.instance_);
            g_weak_ref_init(&instance_, instance);
            if (instance != nullptr) g_object_unref(instance);
            g_weak_ref_clear(&other.instance_);
        }
    }

    GWeakRef instance_{};
    gulong handler_id_ = 0;
};

// Connects a C callback and returns the connection that owns it.
template <class Callback>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal, Callback callback,
                                              gpointer data) {
    return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// GLib's own allocations, each freed by its one call.
using GCharPtr = std::unique_ptr<char, FreeWith<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GUriPtr = std::unique_ptr<GUri, FreeWith<g_uri_unref>>;
using GErrorOwner = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;

// A main-loop source its owner keeps: taken off its context (its callback never runs again) and
// unreferenced when the owner goes.
inline void destroy_and_unref_source(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}
using GSourcePtr = std::unique_ptr<GSource, FreeWith<destroy_and_unref_source>>;
// A reference to a source that stays with its context after the reference goes: one made, attached
// and left to run its callback.
using GSourceRef = std::unique_ptr<GSource, FreeWith<g_source_unref>>;

// The message of a GError, or a fallback when the library gave none.
inline std::string error_text(const GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

}  // namespace wrenholm
