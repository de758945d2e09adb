// The embedded front-end table: a hit (lookup and streaming decode into the caller's buffer) against
// the library's one-shot decode of the same stream into a buffer of the known size, and a miss.
// Goals: a hit costs at most 1.05 times the one-shot decode ("ratio" counter); a miss costs tens of
// nanoseconds and allocates nothing ("allocs" counter, counted by the operator new below).

#include "context/builtin_assets.h"
#include "frontend_assets.h"
#include "test_frontend_assets.h"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> allocation_count{0};

}  // namespace

// Kept out of line: inlined into callers, GCC pairs the new-expression with free() and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace wrenholm {
namespace {

// Compressed the way the table generator does it.
std::string compress(const std::string& input) {
    std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                          &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string question_bank_json(std::size_t size) {
    static constexpr std::array<const char*, 8> words{"加法", "减法", "乘法", "除法", "分数", "小数", "面积", "周长"};
    std::mt19937 random(42);
    std::string text = "{\"questions\":[";
    while (text.size() < size) {
        text += "{\"id\":" + std::to_string(random() % 100000) + ",\"topic\":\"" + words[random() % words.size()] +
                "\",\"stem\":\"" + std::to_string(random() % 1000) + " + " + std::to_string(random() % 1000) +
                " = ?\",\"choices\":[" + std::to_string(random() % 2000) + "," + std::to_string(random() % 2000) +
                "],\"answer\":" + std::to_string(random() % 4) + "},";
    }
    return text + "{}]}";
}

std::string noise_image(std::size_t size) {
    std::mt19937_64 random(7);
    std::string bytes = std::string("RIFF\0\0\0\0WEBPVP8L", 16);
    while (bytes.size() < size) {
        const std::uint64_t word = random();
        bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    return bytes;
}

std::string page_html(std::size_t size) {
    std::string text = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"></head><body>\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "<div class=\"row r" + std::to_string(i % 17) + "\"><span>第" + std::to_string(i) +
                "题</span><button data-id=\"" + std::to_string(i * 7919 % 10007) + "\">选择</button></div>\n";
    }
    return text + "</body></html>\n";
}

// One stream in a one-entry table (one bucket: every key lands in slot 0).
struct Sample {
    std::string name;
    std::string key;
    std::size_t decoded_size = 0;
    std::string stored;
    std::array<std::pair<std::uint32_t, std::uint32_t>, 1> displacements{{{0, 0}}};
    std::array<AssetEntry, 1> entries{};
    BuiltinAssets assets{};

    Sample(std::string sample_name, std::string_view table_key, std::string_view stream, std::size_t size)
        : name(std::move(sample_name)), key(table_key), decoded_size(size), stored(stream) {
        entries[0] = AssetEntry{key, stored};
        assets = BuiltinAssets{{1, displacements, entries}, {}, {1, {}, {}}};
    }
};

std::unique_ptr<std::uint8_t[]> one_shot(const Sample& sample) {
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(sample.decoded_size);
    std::size_t size = sample.decoded_size;
    if (BrotliDecoderDecompress(sample.stored.size(), reinterpret_cast<const std::uint8_t*>(sample.stored.data()),
                                &size, out.get()) != BROTLI_DECODER_RESULT_SUCCESS) {
        std::abort();
    }
    return out;
}

void hit(benchmark::State& state, const Sample* sample) {
    for (auto _ : state) {
        auto bytes = get_builtin_asset(sample->assets, sample->key);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample->decoded_size));
}

void one_shot_decode(benchmark::State& state, const Sample* sample) {
    for (auto _ : state) {
        auto bytes = one_shot(*sample);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample->decoded_size));
}

// Both decodes in turn, each timed on its own, so that both see the same caches and clock speed.
void hit_versus_one_shot(benchmark::State& state, const Sample* sample) {
    using clock = std::chrono::steady_clock;
    clock::duration lookup{};
    clock::duration baseline{};
    for (auto _ : state) {
        const auto start = clock::now();
        auto ours = get_builtin_asset(sample->assets, sample->key);
        benchmark::DoNotOptimize(ours);
        ours.reset();
        const auto middle = clock::now();
        auto theirs = one_shot(*sample);
        benchmark::DoNotOptimize(theirs);
        theirs.reset();
        const auto end = clock::now();
        lookup += middle - start;
        baseline += end - middle;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["lookup_us"] = std::chrono::duration<double, std::micro>(lookup).count() / iterations;
    state.counters["one_shot_us"] = std::chrono::duration<double, std::micro>(baseline).count() / iterations;
    state.counters["ratio"] = std::chrono::duration<double>(lookup) / std::chrono::duration<double>(baseline);
}

void miss(benchmark::State& state, const BuiltinAssets* assets, std::string_view key) {
    const std::size_t before = allocation_count.load();
    for (auto _ : state) {
        auto bytes = get_builtin_asset(*assets, key);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["allocs"] = static_cast<double>(allocation_count.load() - before) / static_cast<double>(state.iterations());
}

struct Registration {
    std::vector<std::unique_ptr<Sample>> samples;

    Registration() {
        add_synthetic("question-bank-json-1MiB", "/question-banks/math-choice/bank.json", question_bank_json(1 << 20));
        // A typical pet image (about 16 KiB) and a large one; both are stored as uncompressed meta-blocks.
        add_synthetic("pet-image-webp-16KiB", "/assets/pets/cow/9.webp", noise_image(16 << 10));
        add_synthetic("pet-image-webp-200KiB", "/assets/pets/cow/10.webp", noise_image(200 << 10));
        add_synthetic("page-html-24KiB", "/tools/seat-tool.html", page_html(24 << 10));
        add_synthetic("script-2KiB", "/client-lines.js", page_html(2 << 10));
        add_largest_shipped();

        for (const auto& sample : samples) {
            benchmark::RegisterBenchmark(("hit/" + sample->name).c_str(), hit, sample.get())->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("one_shot/" + sample->name).c_str(), one_shot_decode, sample.get())
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("hit_vs_one_shot/" + sample->name).c_str(), hit_versus_one_shot, sample.get())
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark("miss/fixture-table/absent-key", miss, &test_frontend_assets(),
                                     std::string_view("/assets/pets/cow/10.webp"));
        benchmark::RegisterBenchmark("miss/fixture-table/relative-key", miss, &test_frontend_assets(),
                                     std::string_view("index.html"));
        if (!frontend_assets().asset_map.entries.empty()) {
            benchmark::RegisterBenchmark("miss/frontend-table/absent-key", miss, &frontend_assets(),
                                         std::string_view("/assets/pets/cow/10000.webp"));
        }
    }

    void add_synthetic(std::string name, std::string_view key, const std::string& file) {
        samples.push_back(std::make_unique<Sample>(std::move(name), key, compress(file), file.size()));
    }

    // The largest stored entry of the shipped front end, when the build has one.
    void add_largest_shipped() {
        const auto entries = iter_builtin_assets(frontend_assets());
        const AssetEntry* largest = nullptr;
        for (const AssetEntry& entry : entries) {
            if (largest == nullptr || entry.value.size() > largest->value.size()) largest = &entry;
        }
        if (largest == nullptr) return;
        const auto decoded = get_builtin_asset(frontend_assets(), largest->key);
        if (!decoded) return;
        samples.push_back(std::make_unique<Sample>("shipped-largest" + std::string(largest->key), largest->key,
                                                   largest->value, decoded->size()));
    }
};

const Registration registration;

}  // namespace
}  // namespace wrenholm
