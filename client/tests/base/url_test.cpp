/*
 * Checks the URL parser against a table of inputs, each parsed alone or against a base. Each row
 * gives either the expected serialisation with every field, or the exact error message.
 * ParsesTheTable runs every row through parse_case and also reparses each serialisation to see it
 * read back unchanged. Further tests cover absent versus empty query and fragment, scheme and path
 * kinds, and the setters. The last test hands the same rows, less those marked node_differs, to
 * Node's URL in one run and compares them field by field, skipping when node is not on PATH.
 */
#include "base/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "shell/node_runner.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

// One table row holds the input, an optional base to resolve it against, and either the expected
// serialisation with every field or, when href is null, the exact error text.
struct UrlCase {
    const char* input;
    const char* base = nullptr;
    // Expected serialisation; nullptr when the input must fail with `error`.
    const char* href = nullptr;
    const char* error = nullptr;
    const char* host = "";
    int port = -1;  // -1: absent
    const char* pathname = "";
    const char* search = "";
    const char* hash = "";
    // "null" is the default, kept by every row whose origin is not a scheme, host and port, such
    // as sc:, file:, about: and the app scheme.
    const char* origin = "null";
    const char* username = "";
    const char* password = "";
    // Set where Node's WHATWG URL may answer differently on purpose; says why. Such rows are not
    // compared with Node.
    const char* node_differs = nullptr;
};

// Shared reason for the rows with international host names, which the parser refuses while Node
// converts them.
constexpr const char* kIdna = "international domain names are rejected here, Node maps them";

// clang-format off
const UrlCase kCases[] = {
    // Special URLs: case, default ports, dot segments.
    {.input = "https://EXAMPLE.com:443/a/./b/../c?x#y", .href = "https://example.com/a/c?x#y",
     .host = "example.com", .pathname = "/a/c", .search = "?x", .hash = "#y", .origin = "https://example.com"},
    {.input = "HTTPS://drive.example.net:443/s/1abc?pwd=x#y", .href = "https://drive.example.net/s/1abc?pwd=x#y",
     .host = "drive.example.net", .pathname = "/s/1abc", .search = "?pwd=x", .hash = "#y", .origin = "https://drive.example.net"},
    {.input = "https://h:80/", .href = "https://h:80/", .host = "h", .port = 80, .pathname = "/", .origin = "https://h:80"},
    {.input = "http://h:0080/", .href = "http://h/", .host = "h", .pathname = "/", .origin = "http://h"},
    {.input = "http://h:/", .href = "http://h/", .host = "h", .pathname = "/", .origin = "http://h"},
    {.input = "ws://h:80/a", .href = "ws://h/a", .host = "h", .pathname = "/a", .origin = "ws://h"},
    {.input = "wss://h:443", .href = "wss://h/", .host = "h", .pathname = "/", .origin = "wss://h"},
    {.input = "ftp://h:21/f", .href = "ftp://h/f", .host = "h", .pathname = "/f", .origin = "ftp://h"},
    {.input = "http://h:65536/", .error = "invalid port number"},
    {.input = "http://h:8a/", .error = "invalid port number"},
    {.input = "http://wrenholm.localhost/desktop-bootstrap.html?choose=1",
     .href = "http://wrenholm.localhost/desktop-bootstrap.html?choose=1", .host = "wrenholm.localhost",
     .pathname = "/desktop-bootstrap.html", .search = "?choose=1", .origin = "http://wrenholm.localhost"},
    {.input = "http://EXAMPLE.COM./", .href = "http://example.com./", .host = "example.com.", .pathname = "/",
     .origin = "http://example.com."},
    {.input = "http://h/a/%2e%2E/b/.%2e/%2E/c", .href = "http://h/c", .host = "h", .pathname = "/c", .origin = "http://h"},
    {.input = "http://h/a/..", .href = "http://h/", .host = "h", .pathname = "/", .origin = "http://h"},
    {.input = "http://h/a/.", .href = "http://h/a/", .host = "h", .pathname = "/a/", .origin = "http://h"},
    {.input = "http://h/%zz", .href = "http://h/%zz", .host = "h", .pathname = "/%zz", .origin = "http://h"},
    // Backslashes, missing slashes, stripped whitespace.
    {.input = "HTTP://a\\b\\c", .href = "http://a/b/c", .host = "a", .pathname = "/b/c", .origin = "http://a"},
    {.input = "http://h\\@x/", .href = "http://h/@x/", .host = "h", .pathname = "/@x/", .origin = "http://h"},
    {.input = "http:/example.com/", .href = "http://example.com/", .host = "example.com", .pathname = "/",
     .origin = "http://example.com"},
    {.input = "http:example.com/", .href = "http://example.com/", .host = "example.com", .pathname = "/",
     .origin = "http://example.com"},
    {.input = "http:\\\\\\example.com", .href = "http://example.com/", .host = "example.com", .pathname = "/",
     .origin = "http://example.com"},
    {.input = "  \t http://h/a\n b\t \x01", .href = "http://h/a%20b", .host = "h", .pathname = "/a%20b",
     .origin = "http://h"},
    {.input = "http://h/\x7f", .href = "http://h/%7F", .host = "h", .pathname = "/%7F", .origin = "http://h"},
    // Percent-encode sets of path, query (special and not) and fragment.
    {.input = "http://h/a b\"{}`?c d'e\"<>#f g`<>", .href = "http://h/a%20b%22%7B%7D%60?c%20d%27e%22%3C%3E#f%20g%60%3C%3E",
     .host = "h", .pathname = "/a%20b%22%7B%7D%60", .search = "?c%20d%27e%22%3C%3E", .hash = "#f%20g%60%3C%3E",
     .origin = "http://h"},
    {.input = "sc://h/a?c d'e", .href = "sc://h/a?c%20d'e", .host = "h", .pathname = "/a", .search = "?c%20d'e"},
    {.input = "http://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", .href = "http://h/%C3%BC?%C3%BC#%C3%BC", .host = "h",
     .pathname = "/%C3%BC", .search = "?%C3%BC", .hash = "#%C3%BC", .origin = "http://h"},
    {.input = "http://h/a\xFF", .href = "http://h/a%EF%BF%BD", .host = "h", .pathname = "/a%EF%BF%BD",
     .origin = "http://h", .node_differs = "not valid UTF-8, cannot be handed to Node"},
    {.input = "http://h/?#", .href = "http://h/?#", .host = "h", .pathname = "/", .origin = "http://h"},
    // User name and password.
    {.input = "https://user:pa:ss@h/", .href = "https://user:pa%3Ass@h/", .host = "h", .pathname = "/",
     .origin = "https://h", .username = "user", .password = "pa%3Ass"},
    {.input = "http://a@b@c/", .href = "http://a%40b@c/", .host = "c", .pathname = "/", .origin = "http://c",
     .username = "a%40b"},
    {.input = "http://u s;[]|:p=w@h/", .href = "http://u%20s%3B%5B%5D%7C:p%3Dw@h/", .host = "h", .pathname = "/",
     .origin = "http://h", .username = "u%20s%3B%5B%5D%7C", .password = "p%3Dw"},
    {.input = "http://:@h/", .href = "http://h/", .host = "h", .pathname = "/", .origin = "http://h"},
    {.input = "http://user@/", .error = "empty host"},
    {.input = "http:///", .error = "empty host"},
    // Hosts: forbidden code points, percent-decoding, IPv4 forms, IPv6.
    {.input = "https://a b/", .error = "invalid domain character"},
    {.input = "http://a%20b/", .error = "invalid domain character"},
    {.input = "http://ex%2Fample/", .error = "invalid domain character"},
    {.input = "http://a<b/", .error = "invalid domain character"},
    {.input = "http://a%41b/", .href = "http://aab/", .host = "aab", .pathname = "/", .origin = "http://aab"},
    {.input = "http://0x7f.1/", .href = "http://127.0.0.1/", .host = "127.0.0.1", .pathname = "/", .origin = "http://127.0.0.1"},
    {.input = "http://2130706433/", .href = "http://127.0.0.1/", .host = "127.0.0.1", .pathname = "/", .origin = "http://127.0.0.1"},
    {.input = "http://0177.0.0.1./", .href = "http://127.0.0.1/", .host = "127.0.0.1", .pathname = "/", .origin = "http://127.0.0.1"},
    {.input = "http://0xffffffff/", .href = "http://255.255.255.255/", .host = "255.255.255.255", .pathname = "/",
     .origin = "http://255.255.255.255"},
    {.input = "http://4294967296/", .error = "invalid IPv4 address"},
    {.input = "http://1.2.3.256/", .error = "invalid IPv4 address"},
    {.input = "http://1.2.3.09/", .error = "invalid IPv4 address"},
    {.input = "http://1.2.3.4.5/", .error = "invalid IPv4 address"},
    {.input = "http://foo.0x/", .error = "invalid IPv4 address"},
    {.input = "http://a.1b/", .href = "http://a.1b/", .host = "a.1b", .pathname = "/", .origin = "http://a.1b"},
    {.input = "http://[::1]:80/", .href = "http://[::1]/", .host = "[::1]", .pathname = "/", .origin = "http://[::1]"},
    {.input = "http://[0:0:0:0:0:FFFF:7f00:1]:8080/x", .href = "http://[::ffff:7f00:1]:8080/x",
     .host = "[::ffff:7f00:1]", .port = 8080, .pathname = "/x", .origin = "http://[::ffff:7f00:1]:8080"},
    {.input = "http://[1:0:0:2::3:0]/", .href = "http://[1::2:0:0:3:0]/", .host = "[1::2:0:0:3:0]", .pathname = "/",
     .origin = "http://[1::2:0:0:3:0]"},
    {.input = "http://[::127.0.0.1]/", .href = "http://[::7f00:1]/", .host = "[::7f00:1]", .pathname = "/",
     .origin = "http://[::7f00:1]"},
    {.input = "http://[1:2:3:4:5:6:7:8]/", .href = "http://[1:2:3:4:5:6:7:8]/", .host = "[1:2:3:4:5:6:7:8]",
     .pathname = "/", .origin = "http://[1:2:3:4:5:6:7:8]"},
    {.input = "http://[::1/", .error = "invalid IPv6 address"},
    {.input = "http://[1:2:3:4:5:6:7:8:9]/", .error = "invalid IPv6 address"},
    {.input = "http://[1::2::3]/", .error = "invalid IPv6 address"},
    {.input = "http://[::1.2.3]/", .error = "invalid IPv6 address"},
    {.input = "https://b\xC3\xBC" "cher.example/", .error = "international domain names are not supported",
     .node_differs = kIdna},
    {.input = "http://%C3%BC.example/", .error = "international domain names are not supported", .node_differs = kIdna},
    {.input = "http://xn--bcher-kva.example/", .error = "international domain names are not supported",
     .node_differs = kIdna},
    // blob: and other opaque paths.
    {.input = "blob:https://app.example.net/uuid", .href = "blob:https://app.example.net/uuid",
     .pathname = "https://app.example.net/uuid", .origin = "https://app.example.net"},
    {.input = "blob:https://app.example.net:444/uuid#Quorvane-Online-1.exe",
     .href = "blob:https://app.example.net:444/uuid#Quorvane-Online-1.exe",
     .pathname = "https://app.example.net:444/uuid", .hash = "#Quorvane-Online-1.exe",
     .origin = "https://app.example.net:444"},
    {.input = "blob:ws://h/x", .href = "blob:ws://h/x", .pathname = "ws://h/x"},
    {.input = "blob:d3958f5c-0777", .href = "blob:d3958f5c-0777", .pathname = "d3958f5c-0777"},
    {.input = "about:blank", .href = "about:blank", .pathname = "blank"},
    {.input = "data:text/html,<b>x\x01 y</b> ", .href = "data:text/html,<b>x%01 y</b>", .pathname = "text/html,<b>x%01 y</b>"},
    {.input = "javascript:alert(1)", .href = "javascript:alert(1)", .pathname = "alert(1)"},
    {.input = "mailto:a@b?subject=x y", .href = "mailto:a@b?subject=x%20y", .pathname = "a@b", .search = "?subject=x%20y"},
    // Non-special URLs with a host: our app scheme among them.
    {.input = "wrenholm://localhost/native/picker.html?x=1", .href = "wrenholm://localhost/native/picker.html?x=1",
     .host = "localhost", .pathname = "/native/picker.html", .search = "?x=1"},
    {.input = "WRENHOLM://LocalHost/a/../b", .href = "wrenholm://LocalHost/b", .host = "LocalHost", .pathname = "/b"},
    {.input = "wrenholm://localhost", .href = "wrenholm://localhost", .host = "localhost"},
    {.input = "wrenholm://localhost/..", .href = "wrenholm://localhost/", .host = "localhost", .pathname = "/",
     .node_differs = "Node 20 (ada 2.9) drops the path here; the URL Standard keeps \"/\""},
    {.input = "sc://h:8080/a", .href = "sc://h:8080/a", .host = "h", .port = 8080, .pathname = "/a"},
    {.input = "sc://[::1]/", .href = "sc://[::1]/", .host = "[::1]", .pathname = "/"},
    {.input = "sc://%41\x01/", .href = "sc://%41%01/", .host = "%41%01", .pathname = "/"},
    {.input = "sc://a b/", .error = "invalid host character"},
    {.input = "sc:///a", .href = "sc:///a", .pathname = "/a"},
    {.input = "sc:/.//p", .href = "sc:/.//p", .pathname = "//p"},
    // file: URLs and Windows drive letters.
    {.input = "file:///C:/x/../..", .href = "file:///C:/", .pathname = "/C:/"},
    {.input = "file://C:/x", .href = "file:///C:/x", .pathname = "/C:/x"},
    {.input = "file:c:\\foo\\bar", .href = "file:///c:/foo/bar", .pathname = "/c:/foo/bar"},
    {.input = "file:///C|/a", .href = "file:///C:/a", .pathname = "/C:/a"},
    {.input = "file://LOCALHOST/x", .href = "file:///x", .pathname = "/x"},
    {.input = "file://server/share/a", .href = "file://server/share/a", .host = "server", .pathname = "/share/a"},
    {.input = "/z", .base = "file:///C:/dir/file", .href = "file:///C:/z", .pathname = "/C:/z"},
    {.input = "/D:/y", .base = "file:///C:/dir/file", .href = "file:///D:/y", .pathname = "/D:/y"},
    {.input = "..", .base = "file:///C:/", .href = "file:///C:/", .pathname = "/C:/"},
    // Relative references.
    {.input = "../x", .base = "https://h/a/b/c?q#f", .href = "https://h/a/x", .host = "h", .pathname = "/a/x",
     .origin = "https://h"},
    {.input = "../../../x", .base = "https://h/a/b", .href = "https://h/x", .host = "h", .pathname = "/x",
     .origin = "https://h"},
    {.input = "/y?q", .base = "https://u:p@h:8443/a/b", .href = "https://u:p@h:8443/y?q", .host = "h", .port = 8443,
     .pathname = "/y", .search = "?q", .origin = "https://h:8443", .username = "u", .password = "p"},
    {.input = "//other/p", .base = "https://u:p@h/a", .href = "https://other/p", .host = "other", .pathname = "/p",
     .origin = "https://other"},
    {.input = "\\\\other\\p", .base = "http://h/a", .href = "http://other/p", .host = "other", .pathname = "/p",
     .origin = "http://other"},
    {.input = "?n", .base = "http://h/a?q#f", .href = "http://h/a?n", .host = "h", .pathname = "/a", .search = "?n",
     .origin = "http://h"},
    {.input = "#g", .base = "http://h/a?q#f", .href = "http://h/a?q#g", .host = "h", .pathname = "/a", .search = "?q",
     .hash = "#g", .origin = "http://h"},
    {.input = "", .base = "http://h/a?q#f", .href = "http://h/a?q", .host = "h", .pathname = "/a", .search = "?q",
     .origin = "http://h"},
    {.input = "http:x", .base = "http://h/a/b", .href = "http://h/a/x", .host = "h", .pathname = "/a/x", .origin = "http://h"},
    {.input = "https:x", .base = "http://h/a/b", .href = "https://x/", .host = "x", .pathname = "/", .origin = "https://x"},
    {.input = "picker.html?x=1", .base = "wrenholm://localhost/native/index.html",
     .href = "wrenholm://localhost/native/picker.html?x=1", .host = "localhost", .pathname = "/native/picker.html",
     .search = "?x=1"},
    {.input = "//h/a", .base = "wrenholm://localhost/x", .href = "wrenholm://h/a", .host = "h", .pathname = "/a"},
    {.input = "#f", .base = "about:blank", .href = "about:blank#f", .pathname = "blank", .hash = "#f"},
    {.input = "x", .base = "about:blank", .error = "relative URL with an opaque-path base"},
    {.input = "?q", .base = "data:x,y", .error = "relative URL with an opaque-path base",
     .node_differs = "Node 20 (ada 2.9) resolves a query against an opaque path; the URL Standard fails"},
    {.input = "/a", .error = "relative URL without a base"},
    {.input = "", .error = "relative URL without a base"},
};
// clang-format on

std::string describe(const UrlCase& c) {
    // Names the row in failure traces, adding its base when it has one.
    std::string text = "input \"" + std::string(c.input) + "\"";
    if (c.base) text += " against \"" + std::string(c.base) + "\"";
    return text;
}

// Parses the input alone, or parses the base first and then the input against it; "/a" alone
// therefore fails with "relative URL without a base".
Result<Url> parse_case(const UrlCase& c) {
    if (!c.base) return Url::parse(c.input);
    auto base = Url::parse(c.base);
    // A base that fails to parse makes the row fail with the base's error.
    if (!base) return base;
    return Url::parse(c.input, &*base);
}

TEST(Url, ParsesTheTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(describe(c));
        const auto url = parse_case(c);
        if (!c.href) {
            // The streamed href is built only when the parse wrongly succeeded, to show what it
            // produced.
            ASSERT_FALSE(url.has_value()) << url->href();
            EXPECT_EQ(url.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host(), c.host);
        // A table port of -1 expects no port; any other value expects that number.
        EXPECT_EQ(url->port(), c.port < 0 ? std::nullopt
                                          : std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.port)));
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->search(), c.search);
        EXPECT_EQ(url->hash(), c.hash);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        // The serialisation reads back as itself.
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(Url, KeepsAnAbsentQueryOrFragmentApartFromAnEmptyOne) {
    const auto bare = Url::parse("http://h/p").value();
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);
    const auto empty = Url::parse("http://h/p?#").value();
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    // A present query and fragment come back without their leading "?" and "#".
    const auto full = Url::parse("http://h/p?a=1#top").value();
    EXPECT_EQ(full.query(), "a=1");
    EXPECT_EQ(full.fragment(), "top");
}

TEST(Url, TellsSchemeKindsAndPathKindsApart) {
    // The scheme is stored in lower case whatever the input's case.
    EXPECT_EQ(Url::parse("HTTPS://h/").value().scheme(), "https");
    EXPECT_TRUE(Url::parse("file:///x").value().is_special());
    // A non-special scheme with an authority still gets a path of segments, not an opaque one.
    EXPECT_FALSE(Url::parse("wrenholm://localhost/").value().is_special());
    EXPECT_FALSE(Url::parse("wrenholm://localhost/").value().has_opaque_path());
    // Schemes not followed by "//", like blob: and about:, keep everything up to the query or
    // fragment as one opaque path.
    EXPECT_TRUE(Url::parse("blob:https://h/id").value().has_opaque_path());
    EXPECT_TRUE(Url::parse("about:blank").value().has_opaque_path());
}

TEST(Url, SettersEncodeAndNormaliseLikeTheUrlApi) {
    auto url = Url::parse("https://h/old?q#f").value();
    // The value is read as path text: the space is encoded, ".." removes "a b", and ? and # are
    // encoded rather than starting a query or fragment, giving "/c%3Fd%23e".
    url.set_pathname("a b/../c?d#e");
    EXPECT_EQ(url.href(), "https://h/c%3Fd%23e?q#f");
    // A leading "?" is dropped, and the space and "#" inside are encoded, since the whole value is
    // query.
    url.set_search("?x y#z");
    EXPECT_EQ(url.href(), "https://h/c%3Fd%23e?x%20y%23z#f");
    EXPECT_EQ(url.search(), "?x%20y%23z");
    url.set_hash("#a b");
    EXPECT_EQ(url.hash(), "#a%20b");
    // Empty values remove the query and the fragment entirely, so query() becomes nullopt rather
    // than "".
    url.set_search("");
    url.set_hash("");
    EXPECT_EQ(url.href(), "https://h/c%3Fd%23e");
    EXPECT_EQ(url.query(), std::nullopt);

    auto app = Url::parse("wrenholm://localhost/a").value();
    // A non-special URL may have an empty path, and its href then ends at the host.
    app.set_pathname("");
    EXPECT_EQ(app.href(), "wrenholm://localhost");
    // A path without a leading slash gets one, because the URL has a host.
    app.set_pathname("native/picker.html");
    EXPECT_EQ(app.href(), "wrenholm://localhost/native/picker.html");

    // The opaque path of "data:a b ?x" is "a b ", trailing space included, because the query
    // follows it.
    auto opaque = Url::parse("data:a b ?x").value();
    // Setting the pathname of an opaque-path URL leaves it unchanged.
    opaque.set_pathname("/ignored");
    EXPECT_EQ(opaque.pathname(), "a b ");
    // Without a query behind them, trailing spaces would end the URL and be lost on reading it back.
    opaque.set_search("");
    EXPECT_EQ(opaque.href(), "data:a b");
}

// ---- Comparison with Node's own WHATWG URL --------------------------------------------------

// Parses each row with `new URL(input, base)` and prints, per row, its fields or null on failure.
constexpr const char* kNodeScript =
    "const rows = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
    "console.log(JSON.stringify(rows.map((r) => {"
    "  try {"
    "    const u = r.base === null ? new URL(r.input) : new URL(r.input, r.base);"
    "    return {href: u.href, host: u.hostname, port: u.port, pathname: u.pathname, search: u.search,"
    "            hash: u.hash, origin: u.origin, username: u.username, password: u.password};"
    "  } catch (e) { return null; }"
    "})));";

// Node's answers come from a single run over a JSON file of all compared rows, so answer i belongs
// to compared[i].
TEST(Url, AgreesWithNodeOnEveryRow) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not on PATH; the table cannot be checked against Node's URL";

    std::vector<const UrlCase*> compared;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& c : kCases) {
        // Rows marked node_differs stay out of both the file and compared, which keeps the two in
        // step.
        if (c.node_differs) continue;
        compared.push_back(&c);
        // A missing base is written as JSON null, which the script tests in order to use the
        // one-argument URL constructor.
        rows.push_back({{"input", c.input}, {"base", c.base ? nlohmann::json(c.base) : nlohmann::json()}});
    }
    const test::TempDir dir;
    const auto file = dir / "rows.json";
    // The temporary stream is flushed and closed at the end of this statement, before node reads
    // the file.
    std::ofstream(file) << rows.dump();
    // The script goes inside single quotes for the shell, which works because it uses only double
    // quotes within.
    const auto run = testing::run_captured(std::string("node -e '") + kNodeScript + "' '" + file.string() + "'");
    ASSERT_EQ(run.exit_code, 0) << "node failed: " << run.output;
    const auto answers = nlohmann::json::parse(run.output);
    // There must be exactly one answer per compared row; any other count would pair rows with the
    // wrong answers.
    ASSERT_EQ(answers.size(), compared.size());

    for (std::size_t i = 0; i < compared.size(); ++i) {
        const auto& c = *compared[i];
        const auto& theirs = answers[i];
        SCOPED_TRACE(describe(c));
        const auto ours = parse_case(c);
        // A row we refuse must be refused by Node too, which the script reports as null.
        if (!ours) {
            EXPECT_TRUE(theirs.is_null()) << "Node accepts it as " << theirs.dump();
            continue;
        }
        ASSERT_FALSE(theirs.is_null()) << "Node rejects what we read as " << ours->href();
        // at() fails on a missing key, and each field read here is a string in Node's URL.
        const auto field = [&](const char* key) { return theirs.at(key).get<std::string>(); };
        EXPECT_EQ(ours->href(), field("href"));
        // Our host() is compared with Node's hostname, which has no port; for IPv6 both keep the
        // brackets, as in "[::1]".
        EXPECT_EQ(ours->host(), field("host"));
        // Node gives the port as a string, "" when absent or default, so ours is turned into that
        // form.
        EXPECT_EQ(ours->port() ? std::to_string(*ours->port()) : "", field("port"));
        EXPECT_EQ(ours->pathname(), field("pathname"));
        EXPECT_EQ(ours->search(), field("search"));
        EXPECT_EQ(ours->hash(), field("hash"));
        EXPECT_EQ(ours->origin(), field("origin"));
        EXPECT_EQ(ours->username(), field("username"));
        // Both sides give user names and passwords percent-encoded, e.g. "pa%3Ass" for "pa:ss".
        EXPECT_EQ(ours->password(), field("password"));
    }
}

}  // namespace
}  // namespace wrenholm
