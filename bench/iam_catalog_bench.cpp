// IAM writes and reads through the directory object on a real sealed catalog (document and change
// log) on disk, in an account of 50, 1,000 and 5,000 users: CreateUser with a 100-character tag
// and GetUser, from 1 and 16 threads, each write waiting for its flush as a reply does. Beside
// them the whole-document save of the same 5,000-user state, what every IAM write cost before
// the log, so the gain shows as a ratio. Every case is bounded in count and time.
//   build/bench/iam_catalog_bench [directory=/tmp] [writes=400] [seconds=10]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/catalog/book.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/ids/id_source.hpp"

namespace catalog = quoravin::clients::catalog;
namespace fs = std::filesystem;
using quoravin::services::iam::directory::Iam;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* account = "123456789012";

std::shared_ptr<const catalog::protection::SecretProtector> protector() {
    std::array<unsigned char, catalog::protection::SecretProtector::key_size> key{};
    key.fill(5);
    return catalog::protection::SecretProtector::from_key(key);
}

struct Account {
    fs::path directory;
    std::shared_ptr<catalog::DiskSnapshotStore> store;
    std::shared_ptr<Iam> iam;
};

Account open_account(const fs::path& under, std::size_t users) {
    Account out;
    out.directory =
        under / ("quoravin-iam-bench-" + std::to_string(users) + "-" + std::to_string(::getpid()));
    fs::remove_all(out.directory);
    fs::create_directories(out.directory);
    const auto key = protector();
    const std::string name_space = std::string(account) + "/iam";
    out.store =
        std::make_shared<catalog::DiskSnapshotStore>(out.directory / "iam.json", name_space, key);
    auto log = std::make_shared<catalog::ChangeLog>(out.directory, "iam", name_space, key,
                                                    catalog::ChangeLog::Options{});
    out.iam = Iam::with_store(account, std::make_shared<quoravin::services::ids::RandomIds>(),
                              std::make_shared<quoravin::services::clock::SystemClock>(), out.store,
                              std::move(log), key,
                              std::make_shared<quoravin::services::iam::credentials::OsSecrets>());
    return out;
}

const std::vector<quoravin::models::tag::Tag>& tags() {
    static const std::vector<quoravin::models::tag::Tag> one = {{"purpose", std::string(100, 't')}};
    return one;
}

// Runs `calls` calls of `call(thread, index)` spread over `threads` threads; the seconds taken.
template <class Call>
double timed(int threads, int calls, Call call) {
    std::vector<std::thread> workers;
    const auto started = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = t; i < calls; i += threads) call(t, i);
        });
    }
    for (auto& worker : workers) worker.join();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void row(const std::string& label, int threads, int calls, double seconds) {
    // The cost of one call as its caller sees it, and the rate of the whole run.
    std::printf("%-34s %2d threads %10.1f us/call %10.0f calls/s\n", label.c_str(), threads,
                seconds * threads / calls * 1e6, calls / seconds);
}

// CreateUser and GetUser per call in an account of `users`; answers CreateUser's cost from one
// thread in microseconds. Each created user is deleted again (untimed), so the account keeps its
// size below the limit of 5,000 users.
double measure(const fs::path& under, std::size_t users, int writes, double limit) {
    Account opened = open_account(under, users);
    const std::size_t existing = std::min<std::size_t>(users, 5000 - 16);
    const auto filled = timed(16, static_cast<int>(existing), [&](int, int i) {
        opened.iam->principals().create_principal("user", "existing-" + std::to_string(i), "/",
                                                  tags(), std::nullopt);
    });
    std::printf("-- %zu existing users (filled in %.1f s)\n", users, filled);
    double single = 0;
    for (const int threads : {1, 16}) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
        std::atomic<int> done{0};
        std::atomic<std::int64_t> nanoseconds{0};
        const auto seconds = timed(threads, writes, [&](int, int i) {
            if (Clock::now() > deadline) return;
            const auto name = "new-" + std::to_string(i);
            const auto started = Clock::now();
            opened.iam->principals().create_principal("user", name, "/", tags(), std::nullopt);
            nanoseconds +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started)
                    .count();
            ++done;
            opened.iam->principals().delete_principal("user", name);
        });
        const double each = static_cast<double>(nanoseconds.load()) / done.load() / 1e3;
        std::printf("%-34s %2d threads %10.1f us/call %10.0f calls/s (with the deletes)\n",
                    "CreateUser (one tag)", threads, each, done.load() / seconds);
        if (threads == 1) single = each;
        const int reads = 20000;
        const auto read_seconds = timed(threads, reads, [&](int, int i) {
            const auto record = opened.iam->principals().principal(
                "user", "existing-" + std::to_string(static_cast<std::size_t>(i) % existing));
            if (record.is_null()) std::abort();
        });
        row("GetUser", threads, reads, read_seconds);
    }
    if (users == 5000) {
        // What every write paid before: the whole document sealed, written and flushed.
        const auto state = opened.iam->catalog().snapshot();
        const auto document = quoravin::services::iam::catalog::stored_document(account, *state);
        const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
        int saves = 0;
        const auto started = Clock::now();
        while (saves < 50 && (saves < 3 || Clock::now() < deadline)) {
            opened.store->save(document);
            ++saves;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double each = seconds / saves * 1e6;
        std::printf("%-34s %2d thread  %10.1f us/save (%d saves, document %zu bytes)\n",
                    "whole-document save, 5,000 users", 1, each, saves, document.dump().size());
        std::printf("%-34s %10.1fx\n", "whole-document save / CreateUser", each / single);
    }
    opened.iam.reset();
    fs::remove_all(opened.directory);
    return single;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path directory = argc > 1 ? argv[1] : fs::temp_directory_path();
    const int writes = argc > 2 ? std::stoi(argv[2]) : 400;
    const double seconds = argc > 3 ? std::stod(argv[3]) : 10.0;
    std::printf("IAM catalog on its change log, %s (each write waits for its flush)\n",
                directory.c_str());
    std::map<std::size_t, double> create;
    for (const std::size_t users : {50, 1000, 5000}) {
        create[users] = measure(directory, users, writes, seconds);
    }
    std::printf("%-34s %10.2fx\n", "CreateUser at 5,000 / at 50", create[5000] / create[50]);
    return 0;
}
