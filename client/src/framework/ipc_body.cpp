/*
 * Turns a page message body into an IpcRequest, or into an IpcBodyError that carries the call id
 * whenever one can be recovered. parse_ipc_body scans brackets before parsing so that over-deep
 * input never reaches the JSON parser. It then checks the parsed object's id, keys and command in
 * that order. When the text does not parse, leading_id reads the id from the raw text instead, and
 * every refusal gets its shared prefix from refuse.
 */
#include "framework/ipc_body.h"

#include <cctype>

namespace wrenholm {
namespace {

// Nesting depth of arrays and objects, counted outside strings; stops counting past the limit.
bool nesting_within_limit(std::string_view body) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            // A backslash skips the escaped character, so an escaped quote never ends the string
            // and brackets inside strings are never counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxIpcDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<std::uint64_t> id_of(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto id = value.get<std::uint64_t>();
    if (id == 0 || id > kMaxIpcId) return std::nullopt;
    return id;
}

// The id of a body that starts with `{"id":N` (whitespace allowed), the form the bridge writes.
std::optional<std::uint64_t> leading_id(std::string_view body) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
    };
    const auto expect = [&](std::string_view token) {
        skip_space();
        if (body.substr(i, token.size()) != token) return false;
        i += token.size();
        return true;
    };
    if (!expect("{") || !expect("\"id\"") || !expect(":")) return std::nullopt;
    skip_space();
    const std::size_t start = i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])) != 0 && i - start < 17) ++i;
    // A digit still waiting after 17 means the number is too big, so an 18-digit id gives nothing.
    // A 17-digit one such as 12345678901234567 parses and is then refused by id_of.
    if (i == start || (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])) != 0)) return std::nullopt;
    if (body[start] == '0') return std::nullopt;
    const Json number = std::stoull(std::string(body.substr(start, i - start)));
    return id_of(number);
}

std::unexpected<IpcBodyError> refuse(std::optional<std::uint64_t> id, std::string reason) {
    return std::unexpected(IpcBodyError{id, "invalid IPC message: " + std::move(reason)});
}

}  // namespace

std::expected<IpcRequest, IpcBodyError> parse_ipc_body(std::string_view body) {
    if (!nesting_within_limit(body)) {
        return refuse(leading_id(body), "nested deeper than " + std::to_string(kMaxIpcDepth) + " levels");
    }
    // With exceptions off, bad text yields a discarded value instead of a throw.
    const Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) return refuse(leading_id(body), "not valid JSON");
    if (!message.is_object()) return refuse(std::nullopt, "not a JSON object");

    const auto id_member = message.find("id");
    if (id_member == message.end()) return refuse(std::nullopt, "`id` is missing");
    const auto id = id_of(*id_member);
    if (!id) return refuse(std::nullopt, "`id` must be a positive integer");

    // Any key besides the three is refused, already carrying the id so the page gets its answer.
    for (const auto& [key, value] : message.items()) {
        if (key != "id" && key != "cmd" && key != "args") return refuse(id, "unexpected key `" + key + "`");
    }
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) return refuse(id, "`cmd` must be a string");

    IpcRequest request{*id, command->get<std::string>(), Json::object()};
    // Any JSON value is a payload: a command without arguments never looks at it, and one with
    // arguments finds its keys missing in a payload that is no object.
    const auto args = message.find("args");
    if (args == message.end()) {
        // A missing args is stored as an error, not refused here, so the access check can judge
        // the call first.
        request.args = fail("invalid IPC message: `args` is missing");
    } else {
        request.args = *args;
    }
    return request;
}

}  // namespace wrenholm
