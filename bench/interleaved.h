#pragma once
// Runs the registered benchmarks with ours and the peer's repetitions in random order, so a busy
// machine slows both alike; the reporter prints the comparison at the end.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorlith::bench {

inline int run_interleaved(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace quorlith::bench
