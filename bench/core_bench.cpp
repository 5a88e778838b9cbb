/*
 * Times the project's hash on one 8-byte value, and on byte buffers of 64 and 4096 bytes.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "util/siphash.h"

namespace {

void BM_SipHash13_8Bytes(benchmark::State& state) {
    quorlith::SipHasher13 h;
    std::uint64_t v = 0;
    for (auto _ : state) {
        // A fresh hasher each iteration and a changing value keep the result from being computed
        // once and reused.
        quorlith::SipHasher13 s;
        s.write_u64(v++);
        benchmark::DoNotOptimize(s.finish());
    }
}
BENCHMARK(BM_SipHash13_8Bytes);

void BM_SipHash13_Bytes(benchmark::State& state) {
    std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{7});
    for (auto _ : state) benchmark::DoNotOptimize(quorlith::siphash13(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SipHash13_Bytes)->Arg(64)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
