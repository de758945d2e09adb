#pragma once

#include <string_view>

namespace wrenholm {

// The reason phrase HTTP gives a status ("Not Found" for 404); "" for a status it names none for.
// Adapters that must write a status line of their own take the phrase from here.
[[nodiscard]] std::string_view reason_phrase(int status);

}  // namespace wrenholm
