// The audit journal as delivery drives it, without the sinks: threads post records shaped like
// the audit event of a signed call (each owed to one sink) as fast as they can, while one thread
// takes the due records and hands back a delivered receipt for each, in batches, as the delivery
// loop does. What the journal's writer can carry shows as records delivered per second; posts it
// had no room for (the byte limit full of records still owed) are refused.
//   build/bench/journal_delivery_bench [seconds=5] [threads=16] [directory=/tmp] [limit=67108864]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/stored.hpp"
#include "services/observability/sink.hpp"

using namespace quoravin::services::observability::journal;
using Clock = std::chrono::steady_clock;

namespace {

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stod reads past the padding and stops before "kB"; dividing by 1024 turns 51200 kB into
        // 50.0 MiB.
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// About 1.2 KB of compact JSON, as a GetCallerIdentity audit event is.
std::string event_text(const std::string& id, int i) {
    const auto user = std::to_string(i % 50);
    // The text is joined from pieces that break off inside JSON strings: a quote opened at the end
    // of one piece is closed at the start of the next. The spliced values are put in unescaped,
    // which holds because they are digits and a plain id. For i = 57 the user is 7 and the
    // duration 1.
    return R"({"awsRegion":"us-east-1","eventCategory":"Management","eventID":")" + id +
           R"(","eventName":"GetCallerIdentity","eventSource":"sts.amazonaws.com",)"
           R"("eventTime":"2026-12-28T12:00:00Z","eventType":"AwsApiCall","eventVersion":"1.08",)"
           R"("managementEvent":true,"readOnly":true,"recipientAccountId":"123456789012",)"
           R"("requestID":"7c6e1c0b-1f4e-4b8a-9d2e-)" + std::to_string(100'000'000'000 + i) +
           R"(","requestParameters":null,"responseElements":null,"sourceIPAddress":"127.0.0.1",)"
           R"("userAgent":"Boto3/1.43.0 md/Botocore#1.43.0 ua/2.1 os/linux#6.1.0 md/arch#x86_64 )"
           R"(lang/python#3.11.7 md/pyimpl#CPython cfg/retry-mode#legacy Botocore/1.43.0",)"
           R"("userIdentity":{"accessKeyId":"AKIAEXAMPLE)" + user +
           R"(","accountId":"123456789012","arn":"arn:aws:iam::123456789012:user/bench-user-)" +
           user + R"(","principalId":"AIDAEXAMPLE)" + user +
           R"(","type":"IAMUser","userName":"bench-user-)" + user +
           R"("},"quoravin":{"authorization":{"mode":"record","targets":[{"action":)"
           R"("sts:GetCallerIdentity","decision":"Allow","matched":)"
           R"(["arn:aws:iam::aws:policy/ReadOnlyAccess"],"resource":"*"}]},"durationMs":)" +
           std::to_string(i % 7) + R"(,"outcome":"success","status":200}})";
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
    std::string base = argc > 3 ? argv[3] : "/tmp";
    const std::uint64_t limit = argc > 4 ? std::stoull(argv[4]) : 67'108'864;
    std::string pattern = base + "/journal-delivery-bench-XXXXXX";
    // The X's are replaced in place, so the directory's real name is known only after this call.
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path directory = pattern;

    auto journal = Journal::open(directory, "123456789012", limit);
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    // Serves both as the source of ids and, after the run, as the number of posts, since every
    // index drawn is posted.
    std::atomic<int> next{0};
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> delivered{0};
    // Takes the part of the delivery loop with every sink succeeding at once. It runs until the
    // workers have finished, then completes the pass in hand and leaves; records still owed at
    // that point show as the backlog.
    std::thread delivery([&] {
        while (!done) {
            auto due = journal->reads().due_stored();
            if (due.empty()) {
                // A short pause when nothing is due, so that the loop doesn't spin on the journal
                // and take time from the posting threads.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::vector<std::pair<std::string, DeliveryReceipt>> settled;
            for (const auto& record : due) {
                // Copied by value, so the changes below are made to this copy, which is then moved
                // into the batch.
                for (auto receipt : record->receipts()) {
                    receipt.delivered = true;
                    receipt.attempts = 1;
                    settled.emplace_back(record->id(), std::move(receipt));
                }
                // Tested once all receipts of a record are in, so a record's receipts are never
                // split between two batches.
                if (settled.size() >= quoravin::services::observability::batch_records) {
                    // Has to come before the hand-over, which empties the list.
                    delivered += settled.size();
                    // The exchange passes the full batch on and leaves a fresh empty vector for
                    // the next one.
                    journal->receipts(std::exchange(settled, {}));
                }
            }
            // The rest of the pass, smaller than a full batch; it is zero when the last record
            // filled a batch exactly, and an empty list is then handed over.
            delivered += settled.size();
            journal->receipts(std::move(settled));
        }
    });

    const auto started = Clock::now();
    const auto until = started + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // The deadline is tested only before a post, so one already under way runs to its end.
            // The rates therefore divide by the time measured after the joins, not by the seconds
            // asked for.
            while (Clock::now() < until) {
                const int i = next++;
                Record record;
                record.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100'000'000'000 + i);
                record.created_ms = now_ms();
                record.kind = "audit";
                // Only the destination is set, which leaves the record owed to that one sink; the
                // delivery thread marks it delivered later.
                DeliveryReceipt receipt;
                receipt.destination = "cloudwatch";
                record.receipts.push_back(std::move(receipt));
                // Built while the record still holds its id; the next statement moves both away.
                auto text = event_text(record.id, i);
                journal->post(std::move(record), std::move(text), now_ms());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Set after the workers are joined, so delivery keeps pace with them for the whole of the
    // measured time.
    done = true;
    delivery.join();
    // Read with both sides stopped, so the refusals and the backlog no longer move while the
    // figures are worked out.
    const auto status = journal->status(now_ms());
    // The refusals come from the journal's own count, and admitted is posted less refused: 500,000
    // posts with 20,000 refused over 5 s print as 100,000, 96,000 and 4,000 per second.
    const auto refused = status["rejectedAdmissions"].get<std::uint64_t>();
    const auto posted = static_cast<std::uint64_t>(next.load());
    std::printf("threads=%d seconds=%.1f posted=%.0f/s admitted=%.0f/s delivered=%.0f/s "
                "refused=%.0f/s backlog=%s rss=%.1fMiB\n",
                threads, elapsed, posted / elapsed, (posted - refused) / elapsed,
                delivered.load() / elapsed, refused / elapsed, status["backlog"].dump().c_str(),
                resident_mib());
    // The journal is released first, then the directory it was opened on is removed.
    journal.reset();
    std::filesystem::remove_all(directory);
    return 0;
}
