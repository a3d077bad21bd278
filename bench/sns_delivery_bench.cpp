// SNS deliveries out of the outbox, every step durable in the "sns" change log (SQS in memory):
//  1. deliveries per second from one topic to 10 SQS subscriptions;
//  2. the cost of one attempt with 1,000 and 100,000 entries waiting on an unreachable HTTP
//     receiver (the cost should not grow with the outbox: within 1.5 times), with the log and
//     in memory only;
//  3. SQS deliveries per second while another topic's HTTP receiver takes 5 s to answer.
// Usage: sns_delivery_bench [directory] [messages]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/client_error.hpp"
#include "clients/http/http_client.hpp"
#include "routes/sns/requests.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/records.hpp"
#include "services/sns/sns.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/memory_snapshot_store.hpp"

namespace {

using nlohmann::json;
using namespace quoravin::services;
using Clock = std::chrono::steady_clock;

// The ARNs spelled out by hand further down repeat this region and the account below, so a change
// here has to be made there too.
const std::string region = "us-east-1";
const std::string account = "000000000000";

// A receiver that cannot be reached: every POST fails at once.
class Unreachable final : public quoravin::clients::http::HttpClient {
  public:
    unsigned post(const std::string&, const quoravin::clients::http::Headers&, std::string_view,
                  const std::vector<std::string>&) const override {
        // Throwing without touching the network leaves no connection time in the attempt costs, so
        // they show the work of the service itself.
        throw quoravin::clients::ClientError("HTTP request failed: connection refused");
    }
};

// A receiver that answers 200 after `delay`.
class Slow final : public quoravin::clients::http::HttpClient {
  public:
    explicit Slow(std::chrono::milliseconds delay) : delay_(delay) {}
    unsigned post(const std::string&, const quoravin::clients::http::Headers&, std::string_view,
                  const std::vector<std::string>&) const override {
        // Blocks the thread that makes the delivery for the whole delay, as a receiver slow to
        // answer would.
        std::this_thread::sleep_for(delay_);
        return 200;
    }

  private:
    std::chrono::milliseconds delay_;
};

// One SNS service with its own queues, background runner and change log directory. The members'
// order matters: they are initialized as declared, and sqs is built from clock and ids, so those
// two must stay above it. The service comes last, built in the constructor body once everything it
// is given exists.
struct Bench {
    std::filesystem::path directory;
    std::shared_ptr<clock::SystemClock> clock = std::make_shared<clock::SystemClock>();
    std::shared_ptr<ids::RandomIds> ids = std::make_shared<ids::RandomIds>();
    std::shared_ptr<quoravin::routes::sqs::LocalQueues> sqs =
        std::make_shared<quoravin::routes::sqs::LocalQueues>(
            std::make_shared<sqs::Sqs>(account, clock, ids, "http://localhost"));
    std::shared_ptr<background::RuntimeBackground> runner =
        std::make_shared<background::RuntimeBackground>();
    std::shared_ptr<sns::Sns> service;

    Bench(const std::filesystem::path& root, const std::string& name,
          const std::optional<json>& document = std::nullopt) {
        // Each bench gets a directory of its own under root, so the change log of one measurement
        // is never read by another.
        directory = root / name;
        std::filesystem::create_directories(directory);
        auto store = std::make_shared<quoravin::clients::catalog::MemorySnapshotStore>();
        // A given document must be in the store before with_store hands the store to the service,
        // since that is how attempt_cost gets an outbox that is already full.
        if (document) store->save(*document);
        auto log = std::make_shared<quoravin::clients::catalog::ChangeLog>(
            directory, "sns", account + "/sns", nullptr,
            quoravin::clients::catalog::ChangeLog::Options{});
        service = std::make_shared<sns::Sns>(account, clock, ids);
        service->with_sqs(sqs);
        service->with_store(store, log);
    }

    json run(std::string_view operation, const json& input) {
        // request_of gives something to dereference, the decoded request; the service is thus
        // driven through the same typed requests as its endpoint, without HTTP or signatures in
        // the time.
        return service->execute(region, *quoravin::routes::sns::request_of(operation, input));
    }
    std::string topic(const std::string& name) {
        return run("CreateTopic", {{"Name", name}})["TopicArn"];
    }
    void subscribe_queue(const std::string& topic, const std::string& queue) {
        // The queue is created first so that the ARN in the subscription names one that exists.
        // That ARN is put together by hand from the region, the account and the queue name.
        sqs->execute(region, "CreateQueue", {{"QueueName", queue}});
        run("Subscribe", {{"TopicArn", topic},
                          {"Protocol", "sqs"},
                          {"Endpoint", "arn:aws:sqs:us-east-1:000000000000:" + queue}});
    }
    // Publishes `count` messages to `topic` from 8 threads.
    void publish(const std::string& topic, std::size_t count) {
        std::vector<std::thread> writers;
        // Thread w takes every eighth message starting at w, so each index is published once with
        // no shared counter. With 20 messages, thread 3 sends m3, m11 and m19.
        for (std::size_t w = 0; w < 8; ++w) {
            writers.emplace_back([&, w] {
                for (std::size_t i = w; i < count; i += 8) {
                    run("Publish", {{"TopicArn", topic}, {"Message", "m" + std::to_string(i)}});
                }
            });
        }
        // The threads hold references to the topic and the count, so they must end before this
        // call returns. After the join every publish has been made, and the outbox holds what the
        // caller is about to time.
        for (auto& writer : writers) writer.join();
    }
    // Passes every millisecond (the server's loop waits 100 ms) until `done` says so.
    template <class Done>
    double drain(Done done) {
        const auto started = Clock::now();
        // The condition is tested before the first pass, so an outbox that is already empty costs
        // no pass. There is no time limit: a condition that never comes true keeps this loop
        // running.
        while (!done()) {
            service->deliver_pending();
            // The pause is part of the time returned. It lets deliveries handed to the runner make
            // progress between passes without this thread spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
};

// Times only the delivery: the publishing is over before drain starts its clock. Each message
// becomes ten deliveries, one for each queue, so 500 messages drained in 2 seconds give 2,500
// deliveries per second.
double fanout_rate(const std::filesystem::path& root, std::size_t messages) {
    Bench bench(root, "fanout");
    const auto topic = bench.topic("fanout");
    for (int i = 0; i < 10; ++i) bench.subscribe_queue(topic, "q" + std::to_string(i));
    bench.publish(topic, messages);
    bench.service->with_runner(bench.runner, nullptr);
    // Waits on the count of pending deliveries and not on the return of deliver_pending, so work
    // still out with the runner is counted as unfinished.
    const auto seconds = bench.drain([&] { return bench.service->pending_deliveries() == 0; });
    return static_cast<double>(messages * 10) / seconds;
}

// The stored document of `entries` deliveries queued for an HTTP subscription.
json waiting_document(std::size_t entries) {
    const std::string topic = "arn:aws:sns:us-east-1:000000000000:hook";
    // The fields are given by position, so this list has to follow the order in which
    // sns::Subscription declares them.
    sns::Subscription subscription{topic + ":s",
                                   topic,
                                   "http",
                                   "http://127.0.0.1:9/",
                                   {{"RawMessageDelivery", "false"},
                                    {"FilterPolicyScope", "MessageAttributes"},
                                    {"LocalUnsignedDelivery", "true"}},
                                   true,
                                   "token",
                                   0};
    // Filling the state directly gives an outbox of any size without a publish, and its log
    // record, for each entry.
    sns::State state;
    state.set_topic(topic, std::make_shared<sns::Topic>(sns::Topic{topic, {}, {}, 0, {}}));
    state.set_subscription(subscription.arn, std::make_shared<sns::Subscription>(subscription));
    // One time serves all the entries, so all are due alike, and already due when a service later
    // loads the document.
    const auto now = clock::millis(clock::SystemClock().now());
    for (std::size_t i = 0; i < entries; ++i) {
        auto delivery = std::make_shared<sns::Delivery>();
        delivery->id = "d" + std::to_string(i);
        // Every delivery carries the same subscription, so all the entries wait on the one
        // receiver.
        delivery->subscription = subscription;
        delivery->envelope = {{"Type", "Notification"},
                              {"MessageId", delivery->id},
                              {"Message", "m"},
                              {"TopicArn", topic}};
        delivery->sqs_attrs = json::object();
        delivery->due = now;
        delivery->created = now;
        // The state gives out the next position itself, which keeps the entries apart and in the
        // order they were made.
        state.set_delivery(state.next_position(), std::move(delivery));
    }
    return sns::to_json(state);
}

// Microseconds per attempt of passes over `entries` waiting deliveries.
double attempt_cost(const std::filesystem::path& root, std::size_t entries) {
    // The entry count is part of the name, so the runs with 1,000 and 100,000 entries have
    // separate logs.
    Bench bench(root, "waiting" + std::to_string(entries), waiting_document(entries));
    bench.service->with_http(std::make_shared<Unreachable>());
    // The first pass is left out of the time, so one-time costs after loading do not weigh on the
    // average.
    bench.service->deliver_pending();  // warm up
    // With the warm-up this makes six passes, or 600 attempts at 100 a pass, which is fewer than
    // the 1,000 entries of the smaller outbox.
    const std::size_t passes = 5;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < passes; ++i) bench.service->deliver_pending();
    const auto micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    // Counts 100 attempts to a pass, so the figure holds only while deliver_pending takes that
    // many at a time. Five passes in 50,000 microseconds come to 100 for each attempt.
    return micros / static_cast<double>(passes * 100);
}

// The same without the change log, publishing into memory: what choosing and recording cost.
double attempt_cost_in_memory(std::size_t entries) {
    const auto clock = std::make_shared<clock::SystemClock>();
    // No with_store call follows, so nothing is loaded or logged. The outbox therefore has to be
    // filled with real Publish calls, all made before the clock starts.
    auto service = std::make_shared<sns::Sns>(account, clock, std::make_shared<ids::RandomIds>());
    service->with_http(std::make_shared<Unreachable>());
    const auto topic = service->execute(
        region, *quoravin::routes::sns::request_of("CreateTopic", {{"Name", "hook"}}))["TopicArn"];
    service->execute(region,
                     *quoravin::routes::sns::request_of(
                         "Subscribe", {{"TopicArn", topic},
                                       {"Protocol", "http"},
                                       {"Endpoint", "http://127.0.0.1:9/"},
                                       {"Attributes", {{"LocalUnsignedDelivery", "true"}}}}));
    // A copy of the state taken before the confirmations, so the loop walks a map that those calls
    // do not change.
    const auto subscribed = service->state();
    for (const auto& [arn, subscription] : subscribed.subscriptions()) {
        // The receiver cannot be reached and so cannot answer with its token; the token is read
        // from the state instead. The subscription has to be confirmed before the publishing below
        // for the messages to be queued for it.
        service->execute(region, *quoravin::routes::sns::request_of(
                                     "ConfirmSubscription",
                                     {{"TopicArn", topic}, {"Token", subscription->token}}));
    }
    for (std::size_t i = 0; i < entries; ++i) {
        service->execute(region, *quoravin::routes::sns::request_of(
                                     "Publish", {{"TopicArn", topic}, {"Message", "m"}}));
    }
    service->deliver_pending();  // warm up
    // Four times the passes of attempt_cost; the division below allows for it, so the two figures
    // are both per attempt.
    const std::size_t passes = 20;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < passes; ++i) service->deliver_pending();
    const auto micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    return micros / static_cast<double>(passes * 100);
}

double rate_beside_slow_receiver(const std::filesystem::path& root, std::size_t messages) {
    Bench bench(root, "slow");
    // Only the HTTP subscription made below uses this client; the ten queues are reached through
    // sqs and do not wait on it.
    bench.service->with_http(std::make_shared<Slow>(std::chrono::milliseconds(5000)));
    const auto fast = bench.topic("fast");
    for (int i = 0; i < 10; ++i) bench.subscribe_queue(fast, "f" + std::to_string(i));
    const auto slow = bench.topic("slow");
    // Subscribed before the fast topic is published to, so anything this subscription puts in the
    // outbox is there ahead of the queue deliveries.
    bench.run("Subscribe", {{"TopicArn", slow},
                            {"Protocol", "http"},
                            {"Endpoint", "http://127.0.0.1:9/slow"},
                            {"Attributes", {{"LocalUnsignedDelivery", "true"}}}});
    bench.publish(fast, messages);
    // The runner is set once the outbox is full. It is what lets the queue deliveries go on while
    // a thread sleeps in the slow receiver.
    bench.service->with_runner(bench.runner, nullptr);
    const auto sqs_deliveries = messages * 10;
    // Nothing is published to the slow topic, so at most its one entry should remain. Allowing for
    // it ends the timing when the queues are served, where waiting for zero would add the
    // receiver's 5 seconds.
    const auto seconds = bench.drain([&] { return bench.service->pending_deliveries() <= 1; });
    return static_cast<double>(sqs_deliveries) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / "sns_delivery_bench";
    const std::size_t messages = argc > 2 ? std::stoul(argv[2]) : 500;
    // Whatever the directory holds is deleted here and again at the end, so the first argument
    // must name one kept for this benchmark alone. Starting empty also keeps logs of an earlier
    // run out of the services.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::printf("deliveries/s, one topic to 10 SQS subscriptions (%zu messages): %.0f\n", messages,
                fanout_rate(root, messages));
    // Both sizes run the same passes, so the ratio printed below shows how the cost grows with the
    // outbox: near 1 means it does not. The ratio is for the reader and does not change the exit
    // status.
    const auto small = attempt_cost(root, 1000);
    const auto large = attempt_cost(root, 100000);
    std::printf("one attempt on an unreachable receiver, 1,000 waiting: %.1f us\n", small);
    std::printf("one attempt on an unreachable receiver, 100,000 waiting: %.1f us (%.2fx)\n", large,
                large / small);
    const auto small_memory = attempt_cost_in_memory(1000);
    const auto large_memory = attempt_cost_in_memory(100000);
    std::printf("the same in memory, 1,000 waiting: %.1f us\n", small_memory);
    std::printf("the same in memory, 100,000 waiting: %.1f us (%.2fx)\n", large_memory,
                large_memory / small_memory);
    std::printf("SQS deliveries/s while another topic's receiver takes 5 s: %.0f\n",
                rate_beside_slow_receiver(root, messages));
    std::filesystem::remove_all(root);
    return 0;
}
