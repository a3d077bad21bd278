// The hosted zones' two hot calls, each store started on a stored document and a sealed change
// log as the server starts it: a one-set UPSERT (its record durable) and public_records_checked
// of a name with sets, in a zone of 100 and of 10,000 record sets, and among 10 and 1,000 zones.
// The sizes are measured in turns within one run, so that a loaded machine weighs on each alike.
// Prints the cost of each call at each size and the ratio: the large case must stay within 1.5
// times the small one; exits 1 otherwise.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "models/route53/document.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/route53/record_sets.hpp"
#include "services/route53/records.hpp"
#include "services/route53/zones.hpp"

namespace {

using namespace quoravin;
using models::route53::ChangeAction;
using models::route53::DnsName;
using models::route53::HostedZone;
using models::route53::RecordSet;
using models::route53::RecordType;
using models::route53::ZoneId;
using nlohmann::json;
using services::route53::zones::HostedZones;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each printed cost is the sum of this many turns divided by it; the ratio is taken from the sums,
// where the divisor cancels out.
constexpr int turns = 5;
constexpr const char* name_space = "123456789012/route53";

// Made on the first call and then shared, so the change logs of all the stores hold the same
// protector.
std::shared_ptr<const clients::catalog::protection::SecretProtector> protector() {
    static const auto made = [] {
        std::array<unsigned char, 32> key{};
        key.fill(5);
        return clients::catalog::protection::SecretProtector::from_key(key);
    }();
    return made;
}

// The mean over `rounds` calls, which must be above zero. What `step` does to build its arguments
// is timed too, and `i` starts again from 0 in each turn.
template <class Step>
double per_call(int rounds, Step&& step) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) step(i);
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / rounds;
}

RecordSet a_set(const std::string& name) {
    RecordSet record;
    record.name = DnsName::parse(name);
    record.kind = RecordType::parse("A");
    record.ttl = 60;
    record.values = {"127.0.0.2"};
    return record;
}

// `zones` public zones "z<n>.bench.", the first holding `sets` A sets besides its apex.
struct Stored {
    // The whole state is built as one JSON document and handed to `start`, so filling a zone with
    // 10,000 sets costs no UPSERT and leaves the change log to the timed calls.
    Stored(int zones, int sets, const fs::path& directory) {
        json stored = json::object();
        for (int z = 0; z < zones; ++z) {
            HostedZone zone;
            // The number is z + 1 in 17 hex digits: z = 0 gives Z, sixteen zeros and a 1, the id
            // that `first` is parsed from below.
            zone.id = ZoneId::parse(fmt::format("Z{:017X}", z + 1));
            zone.name = DnsName::parse(fmt::format("z{}.bench", z));
            zone.caller_reference = fmt::format("r{}", z);
            zone.name_servers = services::route53::records::name_servers();
            zone.records = services::route53::records::apex_records(zone.name);
            // The test on `z` ends the loop at once for every zone but the first, so the others
            // hold their apex records alone.
            for (int n = 0; z == 0 && n < sets; ++n) {
                zone.records.push_back(a_set(fmt::format("h{:05}.z0.bench", n)));
            }
            // Puts the apex records, pushed first, in key order among the A sets.
            std::sort(zone.records.begin(), zone.records.end(), [](const auto& a, const auto& b) {
                return services::route53::records::key(a) < services::route53::records::key(b);
            });
            stored[zone.id.text()] = models::route53::to_json(zone);
        }
        first = ZoneId::parse(fmt::format("Z{:017X}", 1));
        fs::create_directories(directory);
        service =
            std::make_shared<HostedZones>(std::make_shared<services::clock::SystemClock>(),
                                          std::make_shared<services::ids::RandomIds>(), name_space);
        // All stores use the same log name and name space, so only `directory` keeps their change
        // logs apart.
        service->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(
                true, json{{"schema", 1},
                           {"state", {{"zones", std::move(stored)}, {"changes", json::object()}}}}),
            std::make_shared<clients::catalog::ChangeLog>(directory, "route53", name_space,
                                                          protector(),
                                                          clients::catalog::ChangeLog::Options{}));
    }

    // Every store holds at least 50 A sets, so names h00000 to h00049 already exist: each call
    // replaces a set and the zone keeps its size from turn to turn.
    double upsert(int rounds) {
        return per_call(rounds, [&](int i) {
            models::route53::ChangeBatch batch;
            auto record = a_set(fmt::format("h{:05}.z0.bench", i % 50));
            // A name comes back after 50 calls, and 50 % 7 is 1, so its TTL differs each time:
            // h00000 gets 60, 61, 62 and 63 at i = 0, 50, 100 and 150.
            record.ttl = 60 + (i % 7);
            batch.changes.push_back({ChangeAction::Upsert, std::move(record)});
            service->record_sets().change_records(first, batch);
        });
    }

    double lookup(int rounds) {
        return per_call(rounds, [&](int i) {
            const auto found =
                service->public_records_checked(fmt::format("h{:05}.z0.bench.", i % 50));
            // A lookup that finds nothing ends the run, so a quick miss can't pass for a fast
            // answer.
            if (!found || found->empty()) std::abort();
        });
    }

    ZoneId first;
    std::shared_ptr<HostedZones> service;
};

// Both costs are sums of nanoseconds per call, added to once a turn, and so must start at zero.
struct Pair {
    const char* what;
    double small = 0;
    double large = 0;
};

}  // namespace

int main() {
    // The process id keeps runs at the same time out of each other's change logs.
    const auto root = fs::temp_directory_path() / fmt::format("route53-bench-{}", ::getpid());
    bool within = true;
    {
        // The stores live in this inner block so that they are destroyed before their directories
        // are removed. Each pair varies one size: sets in a single zone, or zones with 50 sets in
        // the first.
        Stored few_sets(1, 100, root / "a");
        Stored many_sets(1, 10'000, root / "b");
        Stored few_zones(10, 50, root / "c");
        Stored many_zones(1'000, 50, root / "d");
        // The loop below fills these by index, so their order must match it.
        std::vector<Pair> pairs = {{"UPSERT, 100 vs 10,000 sets"},
                                   {"public_records_checked, 100 vs 10,000 sets"},
                                   {"UPSERT, 10 vs 1,000 zones"},
                                   {"public_records_checked, 10 vs 1,000 zones"}};
        for (int turn = 0; turn < turns; ++turn) {
            pairs[0].small += few_sets.upsert(200);
            pairs[0].large += many_sets.upsert(200);
            pairs[1].small += few_sets.lookup(20'000);
            pairs[1].large += many_sets.lookup(20'000);
            pairs[2].small += few_zones.upsert(200);
            pairs[2].large += many_zones.upsert(200);
            pairs[3].small += few_zones.lookup(20'000);
            pairs[3].large += many_zones.lookup(20'000);
        }
        for (const auto& pair : pairs) {
            const double ratio = pair.large / pair.small;
            std::printf("%-46s %10.0f ns %10.0f ns  x%.2f\n", pair.what, pair.small / turns,
                        pair.large / turns, ratio);
            // One pair over the limit settles the exit status, yet the rest are still printed:
            // 10,000 ns against 16,000 ns is x1.60 and exits 1.
            within = within && ratio <= 1.5;
        }
    }
    std::error_code ignored;
    // With an error code passed, a failed removal neither throws nor changes the exit status.
    fs::remove_all(root, ignored);
    return within ? 0 : 1;
}
