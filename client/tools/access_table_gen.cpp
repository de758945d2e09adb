// Build-time generator of the access tables. Reads the permission manifests and the capabilities
// from client/capabilities, resolves the capabilities into the table of command keys and grants
// that the runtime authority checks, and writes both as constant C++ data.
//
//   access_table_gen --output FILE --capabilities FILE [--define NAME=VALUE]...
//                    --expect manifests=N --expect permissions=N --expect default-sets=N
//                    --expect keys=N --expect entries=N  MANIFEST.json...
//
// Any count that differs from its --expect value fails the build: the tables are part of the
// client's security boundary, and a silently grown or shrunk table must not ship.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

// Every error in the generator goes through here as a std::runtime_error, which main catches,
// prints and turns into exit status 1. Being noreturn lets callers such as read_json end on it
// without returning a value.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// The own manifest of the client: its commands are called by their bare names.
constexpr std::string_view app_manifest_key = "__app-acl__";

// Lists of bare command names of the owning manifest that a permission allows or denies; resolve
// turns them into full keys through command_key.
struct Permission {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A manifest's permissions by identifier, plus an optional default set. default_set stays nullopt
// when the file has no "default" key, which differs from an empty list: only a present set is
// counted, emitted and resolvable as "default".
struct Manifest {
    std::optional<std::vector<std::string>> default_set;
    std::map<std::string, Permission> permissions;  // std::string orders by bytes
};

// One context in which a command is allowed. Local entries carry an empty origin and remote ones
// an https origin; both copy the capability's window list.
struct Entry {
    bool local = true;
    std::string origin;
    std::vector<std::string> windows;
};

// A capability as read from the capabilities file; its permission references are resolved only
// later, in resolve.
struct Capability {
    std::string identifier;
    bool local = false;
    std::vector<std::string> remote;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// True when text is non-empty and every byte is a lowercase ASCII letter, a digit or one of
// allowed_extra. For example, "read_file" passes with "_", while "ReadFile" and "" fail.
bool all_of_chars(std::string_view text, std::string_view allowed_extra) {
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || allowed_extra.find(c) != std::string_view::npos;
    });
}

json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    // A parse error is rethrown through fail with the path in front, so every message names the
    // file at fault.
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        fail(path + ": " + e.what());
    }
}

// Rejects non-objects and any key outside the set, so a misspelt key fails the build instead of
// being ignored. It requires no key to be present; callers check that themselves.
void expect_only_keys(const json& object, const std::set<std::string>& keys, const std::string& where) {
    if (!object.is_object()) fail(where + ": expected an object");
    for (const auto& [key, value] : object.items()) {
        if (!keys.contains(key)) fail(where + ": unknown key \"" + key + "\"");
    }
}

// An empty array yields an empty list; a non-array, or any element that is not text, fails.
std::vector<std::string> string_list(const json& value, const std::string& where) {
    if (!value.is_array()) fail(where + ": expected a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) fail(where + ": expected a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Command names allow only lowercase letters, digits and "_", so "-" never appears in a command
// and is free to separate words in permission identifiers.
void check_command_names(const std::vector<std::string>& names, const std::string& where) {
    for (const auto& name : names) {
        if (!all_of_chars(name, "_")) fail(where + ": bad command name \"" + name + "\"");
    }
}

// Stock modules follow one rule: per command an "allow-" and a "deny-" permission, named after the
// command with "_" turned into "-".
void add_stock_permissions(Manifest& manifest, const std::vector<std::string>& commands, const std::string& where) {
    // For example, command "read_file" yields "allow-read-file" allowing it and "deny-read-file"
    // denying it. A command listed twice, or an explicit permission later given one of these
    // names, fails as defined twice.
    for (const auto& command : commands) {
        std::string stem = command;
        std::ranges::replace(stem, '_', '-');
        for (const auto& [prefix, allow] : {std::pair{"allow-", true}, std::pair{"deny-", false}}) {
            Permission permission;
            (allow ? permission.allow : permission.deny).push_back(command);
            if (!manifest.permissions.emplace(prefix + stem, std::move(permission)).second) {
                fail(where + ": permission " + prefix + stem + " defined twice");
            }
        }
    }
}

// Stock permissions are added before the explicit ones, so an explicit permission can never
// replace a generated one. Default set members are only stored here; check_default_sets checks
// them once every manifest is known.
void read_manifest(const std::string& path, std::map<std::string, Manifest>& manifests) {
    json doc = read_json(path);
    expect_only_keys(doc, {"key", "commands", "permissions", "default"}, path);
    if (!doc.contains("key") || !doc["key"].is_string()) fail(path + ": missing \"key\"");
    const std::string key = doc["key"].get<std::string>();
    Manifest manifest;
    if (doc.contains("commands")) {
        auto commands = string_list(doc["commands"], path + " commands");
        check_command_names(commands, path);
        add_stock_permissions(manifest, commands, path);
    }
    if (doc.contains("permissions")) {
        if (!doc["permissions"].is_array()) fail(path + ": \"permissions\" must be a list");
        for (const auto& item : doc["permissions"]) {
            expect_only_keys(item, {"identifier", "allow", "deny"}, path + " permission");
            if (!item.contains("identifier") || !item["identifier"].is_string()) fail(path + ": permission without identifier");
            const std::string id = item["identifier"].get<std::string>();
            if (!all_of_chars(id, "-")) fail(path + ": bad permission identifier \"" + id + "\"");
            Permission permission;
            if (item.contains("allow")) permission.allow = string_list(item["allow"], path + " " + id);
            if (item.contains("deny")) permission.deny = string_list(item["deny"], path + " " + id);
            check_command_names(permission.allow, path + " " + id);
            check_command_names(permission.deny, path + " " + id);
            if (!manifest.permissions.emplace(id, std::move(permission)).second) {
                fail(path + ": permission " + id + " defined twice");
            }
        }
    }
    if (doc.contains("default")) manifest.default_set = string_list(doc["default"], path + " default");
    // Manifest keys must be unique across all input files. The map then orders them by key bytes,
    // not by argument order.
    if (!manifests.emplace(key, std::move(manifest)).second) fail(path + ": manifest " + key + " defined twice");
}

// The plugin name in a command key: a core module drops its "core:" prefix.
std::string command_key(const std::string& manifest_key, const std::string& command) {
    // For example, "core:fs" with "read_file" gives "plugin:fs|read_file", "dialog" with "open"
    // gives "plugin:dialog|open", and the app's own manifest gives just "read_file".
    if (manifest_key == app_manifest_key) return command;
    std::string plugin = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    return "plugin:" + plugin + "|" + command;
}

// Resolves permission references against a map it only refers to, so the map must outlive the
// Resolver, as it does for the temporaries in run and resolve.
class Resolver {
public:
    explicit Resolver(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

    // Appends (manifest key, permission) for every permission that the reference stands for,
    // following references to sets into further manifests.
    void expand(const std::string& from_manifest, const std::string& reference,
                std::vector<std::pair<std::string, const Permission*>>& out, std::vector<std::string>& path) const {
        std::string manifest_key = from_manifest;
        std::string id = reference;
        // The last colon splits the reference, so "core:fs:allow-read" looks up "allow-read" in
        // manifest "core:fs". A reference without a colon stays in from_manifest.
        if (auto colon = reference.rfind(':'); colon != std::string::npos) {
            manifest_key = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        const std::string full = manifest_key + ":" + id;
        // path holds only the sets being expanded right now, pushed and popped around the
        // recursion. A set reached by two separate branches is fine, but a set that reaches itself
        // fails.
        if (std::ranges::find(path, full) != path.end()) fail("permission sets refer to each other: " + full);
        auto manifest = manifests_.find(manifest_key);
        if (manifest == manifests_.end()) fail("unknown manifest in reference \"" + reference + "\"");
        // A permission is looked up before the default set, so a permission whose identifier is
        // "default" takes the set's place.
        if (auto permission = manifest->second.permissions.find(id); permission != manifest->second.permissions.end()) {
            out.emplace_back(manifest_key, &permission->second);
            return;
        }
        if (id == "default" && manifest->second.default_set) {
            path.push_back(full);
            // Members are expanded relative to this manifest, so a bare member names a permission
            // of the manifest that owns the set.
            for (const auto& member : *manifest->second.default_set) expand(manifest_key, member, out, path);
            path.pop_back();
            return;
        }
        fail("unknown permission \"" + reference + "\" (looked up in " + manifest_key + ")");
    }

    // Expands every default set once and discards the result, so that unknown references and
    // cycles fail even in sets no capability uses.
    void check_default_sets() const {
        for (const auto& [key, manifest] : manifests_) {
            if (!manifest.default_set) continue;
            std::vector<std::pair<std::string, const Permission*>> ignored;
            std::vector<std::string> path;
            expand(key, "default", ignored, path);
        }
    }

private:
    const std::map<std::string, Manifest>& manifests_;
};

std::string substitute(std::string text, const std::map<std::string, std::string>& defines, const std::string& where) {
    for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at)) {
        auto end = text.find('}', at);
        if (end == std::string::npos) fail(where + ": unclosed ${ in \"" + text + "\"");
        auto name = text.substr(at + 2, end - at - 2);
        auto value = defines.find(name);
        if (value == defines.end()) fail(where + ": no --define for " + name);
        text.replace(at, end - at + 1, value->second);
        at += value->second.size();
    }
    return text;
}

// Remote origins are origin-only texts: "https://" and a host, no port, path or trailing "/".
void check_origin(const std::string& origin, const std::string& where) {
    constexpr std::string_view scheme = "https://";
    if (!origin.starts_with(scheme) || !all_of_chars(origin.substr(scheme.size()), "-.")) {
        fail(where + ": remote origin must be \"https://\" and a host name: \"" + origin + "\"");
    }
}

// Returns the capabilities in resolveOrder, or in file order when there is none. It also fills
// listed_order with the file order, which emit writes out as the identifier list.
std::vector<Capability> read_capabilities(const std::string& path, const std::map<std::string, std::string>& defines,
                                          std::vector<std::string>& listed_order) {
    json doc = read_json(path);
    expect_only_keys(doc, {"$comment", "resolveOrder", "capabilities"}, path);
    if (!doc.contains("capabilities") || !doc["capabilities"].is_array()) fail(path + ": missing \"capabilities\"");
    std::map<std::string, Capability> by_id;
    for (const auto& item : doc["capabilities"]) {
        expect_only_keys(item, {"identifier", "local", "remote", "windows", "permissions"}, path + " capability");
        Capability capability;
        if (!item.contains("identifier") || !item["identifier"].is_string()) fail(path + ": capability without identifier");
        capability.identifier = item["identifier"].get<std::string>();
        const std::string where = path + " " + capability.identifier;
        if (!item.contains("local") || !item["local"].is_boolean()) fail(where + ": \"local\" must be true or false");
        capability.local = item["local"].get<bool>();
        if (item.contains("remote")) {
            for (auto& origin : string_list(item["remote"], where)) {
                capability.remote.push_back(substitute(origin, defines, where));
                check_origin(capability.remote.back(), where);
            }
        }
        // Every capability must grant at least one context, so every command key that resolve
        // creates gets at least one entry.
        if (!capability.local && capability.remote.empty()) fail(where + ": grants no context");
        // "windows" may be missing but then fails as empty; "permissions" may be missing or empty.
        capability.windows = string_list(item.value("windows", json::array()), where + " windows");
        if (capability.windows.empty()) fail(where + ": names no window");
        capability.permissions = string_list(item.value("permissions", json::array()), where + " permissions");
        listed_order.push_back(capability.identifier);
        if (!by_id.emplace(capability.identifier, std::move(capability)).second) fail(where + ": defined twice");
    }
    // With no resolveOrder the file order is used, which always passes the checks below.
    auto order = string_list(doc.value("resolveOrder", json(listed_order)), path + " resolveOrder");
    std::vector<Capability> ordered;
    for (const auto& id : order) {
        auto it = by_id.find(id);
        // Each found capability is erased once moved, so naming it again lands here just like an
        // unknown name.
        if (it == by_id.end()) fail(path + ": resolveOrder names \"" + id + "\" twice or unknown");
        ordered.push_back(std::move(it->second));
        by_id.erase(it);
    }
    // Any capability left over was not named in resolveOrder; the first one in identifier order is
    // reported.
    if (!by_id.empty()) fail(path + ": resolveOrder leaves out \"" + by_id.begin()->first + "\"");
    return ordered;
}

// Maps each command key to the contexts that allow it. Each capability's local and remote contexts
// are appended, in capability order, to the key of every command its permissions allow, so a local
// capability with one origin adds two entries per command. Bare references resolve in the app's
// own manifest, which must be among the inputs.
std::map<std::string, std::vector<Entry>> resolve(const std::vector<Capability>& capabilities,
                                                  const std::map<std::string, Manifest>& manifests) {
    Resolver resolver(manifests);
    std::map<std::string, std::vector<Entry>> allowed;
    for (const auto& capability : capabilities) {
        std::vector<Entry> contexts;
        if (capability.local) contexts.push_back(Entry{true, "", capability.windows});
        for (const auto& origin : capability.remote) contexts.push_back(Entry{false, origin, capability.windows});
        for (const auto& reference : capability.permissions) {
            std::vector<std::pair<std::string, const Permission*>> permissions;
            std::vector<std::string> path;
            resolver.expand(std::string(app_manifest_key), reference, permissions, path);
            for (const auto& [manifest_key, permission] : permissions) {
                // The runtime authority keeps no denied table: a capability that named a deny
                // permission would be refused nothing, so it is a data error here.
                if (!permission->deny.empty()) {
                    fail(capability.identifier + ": \"" + reference + "\" denies commands, which the access check does not support");
                }
                for (const auto& command : permission->allow) {
                    // A key collects entries from all capabilities, and the map orders the keys by
                    // bytes for emit.
                    auto& entries = allowed[command_key(manifest_key, command)];
                    entries.insert(entries.end(), contexts.begin(), contexts.end());
                }
            }
        }
    }
    return allowed;
}

// Writes text as a C++ string literal. Quote and backslash are escaped, and control bytes and
// bytes from 0x7F up become three-digit octal escapes; for example, byte 0xC3 becomes \303. Always
// using three digits keeps a following digit from being read into the escape.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Gives {"a", "b"} for two items and {} for none.
std::string list_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
    return out + "}";
}

// Produces the whole generated source: manifests in key order, their permissions in identifier
// order, and command keys in key order. The output therefore does not depend on the order in which
// manifest files are given.
std::string emit(const std::map<std::string, Manifest>& manifests, const std::vector<std::string>& capability_ids,
                 const std::map<std::string, std::vector<Entry>>& allowed) {
    std::ostringstream out;
    out << "// Generated by access_table_gen from client/capabilities. Edit the data files, not this file.\n"
           "#include \"context/access_table_data.h\"\n\n"
           "namespace wrenholm::access_data {\nnamespace {\n\n"
           "using std::string_view;\n\n";

    // Command lists are named after their content, so that equal lists are written once.
    std::map<std::vector<std::string>, std::string> lists;
    // Each list array is written the first time it is needed, ahead of the array that uses it,
    // since a constexpr name must be declared before use. An empty list is written as {} instead
    // of a zero-length array, which C++ does not allow.
    auto list_name = [&](const std::vector<std::string>& items) -> std::string {
        if (items.empty()) return "{}";
        // Names are numbered by how many distinct lists exist, so the first is list_0. The same
        // items in another order count as a different list.
        auto [it, added] = lists.emplace(items, "list_" + std::to_string(lists.size()));
        if (added) out << "constexpr string_view " << it->second << "[] = " << list_literal(items) << ";\n";
        return it->second;
    };

    std::vector<std::string> manifest_rows;
    std::size_t index = 0;
    for (const auto& [key, manifest] : manifests) {
        std::vector<std::string> rows;
        for (const auto& [id, permission] : manifest.permissions) {
            auto allow = list_name(permission.allow);
            auto deny = list_name(permission.deny);
            rows.push_back("    {" + literal(id) + ", " + allow + ", " + deny + ", std::nullopt},\n");
        }
        std::string permissions = "{}";
        if (!rows.empty()) {
            // index advances for every manifest, so permissions_N follows the manifest's position,
            // and numbers are skipped for manifests without permissions.
            permissions = "permissions_" + std::to_string(index);
            out << "constexpr Permission " << permissions << "[] = {\n";
            for (const auto& row : rows) out << row;
            out << "};\n";
        }
        std::string default_set = "std::nullopt";
        if (manifest.default_set) {
            // The default set is written inline, with its member references as given in the
            // manifest rather than resolved.
            default_set = "PermissionSet{\"default\", \"\", " + list_name(*manifest.default_set) + "}";
        }
        manifest_rows.push_back("    {" + literal(key) + ", " + default_set + ", " + permissions + "},\n");
        ++index;
    }
    out << "\nconstexpr PermissionManifest manifests[] = {\n";
    for (const auto& row : manifest_rows) out << row;
    out << "};\n\n";

    std::vector<std::string> command_rows;
    index = 0;
    // Each key has at least one entry because every capability grants a context, so no entries
    // array is empty.
    for (const auto& [key, entries] : allowed) {
        std::string name = "entries_" + std::to_string(index++);
        std::vector<std::string> rows;
        for (const auto& entry : entries) {
            auto windows = list_name(entry.windows);
            rows.push_back(std::string("    {EntryContext::") + (entry.local ? "local" : "remote") + ", " +
                           literal(entry.origin) + ", " + windows + "},\n");
        }
        out << "constexpr EntryData " << name << "[] = {\n";
        for (const auto& row : rows) out << row;
        out << "};\n";
        command_rows.push_back("    {" + literal(key) + ", " + name + "},\n");
    }
    out << "\nconstexpr CommandData commands[] = {\n";
    for (const auto& row : command_rows) out << row;
    out << "};\n\n";

    // Identifiers are written in the file's order, not in resolveOrder.
    out << "constexpr string_view capabilities[] = " << list_literal(capability_ids) << ";\n\n";
    out << "}  // namespace\n\n"
           "PermissionManifests permission_manifests() { return manifests; }\n"
           "std::span<const CommandData> resolved_commands() { return commands; }\n"
           "std::span<const string_view> capability_identifiers() { return capabilities; }\n\n"
           "}  // namespace wrenholm::access_data\n";
    return out.str();
}

// Command-line settings. expected holds the --expect counts by name, and manifests holds every
// argument that does not start with "--".
struct Options {
    std::string output;
    std::string capabilities;
    std::map<std::string, std::string> defines;
    std::map<std::string, std::size_t> expected;
    std::vector<std::string> manifests;
};

// Splits at the first "=", so the value may itself contain "=" and may be empty, but the name may
// not.
std::pair<std::string, std::string> split_assignment(const std::string& text, const std::string& option) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) fail(option + " expects NAME=VALUE, got \"" + text + "\"");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the option's value, advancing i so the loop does not read
        // it again.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--output") {
            options.output = value();
        } else if (arg == "--capabilities") {
            options.capabilities = value();
        } else if (arg == "--define") {
            // std::map::insert keeps the first --define of a name, whereas a repeated --expect
            // below overwrites the earlier one.
            options.defines.insert(split_assignment(value(), arg));
        } else if (arg == "--expect") {
            auto [name, number] = split_assignment(value(), arg);
            // A non-numeric count makes std::stoul throw, and main reports that like any other
            // failure.
            options.expected[name] = std::stoul(number);
        } else if (arg.starts_with("--")) {
            fail("unknown option " + arg);
        } else {
            options.manifests.push_back(arg);
        }
    }
    // Only these are required here; missing --expect values are reported by check_counts.
    if (options.output.empty() || options.capabilities.empty() || options.manifests.empty()) {
        fail("usage: access_table_gen --output FILE --capabilities FILE [--define N=V]... --expect NAME=N... MANIFEST...");
    }
    return options;
}

// Gathers every mismatch into one failure: a count with no --expect, a count that differs, and an
// --expect naming no count, such as a misspelt "--expect key=3".
void check_counts(const std::map<std::string, std::size_t>& actual, const std::map<std::string, std::size_t>& expected) {
    std::string problems;
    for (const auto& [name, value] : actual) {
        auto want = expected.find(name);
        if (want == expected.end()) {
            problems += "\n  no --expect " + name + " (found " + std::to_string(value) + ")";
        } else if (want->second != value) {
            problems += "\n  " + name + ": expected " + std::to_string(want->second) + ", found " + std::to_string(value);
        }
    }
    for (const auto& [name, value] : expected) {
        if (!actual.contains(name)) problems += "\n  unknown count " + name;
    }
    if (!problems.empty()) fail("the access tables do not have their expected size:" + problems);
}

void run(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    std::map<std::string, Manifest> manifests;
    for (const auto& path : options.manifests) read_manifest(path, manifests);
    // Runs only after every manifest is read, since a default set may refer into any other
    // manifest.
    Resolver(manifests).check_default_sets();

    std::vector<std::string> listed_order;
    auto capabilities = read_capabilities(options.capabilities, options.defines, listed_order);
    auto allowed = resolve(capabilities, manifests);

    // Counts both stock and explicit permissions. entries counts every context appended, so a
    // command allowed by two capabilities counts twice.
    std::size_t permissions = 0;
    std::size_t default_sets = 0;
    for (const auto& [key, manifest] : manifests) {
        permissions += manifest.permissions.size();
        default_sets += manifest.default_set ? 1 : 0;
    }
    std::size_t entries = 0;
    for (const auto& [key, list] : allowed) entries += list.size();
    check_counts({{"manifests", manifests.size()},
                  {"permissions", permissions},
                  {"default-sets", default_sets},
                  {"keys", allowed.size()},
                  {"entries", entries}},
                 options.expected);

    // All checks run before the file is opened, so a failing count leaves any earlier output
    // untouched.
    const std::string text = emit(manifests, listed_order, allowed);
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so both a failed open and a failed flush are caught here.
    if (!out) fail("cannot write " + options.output);
}

}  // namespace

// Any std::exception, including parse and number errors, ends as a message on stderr and exit
// status 1.
int main(int argc, char** argv) {
    try {
        run(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "access_table_gen: " << e.what() << "\n";
        return 1;
    }
}
