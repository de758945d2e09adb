// Build tool: turns a folder of front-end files into the constant table of the embedded front end.
//
//   asset_table_gen --source DIR --out-dir DIR --name IDENT
//
// writes IDENT.bin (every stored Brotli stream, one after the other), IDENT.S (puts that blob into
// read-only data, of ELF or PE/COFF, under the symbols wrenholm_IDENT_blob and wrenholm_IDENT_blob_size)
// and IDENT.cpp (defines `const BuiltinAssets& wrenholm::IDENT()`: keys, offsets into the blob, the perfect-hash
// displacements and the script hashes). The bytes are linked in as they are: start-up copies
// nothing and builds no index.
//
// The output depends only on the folder's content: files are visited in sorted order and the
// perfect-hash search draws from a fixed-seed generator, so two builds give the same table.

#include "context/builtin_assets.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

constexpr int brotli_quality = 11;
constexpr int brotli_window_bits = 22;
constexpr std::size_t keys_per_bucket = 5;

struct Options {
    fs::path source;
    fs::path out_dir;
    std::string name;
};

struct SourceFile {
    std::string key;  // "/" + path relative to the folder, "/" between segments
    std::string stored;
    std::size_t file_size = 0;
};

[[noreturn]] void die(const std::string& message) { throw std::runtime_error(message); }

bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) die("missing value after " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--source") {
            options.source = value;
        } else if (flag == "--out-dir") {
            options.out_dir = value;
        } else if (flag == "--name") {
            options.name = value;
        } else {
            die("unknown option " + std::string(flag));
        }
    }
    if (options.source.empty() || options.out_dir.empty() || options.name.empty()) {
        die("usage: asset_table_gen --source DIR --out-dir DIR --name IDENT");
    }
    if (!is_identifier(options.name)) die("--name must be a C++ identifier: " + options.name);
    if (!fs::is_directory(options.source)) die("source folder not found: " + options.source.string());
    return options;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) die("cannot read " + path.string());
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) die("cannot write " + path.string());
}

// One complete stream per file. The streaming encoder is used even for empty files: the one-shot
// call answers an empty input with a stream that declares a 16-bit window.
std::string brotli_compress(std::string_view input) {
    std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!encoder) die("out of memory");
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, brotli_quality);
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, brotli_window_bits);
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), 1U << 30)));

    std::string output;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t available_in = input.size();
    while (!BrotliEncoderIsFinished(encoder.get())) {
        std::size_t available_out = 0;
        if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, nullptr, nullptr)) {
            die("Brotli encoder failed");
        }
        std::size_t produced = 0;
        const std::uint8_t* out = BrotliEncoderTakeOutput(encoder.get(), &produced);
        output.append(reinterpret_cast<const char*>(out), produced);
    }
    // The first four bits of a stream give its window size; 1 followed by 101 means 22 bits.
    if (output.empty() || (static_cast<std::uint8_t>(output[0]) & 0x0F) != 0x0B) {
        die("Brotli stream does not declare a 22-bit window");
    }
    return output;
}

std::string base64(std::span<const unsigned char> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The Content Security Policy hash source of a script: SHA-256 over the text with every CR LF
// turned into LF, as a browser sees the script once it has normalised line endings.
std::string script_hash_source(std::string_view script) {
    std::string normalised;
    normalised.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        normalised.push_back(script[i]);
    }
    std::array<unsigned char, 32> digest{};
    unsigned int digest_length = 0;
    if (EVP_Digest(normalised.data(), normalised.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1 ||
        digest_length != digest.size()) {
        die("SHA-256 failed");
    }
    return "'sha256-" + base64(digest) + "'";
}

std::vector<SourceFile> collect_files(const fs::path& source) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = entry.path().lexically_relative(source).generic_string();
        found.emplace_back("/" + relative, entry.path());
    }
    std::sort(found.begin(), found.end());

    // Quality 11 is slow on large text, so files are compressed on every core; each result goes to
    // its own place, and the table does not depend on which thread made it.
    std::vector<SourceFile> files(found.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::string failure;
    const auto work = [&] {
        for (std::size_t i = next++; i < found.size(); i = next++) {
            try {
                const std::string bytes = read_file(found[i].second);
                files[i] = SourceFile{found[i].first, brotli_compress(bytes), bytes.size()};
            } catch (const std::exception& e) {
                const std::lock_guard lock(failure_lock);
                if (failure.empty()) failure = e.what();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, 32U);
        for (unsigned t = 1; t < count; ++t) workers.emplace_back(work);
        work();
    }
    if (!failure.empty()) die(failure);
    return files;
}

std::vector<std::string> collect_script_hashes(const fs::path& source, const std::vector<SourceFile>& files) {
    std::vector<std::string> hashes;
    for (const SourceFile& file : files) {
        if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) {
            hashes.push_back(script_hash_source(read_file(source / fs::path(file.key.substr(1)))));
        }
    }
    return hashes;
}

struct Placement {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> key_in_slot;  // slot -> index into the key list
};

// Hash and displace: keys are grouped into buckets by g; the fullest buckets are placed first,
// while most slots are still free, each with the first random pair (d1, d2) that sends all its keys
// to free and distinct slots.
std::optional<Placement> place_keys(const std::vector<std::string>& keys, std::uint64_t hash_key, std::mt19937_64& random) {
    const std::size_t n = keys.size();
    Placement placement;
    placement.hash_key = hash_key;
    if (n == 0) return placement;

    const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;
    std::vector<wrenholm::PerfectHashCoordinates> coordinates;
    coordinates.reserve(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        coordinates.push_back(wrenholm::perfect_hash_coordinates(keys[i], hash_key));
        buckets[coordinates.back().g % bucket_count].push_back(i);
    }
    std::vector<std::size_t> bucket_order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) bucket_order[b] = b;
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    placement.displacements.assign(bucket_count, Displacement{0, 0});
    constexpr std::size_t unused = static_cast<std::size_t>(-1);
    placement.key_in_slot.assign(n, unused);
    const std::size_t attempts_per_bucket = std::max<std::size_t>(256 * n, 1U << 16);
    std::vector<std::size_t> slots;
    for (const std::size_t b : bucket_order) {
        const std::vector<std::size_t>& members = buckets[b];
        if (members.empty()) continue;
        bool placed = false;
        for (std::size_t attempt = 0; attempt < attempts_per_bucket && !placed; ++attempt) {
            const std::uint64_t draw = random();
            const auto d1 = static_cast<std::uint32_t>(draw >> 32);
            const auto d2 = static_cast<std::uint32_t>(draw);
            slots.clear();
            placed = true;
            for (const std::size_t key : members) {
                const std::size_t slot = wrenholm::displaced_sum(coordinates[key], d1, d2) % n;
                if (placement.key_in_slot[slot] != unused || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    placed = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (placed) {
                placement.displacements[b] = Displacement{d1, d2};
                for (std::size_t k = 0; k < members.size(); ++k) placement.key_in_slot[slots[k]] = members[k];
            }
        }
        if (!placed) return std::nullopt;
    }
    return placement;
}

Placement find_placement(const std::vector<std::string>& keys) {
    std::mt19937_64 random(0x5752454e484f4c4dULL);
    for (int round = 0; round < 64; ++round) {
        if (auto placement = place_keys(keys, random(), random)) return *placement;
    }
    die("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

// Runs the lookup's own slot rule over the finished table: every key must land on its own entry.
void verify_placement(const std::vector<std::string>& keys, const Placement& placement) {
    for (std::size_t slot = 0; slot < placement.key_in_slot.size(); ++slot) {
        const std::string& key = keys[placement.key_in_slot[slot]];
        const auto found = wrenholm::perfect_hash_slot(key, placement.hash_key, placement.displacements, keys.size());
        if (!found || *found != slot) die("perfect hash verification failed for " + key);
    }
}

std::string cpp_string_literal(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte >= 0x20 && byte < 0x7F && c != '?') {
            literal += c;
        } else {
            // Three octal digits, so that a following digit cannot extend the escape.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        }
    }
    return literal + "\"";
}

std::string assembler_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// One file for ELF (Linux) and PE/COFF (Windows) alike: the .S is preprocessed, and only ELF knows
// symbol visibility, types, sizes and the stack note.
std::string assembler_source(const std::string& symbol, const fs::path& blob_path) {
    std::ostringstream s;
    s << "/* Generated by asset_table_gen: the stored Brotli streams of the embedded files. Do not edit. */\n"
      << "#if defined(__ELF__)\n"
      << "#define WRENHOLM_OBJECT(symbol) .hidden symbol; .type symbol, @object\n"
      << "#define WRENHOLM_SIZE(symbol, length) .size symbol, length\n"
      << "    .section .rodata\n"
      << "#else\n"
      << "#define WRENHOLM_OBJECT(symbol)\n"
      << "#define WRENHOLM_SIZE(symbol, length)\n"
      << "    .section .rdata,\"dr\"\n"
      << "#endif\n"
      << "    .balign 16\n"
      << "    .globl " << symbol << "\n"
      << "    WRENHOLM_OBJECT(" << symbol << ")\n"
      << symbol << ":\n"
      << "    .incbin " << assembler_string(fs::absolute(blob_path).string()) << "\n"
      << symbol << "_end:\n"
      << "    WRENHOLM_SIZE(" << symbol << ", " << symbol << "_end - " << symbol << ")\n"
      << "    .balign 8\n"
      << "    .globl " << symbol << "_size\n"
      << "    WRENHOLM_OBJECT(" << symbol << "_size)\n"
      << symbol << "_size:\n"
      << "    .quad " << symbol << "_end - " << symbol << "\n"
      << "    WRENHOLM_SIZE(" << symbol << "_size, 8)\n"
      << "#if defined(__ELF__)\n"
      << "    .section .note.GNU-stack,\"\",@progbits\n"
      << "#endif\n";
    return s.str();
}

std::string table_source(const Options& options, const std::string& symbol, const std::vector<SourceFile>& files,
                         const std::vector<std::size_t>& offsets, std::size_t blob_size, const Placement& placement,
                         const std::vector<std::string>& script_hashes) {
    std::ostringstream s;
    s << "// Generated by asset_table_gen from the folder " << options.source.filename().string()
      << "; rebuilt with it. Do not edit.\n"
      << "#include \"" << options.name << ".h\"\n\n"
      << "#include \"context/builtin_assets.h\"\n\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n";
    if (blob_size > 0) {
        s << "extern \"C\" const char " << symbol << "[" << blob_size << "];\n\n";
    }
    s << "namespace wrenholm {\nnamespace {\n\n";

    const bool has_entries = !files.empty();
    if (has_entries) {
        s << "constexpr std::pair<std::uint32_t, std::uint32_t> displacements[] = {\n";
        for (const auto& [d1, d2] : placement.displacements) s << "    {" << hex(d1) << "U, " << hex(d2) << "U},\n";
        s << "};\n\n";
        s << "constexpr AssetEntry entries[] = {\n";
        for (const std::size_t index : placement.key_in_slot) {
            s << "    {" << cpp_string_literal(files[index].key) << ", std::string_view(" << symbol << " + "
              << offsets[index] << ", " << files[index].stored.size() << ")},\n";
        }
        s << "};\n\n";
    }
    if (!script_hashes.empty()) {
        s << "constexpr CspHash global_csp_hashes[] = {\n";
        for (const std::string& text : script_hashes) {
            s << "    {CspHashKind::Script, " << cpp_string_literal(text) << "},\n";
        }
        s << "};\n\n";
    }
    s << "constexpr BuiltinAssets table{\n"
      << "    PerfectHashMap<std::string_view>{" << hex(placement.hash_key) << "ULL, "
      << (has_entries ? "displacements, entries" : "{}, {}") << "},\n"
      << "    " << (script_hashes.empty() ? "{}" : "global_csp_hashes") << ",\n"
      << "    PerfectHashMap<std::span<const CspHash>>{" << hex(placement.hash_key) << "ULL, {}, {}},\n"
      << "};\n\n"
      << "}  // namespace\n\n"
      << "const BuiltinAssets& " << options.name << "() { return table; }\n\n"
      << "}  // namespace wrenholm\n";
    return s.str();
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const std::vector<SourceFile> files = collect_files(options.source);
    const std::vector<std::string> script_hashes = collect_script_hashes(options.source, files);

    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const SourceFile& file : files) keys.push_back(file.key);
    const Placement placement = find_placement(keys);
    verify_placement(keys, placement);

    std::string blob;
    std::vector<std::size_t> offsets;
    std::size_t file_bytes = 0;
    for (const SourceFile& file : files) {
        offsets.push_back(blob.size());
        blob += file.stored;
        file_bytes += file.file_size;
    }

    fs::create_directories(options.out_dir);
    const std::string symbol = "wrenholm_" + options.name + "_blob";
    const fs::path blob_path = options.out_dir / (options.name + ".bin");
    write_file(blob_path, blob);
    write_file(options.out_dir / (options.name + ".S"), assembler_source(symbol, blob_path));
    write_file(options.out_dir / (options.name + ".cpp"),
               table_source(options, symbol, files, offsets, blob.size(), placement, script_hashes));

    std::cout << "asset_table_gen: " << options.name << ": " << files.size() << " files, " << blob.size()
              << " bytes stored for " << file_bytes << ", " << script_hashes.size() << " script hashes\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "asset_table_gen: " << e.what() << "\n";
        return 1;
    }
}
