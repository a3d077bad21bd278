// S3 event notifications in one run, the real S3 catalog and sealed store on /dev/shm (else
// QUORAVIN_BENCH_DIR) and SQS in memory, delivered through the local adapter:
//  1. 4 KiB PutObject from 8 writers into a bucket of 1k and of 100k objects, with a queue
//     configuration (the delivery worker running as the server runs it) beside none: PUTs per
//     second and processor time per PUT (its delivery included), with the ratios (the aim:
//     within 1.5x);
//  2. deliveries of N waiting intents from one bucket to a queue beside SendMessage of the same
//     bodies by 8 client threads, and the ratio.
// Usage: s3_notify_bench [seconds per PUT row, default 5] [intents, default 4000]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "routes/sqs/local_queues.hpp"
#include "s3_bench_state.hpp"
#include "services/background/background.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/sqs/sqs.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string region = "us-east-1";
const std::string account = "000000000000";
const std::string body(4096, 'b');
constexpr std::size_t writers = 8;

struct Bench {
    fs::path root = bench_root();
    std::shared_ptr<routes::sqs::LocalQueues> sqs =
        std::make_shared<routes::sqs::LocalQueues>(std::make_shared<services::sqs::Sqs>(
            account, std::make_shared<services::clock::SystemClock>(),
            std::make_shared<services::ids::RandomIds>(), "http://localhost"));
    std::shared_ptr<S3> s3;
    std::string queue_url;
    std::string queue_arn;

    // Over a copy of the filled state of `count` objects; with `notify`, a queue configuration.
    Bench(std::size_t count, bool notify, const std::string& queue) {
        fs::copy(filled(count), root, fs::copy_options::recursive);
        s3 = open_state(root);
        s3->deliveries().with_delivery(
            std::make_shared<services::s3::production_delivery::LocalDelivery>(
                services::s3::production_delivery::LocalDelivery::Services{
                    account, sqs, nullptr, nullptr, nullptr, nullptr, {}, {}}));
        queue_url = sqs->execute(region, "CreateQueue", {{"QueueName", queue}})["QueueUrl"];
        queue_arn = "arn:aws:sqs:" + region + ":" + account + ":" + queue;
        const std::string configuration =
            notify ? "<NotificationConfiguration><QueueConfiguration><Queue>" + queue_arn +
                         "</Queue><Event>s3:ObjectCreated:*</Event></QueueConfiguration>"
                         "</NotificationConfiguration>"
                   : "<NotificationConfiguration/>";
        s3->deliveries().configure_delivery("bench", "notification", configuration);
    }
    std::size_t messages() {
        const auto attributes = sqs->execute(
            region, "GetQueueAttributes",
            {{"QueueUrl", queue_url}, {"AttributeNames", {"ApproximateNumberOfMessages"}}});
        return std::stoul(attributes["Attributes"]["ApproximateNumberOfMessages"].get<std::string>());
    }
    ~Bench() {
        s3.reset();
        fs::remove_all(root);
    }
};

// PUTs refused with "SlowDown" in the last row, and every acknowledged one.
std::atomic<std::size_t> refused{0};
std::atomic<std::size_t> puts{0};

// PUTs per second from the writers over `seconds`, each writer on keys of its own.
double put_rate(S3& s3, double seconds) {
    refused = 0;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (std::size_t n = 0; !stop; ++n) {
                try {
                    s3.objects().put_object("bench",
                                            "new-" + std::to_string(w) + "-" + std::to_string(n),
                                            body, {}, {});
                    ++done;
                    ++puts;
                } catch (const AwsError& error) {
                    // A full outbox: the deliveries did not keep up.
                    ++refused;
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

// Processor seconds (user and system) of the whole process so far.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Row {
    double rate = 0;     // PUTs per second
    double cpu_us = 0;   // processor microseconds per PUT, its deliveries included
};

Row put_row(std::size_t count, bool notify, double seconds) {
    Bench bench(count, notify, notify ? "notified" : "silent");
    auto shutdown = std::make_shared<services::lifecycle::ShutdownSignal>();
    auto pace = std::make_shared<services::loops::SystemPace>(
        std::make_shared<services::clock::SystemClock>(), shutdown);
    services::s3::delivery::Deliveries::start_delivery(
        bench.s3, pace, std::make_shared<services::background::RuntimeBackground>());
    put_rate(*bench.s3, std::min(1.0, seconds / 5));  // warm up
    while (!bench.s3->bucket("bench")->intents.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double cpu = cpu_seconds();
    const std::size_t before = puts;
    Row row;
    row.rate = put_rate(*bench.s3, seconds);
    // The row's deliveries are part of its cost.
    while (!bench.s3->bucket("bench")->intents.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    row.cpu_us = (cpu_seconds() - cpu) * 1e6 / static_cast<double>(puts - before);
    shutdown->request();
    bench.s3->deliveries().await_deliveries();
    return row;
}

// Wall seconds and processor microseconds per message of a run.
struct Run {
    double seconds = 0;
    double cpu_us = 0;
};

// Delivering `intents` waiting intents with passes run back to back.
Run delivery_run(std::size_t intents) {
    Bench bench(1000, true, "delivered");
    // A pace whose time never moves: the loop never runs a pass of its own, the bench does.
    auto pace = std::make_shared<services::loops::ManualPace>();
    services::s3::delivery::Deliveries::start_delivery(
        bench.s3, pace, std::make_shared<services::background::RuntimeBackground>());
    for (std::size_t n = 0; n < intents; ++n) {
        bench.s3->objects().put_object("bench", "waiting-" + std::to_string(n), body, {}, {});
    }
    // Passes back to back, as the worker runs them while a pass leaves due intents behind.
    const double cpu = cpu_seconds();
    const auto started = Clock::now();
    while (!bench.s3->bucket("bench")->intents.empty()) {
        if (!bench.s3->deliveries().deliver_pending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    bench.s3->deliveries().await_deliveries();
    run.cpu_us = (cpu_seconds() - cpu) * 1e6 / static_cast<double>(intents);
    if (bench.messages() != intents) std::fprintf(stderr, "deliveries missing\n");
    pace->stop();
    return run;
}

// 8 client threads sending `count` bodies of the shape a delivery sends.
Run send_run(std::size_t count) {
    Bench bench(1000, true, "sent");
    bench.s3->objects().put_object("bench", "waiting-0", body, {}, {});
    const std::string message =
        services::s3::delivery::pending(*bench.s3->bucket("bench")).at(0).event.dump();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const double cpu = cpu_seconds();
    const auto started = Clock::now();
    for (std::size_t w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            while (next++ < count) {
                bench.sqs->execute(region, "SendMessage",
                                   {{"QueueUrl", bench.queue_url}, {"MessageBody", message}});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.cpu_us = (cpu_seconds() - cpu) * 1e6 / static_cast<double>(count);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 5;
    const std::size_t intents = argc > 2 ? std::stoul(argv[2]) : 4000;
    std::printf("4 KiB PutObject, %zu writers, %.0f s per row\n", writers, seconds);
    std::printf("%-10s %12s %12s %7s   %14s %14s %7s\n", "objects", "none put/s", "queue put/s",
                "ratio", "none cpu us/put", "queue cpu us", "ratio");
    for (std::size_t count : {std::size_t{1000}, std::size_t{100000}}) {
        const Row none = put_row(count, false, seconds);
        const Row queue = put_row(count, true, seconds);
        std::printf("%-10zu %12.0f %12.0f %6.2fx   %14.1f %14.1f %6.2fx%s\n", count, none.rate,
                    queue.rate, none.rate / queue.rate, none.cpu_us, queue.cpu_us,
                    queue.cpu_us / none.cpu_us,
                    refused ? " (some refused: the outbox was full)" : "");
    }
    const Run delivered = delivery_run(intents);
    const Run sent = send_run(intents);
    std::printf("%zu intents of one bucket to SQS: %.0f/s, %.1f cpu us each; SendMessage of the "
                "same bodies by 8 clients: %.0f/s, %.1f cpu us each; ratio %.2fx, cpu %.2fx\n",
                intents, intents / delivered.seconds, delivered.cpu_us, intents / sent.seconds,
                sent.cpu_us, delivered.seconds / sent.seconds, delivered.cpu_us / sent.cpu_us);
    return 0;
}
