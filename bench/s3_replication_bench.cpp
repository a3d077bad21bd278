// S3 replication and access logs in one run, the real S3 catalog and sealed store on /dev/shm
// (else QUORAVIN_BENCH_DIR), with a delivery adapter that allows every permission (the role's
// IAM decision is measured by the policy benchmarks):
//  1. replication of N 4 KiB versions (Deliveries::replicate, one intent after another) beside the
//     in-process copy of the same versions (read the version, write it into another bucket), and
//     the ratio;
//  2. GetObject of a 4 KiB object with its access-log record made after it, as the S3 endpoint
//     makes it, on a logged bucket (the delivery
//     worker writing the log objects) beside an unlogged one, and the ratio;
//  3. 4 KiB PutObject from 8 writers into a replicated bucket of 1k and of 100k objects (the
//     delivery worker replicating), PUTs per second and processor time per PUT with its
//     replication, and the ratio (the aim: within 1.5x); an unreplicated bucket of 1k objects
//     for reference.
// Usage: s3_replication_bench [seconds per row, default 5] [versions, default 2000]
//        [only the row "replicate", "log" or "put"]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/s3/intent.hpp"
#include "s3_bench_state.hpp"
#include "services/background/background.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/object_versions.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;
using Clock = std::chrono::steady_clock;

const std::string body(4096, 'b');
const std::string role = "arn:aws:iam::000000000000:role/replicator";
const std::string enabled =
    "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
constexpr std::size_t writers = 8;

class Allowing final : public services::s3::delivery::DeliveryAdapter {
  public:
    void validate_notification(const models::region::Region&, std::string_view, std::string_view,
                               std::string_view) const override {}
    void authorize_replication(std::string_view, std::string_view,
                               std::string_view) const override {}
    void authorize_replication_version(std::string_view, std::string_view, std::string_view,
                                       std::optional<std::string_view>) const override {}
    void authorize_replication_access_point(std::string_view, std::string_view, std::string_view,
                                            std::optional<std::string_view>,
                                            std::string_view) const override {}
    void notify(const models::region::Region&, std::string_view, std::string_view, std::string_view,
                const nlohmann::json&) const override {}
    void eventbridge(const models::region::Region&, const nlohmann::json&) const override {}
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Bench {
    fs::path root = bench_root();
    std::shared_ptr<S3> s3;

    // Over a copy of the filled state of `count` objects in "bench", versioned, beside the
    // versioned buckets "dst" and "copies", with `replicated`, "bench" replicating into "dst".
    Bench(std::size_t count, bool replicated) {
        fs::copy(filled(count), root, fs::copy_options::recursive);
        s3 = open_state(root);
        s3->deliveries().with_delivery(std::make_shared<Allowing>());
        for (const char* name : {"dst", "copies", "logs"}) {
            s3->bucket_settings().create_bucket_with_acl(name, "us-east-1", std::nullopt);
        }
        for (const char* name : {"bench", "dst", "copies"}) {
            s3->state().update(name,
                               [](Bucket& bucket) { bucket.settings["versioning"] = enabled; });
        }
        if (replicated) {
            s3->deliveries().configure_delivery(
                "bench", "replication",
                "<ReplicationConfiguration><Role>" + role +
                    "</Role><Rule><Status>Enabled</Status><Filter><Prefix></Prefix></Filter>"
                    "<Destination><Bucket>arn:aws:s3:::dst</Bucket></Destination></Rule>"
                    "</ReplicationConfiguration>");
        }
    }
    ~Bench() {
        s3.reset();
        fs::remove_all(root);
    }
    void drain() const {
        while (!s3->bucket("bench")->intents.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

struct Run {
    double seconds = 0;
    double cpu_us = 0;  // per operation
};

template <class F>
Run timed(std::size_t count, F&& body_of_run) {
    const double cpu = cpu_seconds();
    const auto started = Clock::now();
    body_of_run();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.cpu_us = (cpu_seconds() - cpu) * 1e6 / static_cast<double>(count);
    return run;
}

void replication_row(std::size_t versions) {
    Bench bench(1000, true);  // no worker: the row replicates by itself
    for (std::size_t n = 0; n < versions; ++n) {
        bench.s3->objects().put_object("bench", "v-" + std::to_string(n % 100), body, {}, {});
    }
    std::vector<models::s3::Intent> intents;
    for (const auto& [position, intent] : bench.s3->bucket("bench")->intents) {
        intents.push_back(*intent);
    }
    const Run replicated = timed(intents.size(), [&] {
        for (const auto& intent : intents) {
            bench.s3->deliveries().replicate("bench", "dst", role, intent, std::nullopt,
                                             std::nullopt);
        }
    });
    const Run copied = timed(intents.size(), [&] {
        for (const auto& intent : intents) {
            const auto stored =
                bench.s3->objects().fetch_version("bench", intent.key, intent.object->version_id);
            bench.s3->objects().put_object("copies", intent.key, stored.body, {}, {});
        }
    });
    std::printf(
        "replication of %zu 4 KiB versions: %.0f/s, %.1f cpu us each; in-process copy "
        "of the same versions: %.0f/s, %.1f cpu us each; ratio %.2fx, cpu %.2fx\n",
        intents.size(), intents.size() / replicated.seconds, replicated.cpu_us,
        intents.size() / copied.seconds, copied.cpu_us, replicated.seconds / copied.seconds,
        replicated.cpu_us / copied.cpu_us);
}

// GETs refused with "SlowDown" in the last GET row.
std::atomic<std::size_t> slowed{0};

// GETs per second from the readers over `seconds` with each GET's access-log record.
double get_rate(S3& s3, const std::string& bucket, double seconds) {
    slowed = 0;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            const services::s3::delivery::LoggedRequest request{.request_id = "REQ",
                                                                .method = "GET"};
            while (!stop) {
                try {
                    s3.objects().fetch_version(bucket, "read", std::nullopt);
                    s3.deliveries().record_access_later(bucket, "read", request, 200);
                    ++done;
                } catch (const AwsError&) {
                    ++slowed;
                }
            }
        });
    }
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) thread.join();
    return static_cast<double>(done) /
           std::chrono::duration<double>(Clock::now() - started).count();
}

void logging_row(double seconds) {
    Bench bench(1000, false);
    bench.s3->state().update("logs", [](Bucket& bucket) {
        bucket.settings["policy"] =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":)"
            R"("logging.s3.amazonaws.com"},"Action":"s3:PutObject","Resource":"arn:aws:s3:::logs/l/*"}]})";
    });
    bench.s3->bucket_settings().create_bucket_with_acl("quiet", "us-east-1", std::nullopt);
    for (const char* name : {"bench", "quiet"})
        bench.s3->objects().put_object(name, "read", body, {}, {});
    bench.s3->deliveries().configure_delivery(
        "bench", "logging",
        "<BucketLoggingStatus><LoggingEnabled><TargetBucket>logs"
        "</TargetBucket><TargetPrefix>l/</TargetPrefix></LoggingEnabled>"
        "</BucketLoggingStatus>");
    auto shutdown = std::make_shared<services::lifecycle::ShutdownSignal>();
    auto pace = std::make_shared<services::loops::SystemPace>(
        std::make_shared<services::clock::SystemClock>(), shutdown);
    services::s3::delivery::Deliveries::start_delivery(
        bench.s3, pace, std::make_shared<services::background::RuntimeBackground>());
    const double quiet = get_rate(*bench.s3, "quiet", seconds);
    const double logged = get_rate(*bench.s3, "bench", seconds);
    std::printf(
        "GetObject 4 KiB, %zu readers: unlogged %.0f/s, logged %.0f/s (%llu records dropped), "
        "ratio %.2fx\n",
        writers, quiet, logged,
        static_cast<unsigned long long>(bench.s3->deliveries().access_lines_dropped()),
        quiet / logged);
    shutdown->request();
    bench.s3->deliveries().await_deliveries();
}

struct Row {
    double rate = 0;
    double cpu_us = 0;
};

Row put_row(std::size_t count, double seconds, bool replicated = true) {
    Bench bench(count, replicated);
    auto shutdown = std::make_shared<services::lifecycle::ShutdownSignal>();
    auto pace = std::make_shared<services::loops::SystemPace>(
        std::make_shared<services::clock::SystemClock>(), shutdown);
    services::s3::delivery::Deliveries::start_delivery(
        bench.s3, pace, std::make_shared<services::background::RuntimeBackground>());
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    const double cpu = cpu_seconds();
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (std::size_t n = 0; !stop; ++n) {
                try {
                    bench.s3->objects().put_object(
                        "bench", "new-" + std::to_string(w) + "-" + std::to_string(n), body, {},
                        {});
                    ++done;
                } catch (const AwsError&) {
                }
            }
        });
    }
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) thread.join();
    Row row;
    row.rate =
        static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - started).count();
    bench.drain();  // the replications are part of the cost
    row.cpu_us = (cpu_seconds() - cpu) * 1e6 / static_cast<double>(done);
    shutdown->request();
    bench.s3->deliveries().await_deliveries();
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 5;
    const std::size_t versions = argc > 2 ? std::stoul(argv[2]) : 2000;
    const std::string only = argc > 3 ? argv[3] : "";
    if (only.empty() || only == "replicate") replication_row(versions);
    if (only.empty() || only == "log") logging_row(seconds);
    if (only == "put") put_row(1000, seconds);
    if (!only.empty()) return 0;
    std::printf("replicated 4 KiB PutObject, %zu writers, %.0f s per row\n", writers, seconds);
    const Row plain = put_row(1000, seconds, false);
    const Row small = put_row(1000, seconds);
    const Row large = put_row(100000, seconds);
    std::printf("1k objects unreplicated: %.0f put/s, %.1f cpu us/put\n", plain.rate,
                plain.cpu_us);
    std::printf("1k objects: %.0f put/s, %.1f cpu us/put; 100k objects: %.0f put/s, %.1f cpu "
                "us/put; ratio %.2fx, cpu %.2fx\n",
                small.rate, small.cpu_us, large.rate, large.cpu_us, small.rate / large.rate,
                large.cpu_us / small.cpu_us);
    return 0;
}
