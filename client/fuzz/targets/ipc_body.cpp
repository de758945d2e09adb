// The page-call body and its argument decoding. A body is either a call (id in range, the
// arguments judged later) or an error that carries an id only when the body began with one; the
// argument decoders agree with the kinds of the JSON values they are given.

#include <limits>
#include <string>
#include <vector>

#include "framework/invocation.h"
#include "framework/ipc_body.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

void check_arguments(const IpcRequest& request) {
    if (!request.args) return;
    Invocation call{request.command, *request.args, "main", "http://wrenholm.localhost/", Reply()};
    if (!request.args->is_object()) {
        FUZZ_CHECK(!call.arg<Json>("x").has_value());
        return;
    }
    for (const auto& [key, value] : request.args->items()) {
        FUZZ_CHECK(call.arg<std::string>(key).has_value() == value.is_string());
        FUZZ_CHECK(call.arg<bool>(key).has_value() == value.is_boolean());
        FUZZ_CHECK(call.arg<std::uint64_t>(key).has_value() == value.is_number_unsigned());
        FUZZ_CHECK(call.arg<double>(key).has_value() == value.is_number());
        const auto i32 = call.arg<std::int32_t>(key);
        if (i32) {
            FUZZ_CHECK(value.is_number_integer());
            FUZZ_CHECK(value.get<std::int64_t>() == *i32);
        }
        const auto list = call.arg<std::vector<std::string>>(key);
        if (list) FUZZ_CHECK(value.is_array() && list->size() == value.size());
        const auto any = call.arg<Json>(key);
        FUZZ_CHECK(any.has_value() && *any == value);
        const auto optional = call.optional_arg<std::string>(key);
        FUZZ_CHECK(optional.has_value() == (value.is_null() || value.is_string()));
        if (!call.arg<bool>(key)) {
            const auto error = call.arg<bool>(key).error().message;
            FUZZ_CHECK(error.starts_with("invalid args `" + key + "` for command `" + request.command + "`: "));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    const auto request = parse_ipc_body(body);
    if (request) {
        FUZZ_CHECK(request->id >= 1 && request->id <= kMaxIpcId);
        check_arguments(*request);
        return 0;
    }
    FUZZ_CHECK(!request.error().reason.empty());
    if (request.error().id) {
        FUZZ_CHECK(*request.error().id <= kMaxIpcId);
        FUZZ_CHECK(body.find("id") != std::string_view::npos);
    }
    return 0;
}
