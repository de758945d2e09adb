#pragma once

#include <string>

typedef struct _GVariant GVariant;

namespace wrenholm::gtk_test {

// A method call on the session bus made from the loop thread without blocking it: the loop is pumped
// until the answer comes. Returns the reply (owned by the caller) or nullptr with the error in `error`.
GVariant* call_on_session_bus(const std::string& destination, const std::string& path, const std::string& interface,
                              const std::string& method, GVariant* parameters, std::string& error);

}  // namespace wrenholm::gtk_test
