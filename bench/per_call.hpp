// The per-call timing the one-run S3 benchmarks print: milliseconds per call of a step, the best
// of several runs, elapsed and in processor time of the whole process (which a loaded machine
// disturbs less). For benchmarks only; no state.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// One call of a size comparison: its name, calls per turn, and the step on a stored state.
template <class Stored>
struct SizedMeasure {
    std::string what;
    int rounds;
    std::function<void(const Stored&, int)> step;
};

// Times each measure on `small` and `large` in turns and prints a row of both costs and their
// ratio; QUORAVIN_BENCH_ONLY, when set, keeps the measures whose name holds its text, and a
// measure whose name holds "reference" is printed but not bound. Answers 1 when a bound
// measure's ratio passes `bound`, else 0.
template <class Stored>
int compare_sizes(const char* small_label, const char* large_label, const Stored& small,
                  const Stored& large, std::vector<SizedMeasure<Stored>> all, int turns,
                  double bound) {
    if (const char* only = std::getenv("QUORAVIN_BENCH_ONLY")) {
        std::erase_if(all, [&](const auto& m) { return m.what.find(only) == std::string::npos; });
    }
    int status = 0;
    std::printf("%-44s %12s %12s %8s\n", "call", small_label, large_label, "ratio");
    for (const auto& measure : all) {
        const auto [at_small, at_large] = alternated(
            turns, measure.rounds, [&](int i) { measure.step(small, i); },
            [&](int i) { measure.step(large, i); });
        const double ratio = at_large.wall / at_small.wall;
        const bool reference = measure.what.find("reference") != std::string::npos;
        std::printf("%-44s %9.3f ms %9.3f ms %8.2f%s\n", measure.what.c_str(), at_small.wall,
                    at_large.wall, ratio, reference || ratio <= bound ? "" : "  (over the bound)");
        if (!reference && ratio > bound) status = 1;
    }
    return status;
}
}  // namespace quoravin::bench
