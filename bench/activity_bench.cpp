// Recorded use under signed load: STS GetCallerIdentity signed by an IAM user's key, sent over
// loopback by 16 keep-alive connections to the real gateway (enforcement "all"), each call noting
// the key's last use and the user's access, with the notes flushed every 5 s as the server does.
// One row with 1,000 and one with 100,000 "usage:" records already stored, side by side in one
// run: the recording must cost the same however many records the account keeps. The sealed IAM
// store lives on /dev/shm (else QUORAVIN_BENCH_DIR).
//
//   activity_bench [SECONDS per row, default 10]
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "load/signed_load.hpp"
#include "models/region.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"
#include "routes/sts/sts.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/authentication/activity.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/served.hpp"
#include "test_support/service_registry.hpp"

namespace {

using namespace quoravin;
namespace fs = std::filesystem;
namespace load = bench::load;
namespace activity = services::iam::authentication::activity;

// Starts a whole gateway inside the process, loads it with signed calls and prints one table row
// for each amount of stored records. Each call of measure builds its own store, user, key and
// server, so the two rows share nothing but the code they run. The records are put before the
// server starts, then Flusher works beside the load and is joined before the directory is stopped
// and its files are removed. main runs both rows before it prints anything, so a failed row leaves
// only an error and exit code 1.
constexpr const char* account = "000000000000";
constexpr std::size_t connections = 16;

// QUORAVIN_BENCH_DIR wins when set, then /dev/shm if it is a directory, then the working
// directory. Each call makes a new directory, so the second row never opens the first row's files.
fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    const fs::path parent = base                           ? fs::path(base)
                            : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                           : fs::current_path();
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a mutable
    // string and not a temporary path.
    std::string pattern = (parent / "activity-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
}

// Flushes the directory's notes every 5 s until stopped, as the server's loop does.
class Flusher {
  public:
    explicit Flusher(std::shared_ptr<services::iam::directory::Iam> iam)
        : thread_([this, iam = std::move(iam)] {
              std::unique_lock lock(mutex_);
              // wait_for tests stop_ before it sleeps, so a stop set during a flush is seen on the
              // next turn even though its notification found nobody waiting. A true result ends
              // the loop without a last flush, so a row shorter than 5 s can end before the first
              // round.
              while (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stop_; })) {
                  // The flush runs without the mutex; otherwise the destructor would wait for the
                  // lock until the round was over before it could set stop_.
                  lock.unlock();
                  services::loops::run_round(activity::flush_warnings,
                                             [&] { iam->activity().flush_activity(); });
                  lock.lock();
              }
          }) {}
    ~Flusher() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // Waits for a round still under way, so no flush outlives this object.
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition and stop_ as soon as it starts.
    std::thread thread_;
};

load::Row measure(std::size_t stored_notes, std::chrono::milliseconds duration) {
    const auto root = bench_root();
    std::array<unsigned char, clients::catalog::protection::SecretProtector::key_size> key{};
    // The snapshot store, the change log and the directory are all given the one protector made
    // from this key.
    key.fill(7);
    const auto protector = clients::catalog::protection::SecretProtector::from_key(key);
    const auto ids = std::make_shared<services::ids::RandomIds>();
    auto iam = services::iam::directory::Iam::with_store(
        account, ids, std::make_shared<services::clock::SystemClock>(),
        std::make_shared<clients::catalog::DiskSnapshotStore>(root / "iam.json", "iam", protector),
        std::make_shared<clients::catalog::ChangeLog>(root, "iam", "iam", protector,
                                                      clients::catalog::ChangeLog::Options{}),
        protector, std::make_shared<services::iam::credentials::OsSecrets>());
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    const auto created = iam->credentials().create_access_key("alice");
    // All records go in through a single transaction, outside the measured time.
    iam->catalog().transact([&](services::iam::catalog::IamState& state) {
        for (std::size_t n = 0; n < stored_notes; ++n) {
            // The action carries the whole n, so keys stay distinct while n % 1000 repeats the
            // users: n = 1234 gives "usage:AIDAFILL000234:sqs:Action001234" for user/fill000234.
            // With 1,000 records each filler user has one action, with 100,000 each has 100.
            const auto action = fmt::format("Action{:06}", n);
            state.account_settings.put(
                fmt::format("usage:AIDAFILL{:06}:sqs:{}", n % 1000, action),
                nlohmann::json(activity::ServiceAccess{
                    fmt::format("arn:aws:iam::{}:user/fill{:06}", account, n % 1000), "sqs",
                    "us-east-1", action, "2026-03-14T15:09:26.250+00:00"}));
        }
    });

    routes::gateway::EndpointTable endpoints;
    endpoints.emplace("sts", std::make_shared<routes::sts::StsEndpoint>(iam, iam));
    routes::gateway::GatewayRoute gateway(test_support::registry_of(std::move(endpoints)),
                                          models::region::RegionCatalog({Region("us-east-1")}),
                                          ids);
    // Has to come before the gateway is moved into a shared pointer to const below, after which it
    // can no longer be changed.
    gateway.with_iam(iam, models::config::IamEnforcement::All);
    test_support::Served served(routes::gateway::GatewayRoute::router(
        std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway))));

    load::Endpoint endpoint;
    endpoint.port = served.port();
    endpoint.access_key = created.at("id").get<std::string>();
    endpoint.secret_key = created.at("secret").get<std::string>();
    load::Template call;
    call.name = "GetCallerIdentity";
    call.service = "sts";
    call.headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}};
    const std::string body = "Action=GetCallerIdentity&Version=2011-06-15";

    load::Result result;
    {
        // The inner block ends the flusher as soon as the load returns, before iam->stop() and the
        // removal of the directory; result is declared outside it to survive.
        Flusher flusher(iam);
        result = load::run(endpoint, connections, duration,
                           [&](load::Session& session, std::size_t) -> std::uint64_t {
                               return session.call(call, body).status == 200 ? 1 : 0;
                           });
    }
    iam->stop();
    fs::remove_all(root);
    // Checked after the files are removed, so a refused row leaves no directory behind. The empty
    // test also guards front() below.
    if (result.rows.empty() || result.failures != 0) {
        throw std::runtime_error(fmt::format("{} calls failed", result.failures));
    }
    return result.rows.front();
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so "abc" ends in the usage message with exit code
    // 2, as 0 and negative values do.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0) {
        std::cerr << "usage: activity_bench [SECONDS per row]\n";
        return 2;
    }
    try {
        const auto first = measure(1'000, std::chrono::seconds(seconds));
        const auto second = measure(100'000, std::chrono::seconds(seconds));
        std::cout << fmt::format("{:>14}  {:>6}  {:>10}  {:>8}  {:>8}  {:>8}\n", "usage records",
                                 "conns", "req/s", "p50 ms", "p99 ms", "max ms");
        // The column widths repeat those of the header line, so change both together.
        for (const auto& [notes, row] : {std::pair{1'000, first}, std::pair{100'000, second}}) {
            std::cout << fmt::format("{:>14}  {:>6}  {:>10.0f}  {:>8.3f}  {:>8.3f}  {:>8.1f}\n",
                                     notes, connections, row.rate, row.p50_ms, row.p99_ms,
                                     row.max_ms);
        }
        // Above 1 means the larger store was slower: 12,000 req/s against 10,000 prints 1.20. The
        // ratio is only printed and does not affect the exit code.
        std::cout << fmt::format("throughput 1k / 100k: {:.2f}\n", first.rate / second.rate);
    } catch (const std::exception& error) {
        std::cerr << "activity_bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
