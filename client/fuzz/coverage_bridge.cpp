// GCC marks every covered basic block with a call to __sanitizer_cov_trace_pc. LLVM 14's libFuzzer
// no longer reads that form (its own handler only stops the run; the build weakens it), but it
// does take inline 8-bit counters: each block's return address is hashed onto one counter of a
// fixed table, registered with the engine before it starts. Collisions only blur coverage a
// little; comparisons (-fsanitize-coverage=trace-cmp) reach the engine directly.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kCounterBits = 18;
constexpr std::size_t kCounters = std::size_t{1} << kCounterBits;
alignas(64) std::uint8_t counters[kCounters];

struct Registration {
    Registration() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
} registration;

}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc ^= pc >> kCounterBits;
    pc *= 0x9E3779B97F4A7C15ull;
    ++counters[pc >> (64 - kCounterBits)];
}

// GCC also reports comparisons of floating-point values, which the engine has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
