#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "types/map_types/keep_going.h"

namespace quorlith {
namespace {

// The sort that the ring sweeps page through: the order std::sort gives, for runs that are
// sorted, reversed, all alike, random, and for McIlroy's adversary, which decides each
// comparison so that quicksort keeps picking the worst pivot: that range goes to heapsort,
// and the comparisons stay near n log n where quicksort alone takes n squared.
TEST(PacedSort, OrdersAsStdSortEvenAgainstAnAdversary) {
    const KeepGoing listening = [](double) { return true; };
    for (const bool told : {false, true}) {
        const KeepGoing& keep_going = told ? listening : KeepGoing{};
        std::uint64_t state = 5;
        const auto next = [&] {
            state = state * 6364136223846793005u + 1442695040888963407u;
            return static_cast<int>(state >> 40);
        };
        std::vector<std::pair<std::string, std::vector<int>>> runs;
        for (const int n : {0, 1, 15, 17, 1000, 100'000}) {
            std::vector<int> v(static_cast<std::size_t>(n));
            std::iota(v.begin(), v.end(), 0);
            runs.push_back({"sorted " + std::to_string(n), v});
            runs.push_back({"reversed " + std::to_string(n), std::vector<int>(v.rbegin(), v.rend())});
            runs.push_back({"all alike " + std::to_string(n), std::vector<int>(v.size(), 7)});
            for (int& x : v) x = next() % (n / 2 + 1);
            runs.push_back({"random with ties " + std::to_string(n), v});
        }
        for (auto& [name, v] : runs) {
            SCOPED_TRACE(name);
            std::vector<int> expected = v;
            std::sort(expected.begin(), expected.end());
            WorkPacer pacer(keep_going);
            ASSERT_TRUE(paced_sort(v, std::less<>{}, pacer, [] { return 0.0; }));
            EXPECT_EQ(v, expected);
        }

        constexpr int n = 4096;
        const int gas = n;
        std::vector<int> value(n, gas);
        int solid = 0, candidate = 0;
        std::uint64_t comparisons = 0;
        const auto adversary = [&](int x, int y) {
            ++comparisons;
            if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = solid++;
            if (value[x] == gas) candidate = x;
            else if (value[y] == gas) candidate = y;
            return value[x] < value[y];
        };
        std::vector<int> items(n);
        std::iota(items.begin(), items.end(), 0);
        WorkPacer pacer(keep_going);
        ASSERT_TRUE(paced_sort(items, adversary, pacer, [] { return 0.0; }));
        for (std::size_t k = 1; k < items.size(); ++k) EXPECT_LE(value[items[k - 1]], value[items[k]]) << k;
        EXPECT_LT(comparisons, 40u * n * std::bit_width(static_cast<unsigned>(n)));
    }
}

// Told to stop, the sort ends within a few comparisons, however slow each is: here each
// takes a millisecond and counts as the exact arithmetic it stands for.
TEST(PacedSort, StopsWithinAFewComparisonsOfBeingTold) {
    bool told_to_stop = false;
    int after = 0;
    const KeepGoing stop = [&](double) {
        told_to_stop = true;
        return false;
    };
    const auto slow = [&](int a, int b) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
        count_exact_work(WorkPacer::kUnitsPerClockRead);
        after += told_to_stop;
        return a < b;
    };
    std::vector<int> v(5000);
    std::iota(v.rbegin(), v.rend(), 0);
    WorkPacer pacer(stop);
    EXPECT_FALSE(paced_sort(v, slow, pacer, [] { return 0.0; }));
    EXPECT_TRUE(told_to_stop);
    EXPECT_LE(after, 16);
}

} // namespace
} // namespace quorlith
