#pragma once

#include <memory>
#include <string>

#include "framework/desktop.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace wrenholm {

// The local app origin on WebKitGTK: the custom scheme "wrenholm", registered as secure (so pages on it
// are a secure context) and CORS-enabled, with the single host "localhost". Requests are answered by
// the hooks' serve_local with the URL's path as it stands in the URL ("/native/picker.html"; no query).
inline constexpr const char* kLocalScheme = "wrenholm";
inline constexpr const char* kLocalHost = "localhost";
inline constexpr const char* kLocalOrigin = "wrenholm://localhost";

class LocalScheme final {
public:
    // Registers the scheme on the context. The hooks are read at each request, so they may come later.
    // What fails while serving goes to `log`.
    LocalScheme(WebKitWebContext* context, LogSink log);
    LocalScheme(const LocalScheme&) = delete;
    LocalScheme& operator=(const LocalScheme&) = delete;

    void set_handler(LocalOriginHandler handler) { handler_ = std::move(handler); }

private:
    static void on_request(WebKitURISchemeRequest* request, void* self);

    LocalOriginHandler handler_;
    LogSink log_;
};

}  // namespace wrenholm
