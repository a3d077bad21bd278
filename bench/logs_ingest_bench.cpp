// One batch of 512 audit-sized records ingested into CloudWatch Logs (ingest_structured_many, as
// the "cloudwatch" sink of the audit hub does it), into an audit group already holding 1,000 and
// 100,000 events (and as many producer keys): the cost of a batch must not grow with the group.
// Each case is measured durable (the change log and checkpoints on disk, a commit waiting for its
// flush) and in memory (no store: the work under the lock alone), by wall time and by the CPU
// time of the thread that ran it. The 1k group is made afresh for every batch; the 100k group is
// filled once, checkpointed and opened again, so that no checkpoint of the fill runs while it is
// measured; batches into the two take turns, so both see the same load of the machine. The
// "full" rows bound the 100k group's storage to what it holds, so that each batch first evicts
// the oldest events it needs room for. The last row is the server's case once the store is full:
// a durable audit group at the store's bound (the document whose sealed file is 256 MiB), with 8
// batches in flight at once (as the delivery
// loop keeps them), each evicting the oldest events it needs room for; it gives the records
// taken in per second and the wall time of a batch, then the cost of writing that document as
// the service's last checkpoint. It is run again with a checkpoint of the document written
// while the batches go on.
//   build/bench/logs_ingest_bench [directory=/tmp] [batches=21] [batches per thread in flight=6]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "services/clock/clock.hpp"
#include "services/logs/logs.hpp"

namespace catalog = quoravin::clients::catalog;
namespace logs = quoravin::services::logs;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t batch = 512;
const std::string account = "123456789012";
const std::string group = "/oak-lane/audit/" + account;

std::shared_ptr<const catalog::protection::SecretProtector> protector() {
    std::array<unsigned char, catalog::protection::SecretProtector::key_size> key{};
    key.fill(5);
    return catalog::protection::SecretProtector::from_key(key);
}

// An audit record of a signed call as the journal holds it, about 1.3 KB, under its own id.
std::string record_text(const std::string& id) {
    return R"({"awsRegion":"us-east-1","eventCategory":"Management","eventID":")" + id +
           R"(","eventName":"GetCallerIdentity","eventSource":"sts.amazonaws.com",)"
           R"("eventTime":"2026-12-19T10:21:58.989408830+00:00","eventType":"AwsApiCall",)"
           R"("eventVersion":"1.09","managementEvent":true,"quoravin":{"authorization":)"
           R"({"decision":"Allowed","enforced":false,"targets":[{"action":)"
           R"("sts:GetCallerIdentity","decision":"Allowed","resource":"*"}]},"durationMs":2,)"
           R"("httpStatus":200,"lineage":[],"omitted":["rawRequest","rawResponse",)"
           R"("credentials","tags"],"outcome":"success","schemaVersion":1,"signingRegion":)"
           R"("us-east-1","userAgent":"Boto3/1.43.11 md/Botocore#1.43.11 ua/2.1 os/linux#6.1 )"
           R"(md/arch#x86_64 lang/python#3.11.7 md/pyimpl#CPython cfg/retry-mode#standard )"
           R"(Botocore/1.43.11"},"readOnly":true,"recipientAccountId":"123456789012",)"
           R"("requestID":")" + id + R"(-r","requestParameters":{},"resources":[],)"
           R"("sourceIPAddress":"127.0.0.1","userIdentity":{"accessKeyId":)"
           R"("AKIA2F699CBE79BA4528","accountId":"123456789012","arn":)"
           R"("arn:aws:iam::123456789012:root","type":"Root","userName":""}})";
}

// The record id of the i-th record: a UUID of the form the journal gives, its hex digits
// spread by a hash of i.
std::string record_id(std::size_t i) {
    std::uint64_t high = 0x9E3779B97F4A7C15ull * (i + 1);
    std::uint64_t low = high ^ (high >> 29) ^ (0xBF58476D1CE4E5B9ull * (i + 7));
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>(high >> 16) & 0xffff,
                  static_cast<unsigned>(high) & 0xfff, static_cast<unsigned>(low >> 52) & 0xfff,
                  static_cast<unsigned long long>(low & 0xffffffffffffull));
    return text;
}

std::vector<logs::StructuredEntry> entries(std::size_t first, std::size_t count) {
    std::vector<logs::StructuredEntry> out;
    for (std::size_t i = first; i < first + count; ++i) {
        auto id = record_id(i);
        out.push_back({"us-east-1", group, "sts.amazonaws.com/2026-12-19", id, record_text(id)});
    }
    return out;
}

// A Logs service, durable in `directory` when given, bounded to `max_bytes`; `log`, when
// given, gets its change log.
std::unique_ptr<logs::CloudWatchLogs> open(const fs::path* directory,
                                           std::uint64_t max_bytes = logs::default_max_bytes,
                                           std::shared_ptr<catalog::ChangeLog>* log = nullptr) {
    auto service = std::make_unique<logs::CloudWatchLogs>(
        account, std::make_shared<quoravin::services::clock::SystemClock>(), max_bytes);
    if (directory != nullptr) {
        const auto key = protector();
        auto change_log = std::make_shared<catalog::ChangeLog>(
            *directory, "logs", account + "/logs", key, catalog::ChangeLog::Options{});
        if (log != nullptr) *log = change_log;
        service->with_store(
            std::make_shared<catalog::DiskSnapshotStore>(*directory / "logs.json",
                                                         account + "/logs", key),
            std::move(change_log));
    }
    return service;
}

// Ingests `count` records from `first`, a batch at a time.
void fill(logs::CloudWatchLogs& service, std::size_t first, std::size_t count) {
    for (std::size_t at = 0; at < count; at += batch) {
        for (const auto& outcome :
             service.ingest_structured_many(entries(first + at, std::min(batch, count - at)), 30)) {
            if (outcome) {
                std::fprintf(stderr, "refused: %s\n", outcome->message.c_str());
                std::exit(1);
            }
        }
    }
}

// The wall time of one batch, and the CPU time of the thread that ran it (the work under the
// lock, which a loaded machine disturbs far less), in milliseconds.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Timing timed_batch(logs::CloudWatchLogs& service, std::size_t first) {
    auto records = entries(first, batch);
    const auto cpu = thread_cpu_ms();
    const auto started = Clock::now();
    service.ingest_structured_many(std::move(records), 30);
    return {std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
            thread_cpu_ms() - cpu};
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

fs::path fresh(const fs::path& under, const std::string& label) {
    auto path = under / ("quoravin-logs-bench-" + label + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// A service with a group of `events` events, durable under `under` when given.
struct Group {
    std::optional<fs::path> directory;
    std::unique_ptr<logs::CloudWatchLogs> service;
    std::size_t next = 0;

    // `full`: bounded to what it holds once filled, so that every batch evicts as much.
    Group(const fs::path* under, std::size_t events, const std::string& label, bool full = false) {
        if (under != nullptr) directory = fresh(*under, label);
        service = open(directory ? &*directory : nullptr);
        fill(*service, 0, events);
        next = events;
        const auto bound = full ? service->stored_bytes() : logs::default_max_bytes;
        if (directory || full) {
            // Checkpointed as it closes; opened again, it starts from that document (in memory,
            // filled again under its bound).
            service.reset();
            service = open(directory ? &*directory : nullptr, bound);
            if (!directory) fill(*service, 0, events);
        }
    }
    ~Group() {
        service.reset();
        if (directory) fs::remove_all(*directory);
    }
    Timing batch_into() {
        const auto timing = timed_batch(*service, next);
        next += batch;
        return timing;
    }
};

// Runs `threads` threads, the i-th calling `work(i)`, and waits for them all.
template <class Work>
void on_threads(std::size_t threads, Work work) {
    std::vector<std::thread> running;
    for (std::size_t i = 0; i < threads; ++i) running.emplace_back([&work, i] { work(i); });
    for (auto& thread : running) thread.join();
}

// `checkpoint`: once a quarter of the batches are in, a checkpoint of the whole document is
// written while the rest go on (as the change log starts one once its records pass the
// document's size), with four times the batches, so that it ends inside them.
void in_flight_row(const fs::path& under, int per_thread, bool checkpoint) {
    if (checkpoint) per_thread *= 4;
    constexpr std::size_t in_flight = 8;
    const auto directory = fresh(under, "bound");
    std::shared_ptr<catalog::ChangeLog> log;
    auto service = open(&directory, logs::default_max_bytes, &log);
    // Filled past the bound (the records are about 1.45 KB in the document), 8 batches at once.
    const std::size_t records = logs::default_max_bytes / 1300 + 8 * batch;
    const std::size_t share = (records / in_flight + batch - 1) / batch * batch;
    on_threads(in_flight, [&](std::size_t i) { fill(*service, i * share, share); });
    const auto stored = service->stored_bytes();
    std::vector<std::vector<double>> walls(in_flight);
    std::atomic<int> landed = 0;
    double checkpoint_ms = 0;
    std::thread checkpointer;
    const auto started = Clock::now();
    if (checkpoint) {
        checkpointer = std::thread([&] {
            while (landed.load() < per_thread * static_cast<int>(in_flight) / 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto began = Clock::now();
            log->checkpoint();
            checkpoint_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        });
    }
    on_threads(in_flight, [&](std::size_t i) {
        for (int round = 0; round < per_thread; ++round) {
            const auto first = in_flight * share + (i * static_cast<std::size_t>(per_thread) +
                                                    static_cast<std::size_t>(round)) * batch;
            walls[i].push_back(timed_batch(*service, first).wall);
            ++landed;
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (checkpointer.joinable()) checkpointer.join();
    std::vector<double> all;
    for (const auto& each : walls) all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    const auto taken = all.size() * batch;
    std::printf("durable, at the store's bound (a %.0f MiB document), %zu in flight%s: %.0f "
                "records/s (%zu in %.2f s), a batch %.1f ms median, %.1f ms p90\n",
                static_cast<double>(stored) / (1 << 20), in_flight,
                checkpoint ? ", a checkpoint written midway" : "",
                static_cast<double>(taken) / seconds, taken, seconds, all[all.size() / 2],
                all[all.size() * 9 / 10]);
    if (checkpoint) {
        std::printf("  the checkpoint: %.0f ms wall, inside the batches' %.2f s\n", checkpoint_ms,
                    seconds);
    }
    // Closed, the service writes the whole document as its last checkpoint, on this thread.
    const auto cpu = thread_cpu_ms();
    const auto closing = Clock::now();
    service.reset();
    std::printf("its last checkpoint as it closes: %.0f ms wall, %.0f ms CPU\n",
                std::chrono::duration<double, std::milli>(Clock::now() - closing).count(),
                thread_cpu_ms() - cpu);
    fs::remove_all(directory);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path under = argc > 1 ? argv[1] : "/tmp";
    const int batches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const int in_flight_batches = argc > 3 ? std::max(1, std::atoi(argv[3])) : 6;
    std::printf("a batch of %zu audit records (%zu bytes each) into the audit group, median of %d "
                "batches, the two groups taking turns\n",
                batch, record_text(record_id(0)).size(), batches);
    std::printf("%-42s %13s %13s %13s %13s\n", "", "1k wall", "100k wall", "1k CPU",
                "100k CPU");
    for (const bool full : {false, true}) {
        for (const bool durable : {false, true}) {
            const auto* where = durable ? &under : nullptr;
            Group large(where, 100'000, "100k", full);
            std::vector<double> small_wall, small_cpu, large_wall, large_cpu;
            for (int round = 0; round < batches; ++round) {
                {
                    // A group of 1k events each time: it would grow past 1k otherwise.
                    Group small(where, 1000, "1k");
                    const auto timing = small.batch_into();
                    small_wall.push_back(timing.wall);
                    small_cpu.push_back(timing.cpu);
                }
                const auto timing = large.batch_into();
                large_wall.push_back(timing.wall);
                large_cpu.push_back(timing.cpu);
            }
            const std::string label = std::string(durable ? "durable (log on disk)"
                                                          : "in memory (the work alone)") +
                                      (full ? ", 100k full" : "");
            std::printf("%-42s %10.2f ms %10.2f ms %10.2f ms %10.2f ms   100k / 1k: wall %.2f, "
                        "CPU %.2f (goal <= 1.5)\n",
                        label.c_str(), median(small_wall), median(large_wall), median(small_cpu),
                        median(large_cpu), median(large_wall) / median(small_wall),
                        median(large_cpu) / median(small_cpu));
        }
    }
    in_flight_row(under, in_flight_batches, false);
    in_flight_row(under, in_flight_batches, true);
    return 0;
}
