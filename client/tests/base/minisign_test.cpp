/*
 * Checks the minisign key and signature parsers and the verifiers against files made by the
 * installed minisign program, whose key pairs the fixture makes in a fresh temporary directory for
 * each test. Parsed keys and signatures go either to verify_minisign with the whole content in
 * memory, or to a MinisignVerifier fed through update and closed with finish. One test runs
 * minisign -V on each altered file layout and requires the same accept-or-refuse answer here.
 * Other tests build keys and signatures by hand to check a small-order key, line-length limits and
 * error messages.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/minisign.h"
#include "base/minisign_tool.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

// The file's lines, changed by `edit`, joined again.
template <class Edit>
std::string edit_lines(const std::string& text, Edit edit) {
    // Splits at each \n only, so CRs and NULs stay inside lines for cases to alter; after `edit`,
    // each line, the last included, is joined with a \n after it.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    edit(lines);
    std::string joined;
    for (const auto& l : lines) joined += l + "\n";
    return joined;
}

// Each test gets its own directory, two key pairs made by minisign, and the package file written
// in SetUp.
class MinisignTest : public ::testing::Test {
protected:
    // The key pairs are already built when SetUp runs; it checks they were made, then writes the
    // content to the package path.
    void SetUp() override {
#ifdef _WIN32
        // Windows (and Wine on the build host) has no minisign to make the keys with.
        if (!test::minisign_available()) GTEST_SKIP() << "the minisign program is missing";
#endif
        ASSERT_TRUE(test::minisign_available()) << "the minisign program is missing (scripts/install-deps)";
        ASSERT_TRUE(ours.ok());
        ASSERT_TRUE(theirs.ok());
        test::write_text(package, content);
    }

    // Parses both texts and then verifies; the first error, from either parser or from the check,
    // is returned unchanged, so parse and verify messages can be compared through one call.
    Result<void> verify(const std::string& key_text, const std::string& signature_text, const std::string& file) {
        auto key = parse_minisign_public_key(key_text);
        if (!key) return fail(key.error());
        auto signature = parse_minisign_signature(signature_text);
        if (!signature) return fail(signature.error());
        return verify_minisign(*key, *signature, file);
    }

    // dir is declared first because ours, theirs and package are all built from its path, and
    // members are built in declaration order.
    test::TempDir dir;
    test::MinisignKeyPair ours{dir.path(), "ours"};
    test::MinisignKeyPair theirs{dir.path(), "theirs"};
    std::filesystem::path package = dir / "setup.exe";
    // Two bytes, 70,000 filler bytes and three more: 70,005 bytes in all.
    std::string content = std::string("MZ") + std::string(70000, 'x') + "end";
};

TEST_F(MinisignTest, AcceptsBothFormsFromTheRealProgramAndRejectsEachKindOfTamperingWithItsOwnText) {
    // Each check runs for both forms minisign writes: the pre-hashed one and the legacy one.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
        // The helper returns the signature file's text, checked to be non-empty before it is
        // parsed.
        const std::string signature = ours.sign(package, "timestamp:1 file:setup.exe", legacy);
        ASSERT_FALSE(signature.empty());
        auto parsed = parse_minisign_signature(signature);
        ASSERT_TRUE(parsed);
        // The parsed algorithm must match the form asked for, and the trusted comment comes back
        // without its "trusted comment: " prefix.
        EXPECT_EQ(parsed->algorithm, legacy ? MinisignAlgorithm::legacy : MinisignAlgorithm::prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:setup.exe");

        EXPECT_TRUE(verify(ours.public_key_text(), signature, content));

        std::string flipped = content;
        // Flips the lowest bit of one byte in the middle of the content; the signature still
        // parses, so the refusal must come from the content check.
        flipped[40000] = static_cast<char>(flipped[40000] ^ 0x01);
        EXPECT_EQ(verify(ours.public_key_text(), signature, flipped).error().message,
                  "the package does not match its signature");

        // A good signature from the other key pair: its key id differs from ours, so the message
        // must name the other key instead of a content mismatch.
        const std::string other = theirs.sign(package, "timestamp:1 file:setup.exe", legacy);
        const auto other_result = verify(ours.public_key_text(), other, content);
        ASSERT_FALSE(other_result);
        EXPECT_TRUE(other_result.error().message.starts_with("the package was signed with another key (key id "))
            << other_result.error().message;

        // Our signature, its key id changed.
        const std::string renamed = edit_lines(signature, [](std::vector<std::string>& lines) {
            // The decoded signature line is a two-byte algorithm tag followed by the key id, so
            // byte 2 is the id's first byte and the signature bytes stay intact.
            std::string bytes = base64_decode(lines[1]).value();
            bytes[2] = static_cast<char>(bytes[2] ^ 0x55);
            lines[1] = base64_encode(bytes);
        });
        const auto renamed_result = verify(ours.public_key_text(), renamed, content);
        ASSERT_FALSE(renamed_result);
        EXPECT_TRUE(renamed_result.error().message.starts_with("the signature names key id ")) << renamed_result.error().message;

        const std::string retold = edit_lines(signature, [](std::vector<std::string>& lines) {
            // Only the trusted comment changes; the signature over the content still holds, so the
            // refusal must come from the global signature over the comment.
            lines[2] = "trusted comment: timestamp:1 file:other.exe";
        });
        EXPECT_EQ(verify(ours.public_key_text(), retold, content).error().message,
                  "the trusted comment does not match its signature");
    }
}

TEST_F(MinisignTest, StreamedPiecesVerifyLikeTheWholeFileAndKeyIdsReadAsMinisignPrintsThem) {
    const std::string signature = ours.sign(package, "c");
    auto key = parse_minisign_public_key(ours.public_key_text());
    ASSERT_TRUE(key);
    // minisign's comment line ends with the id it printed.
    EXPECT_TRUE(ours.public_key_text().find(minisign_key_id_text(key->key_id)) != std::string::npos);
    // The bare key line is a key too.
    const std::string text = ours.public_key_text();
    // The index just past the first newline, so the substring is the key line alone with its line
    // end.
    const std::size_t second = text.find('\n') + 1;
    EXPECT_TRUE(parse_minisign_public_key(text.substr(second)));

    // The verifier takes the key and parsed signature up front; update is called once per piece
    // and finish once at the end.
    MinisignVerifier verifier(*key, parse_minisign_signature(signature).value());
    // 70,005 bytes in 4,093-byte pieces: 17 full pieces and a last one of 424 bytes, since substr
    // stops at the end.
    for (std::size_t at = 0; at < content.size(); at += 4093) {
        verifier.update(std::string_view(content).substr(at, 4093));
    }
    EXPECT_TRUE(verifier.finish());
}

// A large legacy-signed file, fed in pieces, verifies without the verifier holding its bytes: the
// heap does not grow with the file.
// The heap in use, where the C library tells it (glibc); elsewhere the growth is not checked.
std::optional<std::size_t> heap_in_use() {
#if defined(__GLIBC__)
    // uordblks is the space malloc has handed out from its arenas and hblkhd the space in
    // separately mapped blocks; their sum is the heap in use.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

TEST_F(MinisignTest, ALegacySignatureOfALargeFileVerifiesWithoutKeepingTheFile) {
    // A 64 KiB piece of varying bytes, written repeatedly to make the file.
    std::string piece(64 * 1024, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 131) % 251);
    constexpr int kPieces = 512;  // 32 MiB
    const auto large = dir / "large.bin";
    {
        std::ofstream out(large, std::ios::binary);
        for (int i = 0; i < kPieces; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    // The legacy form signs the file's bytes themselves rather than a hash of them, so this is the
    // form where the verifier would have to see the whole file at the end.
    const std::string signature = ours.sign(large, "large", true);
    ASSERT_FALSE(signature.empty());
    auto key = parse_minisign_public_key(ours.public_key_text());
    ASSERT_TRUE(key);
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "a flipped byte" : "as signed");
        MinisignVerifier verifier(*key, parse_minisign_signature(signature).value());
        // Measured after the verifier is built, so only growth while the pieces go in is counted.
        const auto heap_before = heap_in_use();
        for (int i = 0; i < kPieces; ++i) {
            // Each piece is a fresh copy freed on the next round, so only what the verifier keeps
            // can add up.
            std::string bytes = piece;
            // In the flipped run, one bit of piece 256 of 512 changes.
            if (flip && i == kPieces / 2) bytes[7] = static_cast<char>(bytes[7] ^ 0x01);
            verifier.update(bytes);
        }
        if (const auto heap_after = heap_in_use(); heap_after && heap_before) {
            // Over 32 MiB fed in, the heap may grow by less than 1 MiB.
            EXPECT_LT(*heap_after, *heap_before + 1024 * 1024);
        }
        const auto verified = verifier.finish();
        // finish must succeed exactly when no bit was flipped.
        EXPECT_EQ(static_cast<bool>(verified), !flip);
    }
}

// The files as minisign -V takes them: what it accepts verifies here, what it refuses is refused.
TEST_F(MinisignTest, FileLayoutsAreReadAsMinisignReadsThem) {
    const std::string signature = ours.sign(package, "c");
    const std::string key = ours.public_key_text();
    // Everything after the key file's first line: the bare key line and its \n.
    const std::string key_line = key.substr(key.find('\n') + 1);
    // Turns every LF into CRLF, used on both files.
    const auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // Replaces the 19-byte "untrusted comment: " prefix with its first 18 bytes, dropping the
    // space; the text must start with that prefix.
    const auto without_space = [](std::string text) { return text.replace(0, 19, "untrusted comment:"); };
    // Reads one line through edit_lines without changing the text; at() throws if the text has
    // fewer lines.
    const auto line_of = [](const std::string& text, std::size_t index) {
        std::string line;
        (void)edit_lines(text, [&](std::vector<std::string>& lines) { line = lines.at(index); });
        return line;
    };
    // Replaces the line at one index and rejoins the text.
    const auto with_line = [](const std::string& text, std::size_t index, const std::string& line) {
        return edit_lines(text, [&](std::vector<std::string>& lines) { lines.at(index) = line; });
    };
    // A line of exactly `size` bytes: the 19-byte prefix and then filler, so size must be at least
    // 19; untrusted_of(1022) holds 1,003 x's.
    const auto untrusted_of = [](std::size_t size) {
        const std::string prefix = "untrusted comment: ";
        return prefix + std::string(size - prefix.size(), 'x');
    };
    // The NUL is added with an explicit count, since a C string literal would end there.
    const auto nul_in = [](const std::string& before, const std::string& after) {
        return before + std::string(1, '\0') + after;
    };
    struct Case {
        const char* what;
        std::string key;
        std::string signature;
    };
    // Each case gives only a key text and a signature text; minisign's own answer on them is the
    // expected result.
    const std::vector<Case> cases = {
        {"as written", key, signature},
        {"a blank line after the signature", key, signature + "\n"},
        {"lines after the fourth", key, signature + "extra\nmore!\n"},
        {"CRLF line ends", crlf(key), crlf(signature)},
        {"no line end at the close", key, signature.substr(0, signature.size() - 1)},
        {"a blank line after the key", key + "\n", signature},
        {"a line after the key", key + "extra\n", signature},
        {"any first line in the key file", "hello\n" + key_line, signature},
        {"a key comment without its space", without_space(key), signature},
        {"an untrusted comment without its space", key, without_space(signature)},
        {"a blank line inside the signature", key, edit_lines(signature, [](std::vector<std::string>& lines) {
             lines.insert(lines.begin() + 2, "");
         })},
        {"a blank line inside the key", key.substr(0, key.find('\n') + 1) + "\n" + key_line, signature},
        {"a space after the signature line", key, edit_lines(signature, [](std::vector<std::string>& lines) {
             lines[1] += " ";
         })},
        {"a space after the key line", key.substr(0, key.size() - 1) + " \n", signature},
        // minisign reads each line into a buffer of its own size and as a C string, cut at the first CR.
        {"an untrusted comment line of 1,022 bytes", key, with_line(signature, 0, untrusted_of(1022))},
        {"an untrusted comment line of 1,023 bytes", key, with_line(signature, 0, untrusted_of(1023))},
        {"an untrusted comment line of 1,021 bytes and a CR", key, with_line(signature, 0, untrusted_of(1021) + "\r")},
        {"an untrusted comment line of 1,022 bytes and a CR", key, with_line(signature, 0, untrusted_of(1022) + "\r")},
        {"a NUL in the untrusted comment", key, with_line(signature, 0, nul_in("untrusted comment: a", "b"))},
        {"a NUL after the signature line", key, with_line(signature, 1, nul_in(line_of(signature, 1), ""))},
        {"a CR and more after the signature line", key, with_line(signature, 1, line_of(signature, 1) + "\rx")},
        {"a NUL in the trusted comment", key, with_line(signature, 2, nul_in(line_of(signature, 2), "x"))},
        {"a CR and more in the trusted comment", key, with_line(signature, 2, line_of(signature, 2) + "\rx")},
        {"a NUL after the global signature line", key, with_line(signature, 3, nul_in(line_of(signature, 3), ""))},
        {"a NUL and more after the global signature line", key,
         with_line(signature, 3, nul_in(line_of(signature, 3), std::string(300, 'z')))},
        {"a CR and more after the global signature line", key, with_line(signature, 3, line_of(signature, 3) + "\rx")},
        {"a key comment line of 1,022 bytes", std::string(1022, 'u') + "\n" + key_line, signature},
        {"a key comment line of 1,023 bytes", std::string(1023, 'u') + "\n" + key_line, signature},
        {"a NUL in the key comment", nul_in("untrusted comment: a", "b") + "\n" + key_line, signature},
        {"a NUL and more after the key line", nul_in(key.substr(0, key.size() - 1), std::string(100, 'x')) + "\n",
         signature},
        {"a CR and more after the key line", key.substr(0, key.size() - 1) + "\rxx\n", signature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key_file = dir / "case.pub";
        const auto signature_file = dir / "case.minisig";
        // Each case overwrites the same two files, so minisign always reads this case's texts.
        test::write_text(key_file, c.key);
        test::write_text(signature_file, c.signature);
        // Verifies quietly with minisign, with its output and input sent to /dev/null; the paths
        // are single-quoted for the shell.
        const std::string command = "minisign -V -q -p '" + key_file.string() + "' -m '" + package.string() +
                                    "' -x '" + signature_file.string() + "' >/dev/null 2>&1 </dev/null";
        // Exit status 0 from the shell means the tool accepted the files.
        const bool tool_accepts = std::system(command.c_str()) == 0;
        // The same texts go through the parsers here and verify against the content in memory,
        // which equals the package file minisign reads.
        const auto ours_result = verify(c.key, c.signature, content);
        EXPECT_EQ(static_cast<bool>(ours_result), tool_accepts)
            << (ours_result ? std::string("accepted") : ours_result.error().message);
    }
}

// The identity point as the key, with R the identity and S zero: [S]B - [k]A is the identity for any
// file, so the bare group equation holds whatever was signed. minisign refuses such a key, and so do
// both forms here, the trusted comment's signature included.
TEST(MinisignVerify, AKeyOfSmallOrderVerifiesNothing) {
    MinisignPublicKey key;
    // The signature below carries the same id, so the id check passes and the refusal must come
    // from the signature check itself.
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    key.key[0] = 1;
    std::array<std::uint8_t, 64> forged{};
    forged[0] = 1;
    // Both forms get the same key and the same forged bytes.
    for (const auto algorithm : {MinisignAlgorithm::prehashed, MinisignAlgorithm::legacy}) {
        MinisignSignature signature;
        signature.algorithm = algorithm;
        signature.key_id = key.key_id;
        signature.signature = forged;
        signature.trusted_comment = "timestamp:0";
        signature.global_signature = forged;
        const auto verified = verify_minisign(key, signature, "any file");
        // The algorithm is cast to int so gtest can print which form was accepted.
        ASSERT_FALSE(verified) << static_cast<int>(algorithm);
        EXPECT_EQ(verified.error().message, "the package does not match its signature");
    }
}

TEST(MinisignParse, RefusesMalformedKeysAndSignatures) {
    // Base64 of "Ed" and 40 bytes: 42 bytes, the length the parser demands, with "Ed" as the key's
    // tag.
    const std::string key42 = base64_encode("Ed" + std::string(40, 'k'));
    EXPECT_TRUE(parse_minisign_public_key("untrusted comment: x\n" + key42 + "\n"));
    EXPECT_TRUE(parse_minisign_public_key("untrusted comment: x\r\n" + key42 + "\r\n"));
    // Lines after the key line are left unread, and CRLF line ends are taken as LF.
    EXPECT_TRUE(parse_minisign_public_key("untrusted comment: x\n" + key42 + "\nmore\n"));
    EXPECT_TRUE(parse_minisign_public_key(key42 + "\n\n"));
    struct Case {
        std::string text;
        std::string error_start;
    };
    // With key42 first and "more!" after it, the error is about Base64, so "more!" was read as the
    // key; key42 followed only by a blank line is accepted above.
    const std::vector<Case> keys = {
        {"", "a minisign public key is a comment line and one key line"},
        {"untrusted comment: x\n", "a minisign public key is a comment line and one key line"},
        {"untrusted comment: x\n\n" + key42 + "\n", "a minisign public key is a comment line and one key line"},
        {key42 + "\nmore!\n", "the minisign public key is not Base64"},
        {"untrusted comment: x\n" + key42.substr(1), "the minisign public key is not Base64"},
        {base64_encode("Ed" + std::string(39, 'k')), "the minisign public key has 41 bytes, not 42"},
        {base64_encode("XX" + std::string(40, 'k')), "the minisign public key is not an Ed25519 key"},
    };
    for (const auto& c : keys) {
        auto parsed = parse_minisign_public_key(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_TRUE(parsed.error().message.starts_with(c.error_start)) << parsed.error().message;
    }
    // Base64 of "ED" and 72 bytes gives the 74-byte signature line the parser demands; global is
    // 64 bytes, the length of the trusted comment's signature.
    const std::string sig74 = base64_encode("ED" + std::string(72, 's'));
    const std::string global = base64_encode(std::string(64, 'g'));
    // Builds a four-line signature text from lines two to four under a fixed first line.
    const auto signature = [&](std::string line2, std::string line3, std::string line4) {
        return "untrusted comment: u\n" + line2 + "\n" + line3 + "\n" + line4 + "\n";
    };
    EXPECT_TRUE(parse_minisign_signature(signature(sig74, "trusted comment: t", global)));
    // The first three cases fail on layout; the others keep the layout but refuse a line's length,
    // its Base64 or its algorithm tag.
    const std::vector<Case> signatures = {
        {"untrusted comment: u\n" + sig74 + "\n", "a minisign signature is four lines"},
        {signature(sig74, "comment: t", global), "a minisign signature is four lines"},
        {"untrusted comment:u\n" + sig74 + "\ntrusted comment: t\n" + global + "\n", "a minisign signature is four lines"},
        {signature(base64_encode("ED" + std::string(71, 's')), "trusted comment: t", global),
         "the minisign signature has 73 bytes, not 74"},
        {signature(base64_encode("EX" + std::string(72, 's')), "trusted comment: t", global),
         "the minisign signature uses an unknown algorithm"},
        {signature(sig74, "trusted comment: t", "!!"), "the trusted comment's signature is not Base64"},
        {signature(sig74, "trusted comment: t", base64_encode("short")),
         "the trusted comment's signature has 5 bytes, not 64"},
    };
    // The room minisign gives the lines it insists on ending.
    const std::vector<Case> lengths = {
        {"untrusted comment: " + std::string(1004, 'u') + "\n" + sig74 + "\ntrusted comment: t\n" + global + "\n",
         "the untrusted comment is too long"},
        {signature(sig74 + "\r\r", "trusted comment: t", global), "the minisign signature line is too long"},
        {signature(sig74, "trusted comment: " + std::string(8174, 't'), global), "the trusted comment is too long"},
        {signature(sig74, "trusted comment: t" + std::string(1, '\0'), global), "the trusted comment is too long"},
        {"untrusted comment: u\n" + sig74 + "\ntrusted comment: t", "the trusted comment is too long"},
    };
    // The 19-byte prefix and 1,004 bytes make a 1,023-byte untrusted comment line, which is
    // refused; "trusted comment: " is 17 bytes, so 8,174 more make an 8,191-byte line, also
    // refused. These messages are compared in full.
    for (const auto& c : lengths) {
        auto parsed = parse_minisign_signature(c.text);
        ASSERT_FALSE(parsed) << c.error_start;
        EXPECT_EQ(parsed.error().message, c.error_start);
    }
    // The longest trusted comment accepted: 8,173 bytes after the prefix, returned without the
    // prefix.
    auto longest = parse_minisign_signature(signature(sig74, "trusted comment: " + std::string(8173, 't'), global));
    ASSERT_TRUE(longest) << longest.error().message;
    EXPECT_EQ(longest->trusted_comment, std::string(8173, 't'));
    // A CR ends the trusted comment, so only "t" remains, and a NUL ends the global signature
    // line, so the "z" after it is not decoded.
    auto cut = parse_minisign_signature(signature(sig74, "trusted comment: t\rmore", global + std::string(1, '\0') + "z"));
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ(cut->trusted_comment, "t");
    // The earlier refusals are checked only by how their messages begin.
    for (const auto& c : signatures) {
        auto parsed = parse_minisign_signature(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_TRUE(parsed.error().message.starts_with(c.error_start)) << parsed.error().message;
    }
}

}  // namespace
}  // namespace wrenholm
