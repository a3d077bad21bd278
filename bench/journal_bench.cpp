// Load check of the audit journal: many threads append records shaped like the audit event of a
// signed call (about 1.3 KB of compact JSON, a few dozen members) while a compaction runs every
// second, as the delivery loop does. Prints throughput, append latency percentiles, appends the
// byte limit refused, and the process's resident memory at the end.
//   build/bench/journal_bench [records=100000] [threads=32] [directory=/tmp] [limit=67108864]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/observability/journal/journal.hpp"

using namespace quoravin::services::observability::journal;
using Clock = std::chrono::steady_clock;

namespace {

// VmRSS of this process in MiB.
double resident_mib() {
    // The kernel writes the line as "VmRSS:", padding, a number and "kB". The text after the
    // six-character prefix goes to stod, which skips the padding and stops at the unit, so 204800
    // kB comes out as 200.0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    // Reached when the file can't be opened or has no such line; the report then shows 0.0 instead
    // of failing.
    return 0;
}

// The id passed in becomes the eventID, so the payload agrees with the record that carries it. The
// user repeats every 50 events (7 and 57 name the same one) and the duration every 7.
nlohmann::json audit_event(const std::string& id, int i) {
    const std::string arn = "arn:aws:iam::123456789012:user/bench-user-" + std::to_string(i % 50);
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string, and into an array otherwise; an added member has to keep the pair form or the whole
    // level changes type.
    return {{"eventVersion", "1.08"},
            {"userIdentity",
             {{"type", "IAMUser"},
              {"principalId", "AIDAEXAMPLE" + std::to_string(i % 50)},
              {"arn", arn},
              {"accountId", "123456789012"},
              {"accessKeyId", "AKIAEXAMPLE" + std::to_string(i % 50)},
              {"userName", "bench-user-" + std::to_string(i % 50)}}},
            {"eventTime", "2027-01-15T07:00:00Z"},
            {"eventSource", "sts.amazonaws.com"},
            {"eventName", "GetCallerIdentity"},
            {"awsRegion", "us-east-1"},
            {"sourceIPAddress", "127.0.0.1"},
            {"userAgent", "aws-cli/2.15.0 Python/3.11.6 Linux/6.1.0 exe/x86_64.debian.12 command/sts.get-caller-identity"},
            {"requestParameters", nullptr},
            {"responseElements",
             {{"Account", "123456789012"}, {"Arn", arn}, {"UserId", "AIDAEXAMPLE" + std::to_string(i % 50)}}},
            {"requestID", "req-" + std::to_string(i)},
            {"eventID", id},
            {"readOnly", true},
            {"eventType", "AwsApiCall"},
            {"managementEvent", true},
            {"recipientAccountId", "123456789012"},
            {"eventCategory", "Management"},
            {"tlsDetails", {{"tlsVersion", "TLSv1.3"}, {"cipherSuite", "TLS_AES_128_GCM_SHA256"}}},
            {"quoravin",
             {{"outcome", "success"},
              {"status", 200},
              {"durationMs", i % 7},
              {"authorization",
               {{"mode", "record"},
                {"targets",
                 {{{"action", "sts:GetCallerIdentity"},
                   {"resource", "*"},
                   {"decision", "Allow"},
                   {"matched", {"arn:aws:iam::aws:policy/ReadOnlyAccess"}}}}}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
    std::string base = argc > 3 ? argv[3] : "/tmp";
    const std::uint64_t limit = argc > 4 ? std::stoull(argv[4]) : 67'108'864;
    // mkdtemp overwrites the six X's in place, so the name has to sit in a mutable string, and the
    // path is taken from it only after the call.
    std::string pattern = base + "/journal-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path directory = pattern;

    // Read before the journal is opened, so the difference from the closing figure covers the
    // journal and also the latency samples this program keeps.
    const double rss_before = resident_mib();
    auto journal = Journal::open(directory, "123456789012", limit);
    // Wall-clock time for the records and for compaction; durations are taken from the steady
    // clock instead, which a clock adjustment can't bend.
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    // Shared by all workers as the source of indexes, so no two records get the same number or id.
    std::atomic<int> next{0};
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::atomic<int> compactions{0};
    // The flag is looked at once per turn, after the sleep and the compaction, so the join at the
    // end may wait a second or more. That wait falls outside the measured time.
    std::thread compactor([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            try {
                // 86,400,000 ms is 24 hours, so the time passed lies a day back, well before any
                // record of an ordinary run was created.
                journal->compact(now_ms() - 86'400'000);
                ++compactions;
            } catch (const std::exception& error) {
                // An exception that left the thread's function would end the process, so a failure
                // is printed and the loop tries again a second later; only compactions that
                // returned are counted.
                std::fprintf(stderr, "compaction failed: %s\n", error.what());
            }
        }
    });

    // One list per worker, all in place before the first thread starts. Each thread appends to its
    // own list and the outer vector never grows, so no lock is needed.
    std::vector<std::vector<double>> latencies(threads);
    auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Every worker draws one index past the end before it stops: with 100,000 records and
            // 32 threads the counter finishes at 100,032, which is why the report prints total and
            // not the counter.
            for (int i = next++; i < total; i = next++) {
                Record record;
                // The large base keeps the last group at twelve digits, as in a UUID: i = 42 gives
                // 100000000042.
                record.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100'000'000'000 + i);
                record.created_ms = now_ms();
                record.kind = "audit";
                record.payload = audit_event(record.id, i);
                // The clock starts once the record is built, so the latency is that of the append
                // alone, while the overall rate also pays for building the JSON.
                auto before = Clock::now();
                try {
                    journal->append(std::move(record));
                } catch (const std::exception&) {
                    ++refused;
                }
                // Runs after a refusal too, so refused appends have their times among the
                // percentiles.
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // Taken before the compactor is stopped, so its last sleep doesn't lower the rate.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    done = true;
    compactor.join();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Picks the sample at rank p times the count, rounded down: the median of 100,000 samples is
    // all[50000]. The min keeps a p of 1 on the last sample. The list must be sorted first.
    auto pct = [&all](double p) { return all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };
    const auto status = journal->status(now_ms());
    std::printf("appends=%d threads=%d total=%.2fs rate=%.0f/s p50=%.3fms p99=%.3fms max=%.2fms "
                "compactions=%d refused=%d bytes=%s rss_before=%.1fMiB rss_after=%.1fMiB\n",
                total, threads, seconds, total / seconds, pct(0.50), pct(0.99), all.back(),
                compactions.load(), refused.load(), status["bytes"].dump().c_str(), rss_before,
                resident_mib());
    // Lets go of the journal before its directory is deleted; the threads that used it by
    // reference have been joined by now.
    journal.reset();
    std::filesystem::remove_all(directory);
    return 0;
}
