// The per-call timing the one-run S3 benchmarks print: milliseconds per call of a step, the best
// of several runs, elapsed and in processor time of the whole process (which a loaded machine
// disturbs less). For benchmarks only; no state.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace quoravin::bench {

struct Cost {
    double wall = 1e300;
    double cpu = 1e300;
};

inline double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `step(i)` for i in [0, rounds), once: nanoseconds per call, elapsed.
template <class Step>
double per_call_ns(int rounds, Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) step(i);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

// `step(i)` for i in [0, rounds), `runs` times; the best run's cost per call.
template <class Step>
Cost per_call_ms(int runs, int rounds, Step&& step) {
    Cost best;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_ms();
        for (int i = 0; i < rounds; ++i) step(i);
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        best.wall = std::min(best.wall, spent.count() / rounds);
        best.cpu = std::min(best.cpu, (process_cpu_ms() - cpu_start) / rounds);
    }
    return best;
}

// Two steps timed in turns, so that a loaded moment disturbs both alike: `first(i)` and
// `second(i)`, `rounds` calls each per turn, `turns` turns; the best turn of each.
template <class First, class Second>
std::pair<Cost, Cost> alternated(int turns, int rounds, First&& first, Second&& second) {
    std::pair<Cost, Cost> best;
    for (int turn = 0; turn < turns; ++turn) {
        const auto a = per_call_ms(1, rounds, first);
        const auto b = per_call_ms(1, rounds, second);
        best.first = {std::min(best.first.wall, a.wall), std::min(best.first.cpu, a.cpu)};
        best.second = {std::min(best.second.wall, b.wall), std::min(best.second.cpu, b.cpu)};
    }
    return best;
}

}  // namespace quoravin::bench
