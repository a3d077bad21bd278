// CreateUser throughput on a real sealed catalog, alone and beside 4 threads that keep running
// ChangePassword under a PasswordReusePrevention of 24 (each change up to 26 Argon2id runs).
// Password checks and hashes run outside the IAM catalog's lock, so the second figure should stay
// within 1.5x of the first. The two kinds of phase alternate, each followed by deleting the users
// it made, and the medians are compared: a machine whose load drifts during the run, or a catalog
// that grows, then weighs on both figures alike.
//   build/bench/iam_password_bench [directory=/tmp] [seconds=5] [rounds=5]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "iam_bench_state.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/principals/component.hpp"

namespace fs = std::filesystem;
using quoravin::bench::median;
using quoravin::services::iam::directory::Iam;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int changers = 4;

// CreateUser calls per second from one thread for `seconds`, at most 2,000 calls; the users made
// are deleted afterwards, outside the measured time, so every phase starts from the same catalog.
double create_rate(Iam& iam, const std::string& prefix, double seconds) {
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration<double>(seconds);
    int made = 0;
    while (Clock::now() < deadline && made < 2000) {
        iam.principals().create_principal("user", prefix + std::to_string(made), "/", {},
                                          std::nullopt);
        ++made;
    }
    const double rate = made / std::chrono::duration<double>(Clock::now() - started).count();
    for (int i = 0; i < made; ++i)
        iam.principals().delete_principal("user", prefix + std::to_string(i));
    return rate;
}

std::string password(int generation) { return "Passw0rd#" + std::to_string(generation); }

}  // namespace

int main(int argc, char** argv) {
    const fs::path under = argc > 1 ? argv[1] : "/tmp";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    const auto directory = under / ("quoravin-password-bench-" + std::to_string(::getpid()));
    fs::remove_all(directory);
    fs::create_directories(directory);
    {
        auto iam = quoravin::bench::sealed_iam(directory);
        // Each changer starts with a full history, so every change checks 24 earlier hashes; the
        // policy comes after, which keeps the set-up to two Argon2 runs per change.
        for (int t = 0; t < changers; ++t) {
            const auto name = "changer-" + std::to_string(t);
            iam->principals().create_principal("user", name, "/", {}, std::nullopt);
            iam->credentials().create_login_profile(name, password(0), false);
            for (int g = 1; g <= 24; ++g)
                iam->credentials().change_password(name, password(g - 1), password(g));
        }
        iam->credentials().update_password_policy({{"PasswordReusePrevention", 24}});
        // The next password generation of each changer; a round's loops go on where the last left.
        std::array<int, changers> generations;
        generations.fill(24);
        std::vector<double> alone;
        std::vector<double> beside;
        std::atomic<int> changes{0};
        for (int round = 0; round < rounds; ++round) {
            alone.push_back(create_rate(*iam, "alone-", seconds / rounds));
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < changers; ++t) {
                threads.emplace_back([&, t] {
                    const auto name = "changer-" + std::to_string(t);
                    while (!stop.load()) {
                        const int generation = generations[t]++;
                        iam->credentials().change_password(name, password(generation),
                                                           password(generation + 1));
                        changes.fetch_add(1);
                    }
                });
            }
            beside.push_back(create_rate(*iam, "beside-", seconds / rounds));
            stop.store(true);
            for (auto& thread : threads) thread.join();
        }

        const double alone_rate = median(alone);
        const double beside_rate = median(beside);
        std::printf("CreateUser alone (median of %d)                    %10.1f calls/s\n", rounds,
                    alone_rate);
        std::printf(
            "CreateUser beside %d ChangePassword loops (median)  %10.1f calls/s (%d changes)\n",
            changers, beside_rate, changes.load());
        std::printf("ratio alone/beside                                  %10.2f (%s 1.5)\n",
                    alone_rate / beside_rate,
                    alone_rate / beside_rate <= 1.5 ? "within" : "beyond");
        iam->stop();
    }
    fs::remove_all(directory);
    return 0;
}
