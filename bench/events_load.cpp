// EventBridge publication and delivery under signed keep-alive load, beside SQS sends of the same
// bodies. Puts events (PutEvents of ENTRIES entries per call, their sources cycling over
// SOURCES so that several rules share them) or sends the same bodies to the queues directly
// (SendMessage, or SendMessageBatch of ENTRIES), while eight receivers drain QUEUE_URL… and time
// each arrival against the send time the body carries; then drains until every accepted event
// arrived. Run by bench/events_load.sh, which starts the servers and prints the table.
//
//   events_load ENDPOINT ACCESS_KEY SECRET_KEY {events|sqs|fill} CONNECTIONS SECONDS ENTRIES
//               RATE SOURCES QUEUE_URL...
//
// RATE is the events per second over all connections (0: as fast as they go); "fill" puts
// SECONDS × 1000 events of the source "fill.app" as fast as it can and receives nothing. Prints one line
// "RESULT accepted A accepted/s X delivered D delivered/s Y arrival p50 P ms p99 Q ms".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;
using Clock = std::chrono::steady_clock;

const std::string pad(200, 'p');

std::int64_t micros_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               Clock::now().time_since_epoch())
        .count();
}

// The detail every event carries: its send time, which the receivers read back.
json detail_now() { return {{"sent", micros_now()}, {"pad", pad}}; }

// What an SQS send carries: an envelope of the shape EventBridge delivers.
std::string envelope_now(const std::string& source) {
    return json{{"account", "000000000000"},
                {"detail", detail_now()},
                {"detail-type", "load"},
                {"id", "00000000-0000-4000-8000-000000000000"},
                {"region", "us-east-1"},
                {"resources", json::array()},
                {"source", source},
                {"time", "2026-01-01T00:00:00Z"},
                {"version", "0"}}
        .dump();
}

struct Arrivals {
    std::mutex mutex;
    std::vector<std::uint32_t> latencies_us;
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::int64_t> last_us{0};
};

// Receives and deletes from one queue until `stop`, noting each body's time to arrival.
void receive(const load::Endpoint& endpoint, const std::string& url, Arrivals& arrivals,
             const std::atomic<bool>& stop) {
    load::Session session(endpoint);
    const auto receive_call = load::json_template("sqs", "AmazonSQS", "ReceiveMessage");
    const auto delete_call = load::json_template("sqs", "AmazonSQS", "DeleteMessageBatch");
    const auto request =
        json{{"QueueUrl", url}, {"MaxNumberOfMessages", 10}, {"WaitTimeSeconds", 1}}.dump();
    while (!stop.load()) {
        const auto got = session.call(receive_call, request);
        const auto reply = json::parse(got.body, nullptr, false);
        if (!reply.is_object() || !reply.contains("Messages")) continue;
        json entries = json::array();
        std::vector<std::uint32_t> seen;
        const auto now = micros_now();
        for (const auto& message : reply["Messages"]) {
            entries.push_back({{"Id", "d" + std::to_string(entries.size())},
                               {"ReceiptHandle", message["ReceiptHandle"]}});
            const auto body = json::parse(message["Body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.contains("detail")) {
                const auto sent = body["detail"].value("sent", now);
                seen.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - sent)));
            }
        }
        session.call(delete_call, json{{"QueueUrl", url}, {"Entries", entries}}.dump());
        arrivals.count += seen.size();
        arrivals.last_us = now;
        std::lock_guard lock(arrivals.mutex);
        arrivals.latencies_us.insert(arrivals.latencies_us.end(), seen.begin(), seen.end());
    }
}

double percentile(std::vector<std::uint32_t> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))] /
           1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 11) {
        std::cerr << "usage: events_load ENDPOINT ACCESS_KEY SECRET_KEY {events|sqs|fill} "
                     "CONNECTIONS SECONDS ENTRIES RATE SOURCES QUEUE_URL...\n";
        return 2;
    }
    auto endpoint = load::Endpoint::parse(argv[1]);
    endpoint.access_key = argv[2];
    endpoint.secret_key = argv[3];
    const std::string mode = argv[4];
    const auto connections = static_cast<std::size_t>(std::stoul(argv[5]));
    const auto seconds = std::stoul(argv[6]);
    const auto entries = static_cast<std::size_t>(std::stoul(argv[7]));
    const double rate = std::stod(argv[8]);
    const auto sources = static_cast<std::size_t>(std::stoul(argv[9]));
    const std::vector<std::string> queues(argv + 10, argv + argc);
    const bool fill = mode == "fill";
    const std::uint64_t fill_count = fill ? seconds * 1000 : 0;

    const auto put_events =
        load::json_template("events", "AWSEvents", "PutEvents", "application/x-amz-json-1.1");
    const auto send = load::json_template("sqs", "AmazonSQS", "SendMessage");
    const auto send_batch = load::json_template("sqs", "AmazonSQS", "SendMessageBatch");
    std::atomic<std::uint64_t> issued{0};
    std::atomic<std::uint64_t> failed{0};

    Arrivals arrivals;
    std::atomic<bool> stop_receiving{false};
    std::vector<std::thread> receivers;
    if (!fill) {
        for (std::size_t i = 0; i < 8; ++i) {
            receivers.emplace_back([&, i] {
                receive(endpoint, queues[i % queues.size()], arrivals, stop_receiving);
            });
        }
    }
    const auto started = Clock::now();
    const auto started_us = micros_now();
    // Each call takes its turn on the global pace, so that RATE holds over all connections.
    const auto paced = [&](std::uint64_t events) {
        const auto order = issued.fetch_add(events);
        if (rate <= 0) return true;
        const auto due = started + std::chrono::microseconds(
                                       static_cast<std::int64_t>(order / rate * 1'000'000));
        std::this_thread::sleep_until(due);
        return true;
    };
    const auto source_of = [&](std::uint64_t order) -> std::string {
        if (fill) return "fill.app";
        return "load.app" + std::to_string(order % std::max<std::size_t>(sources, 1));
    };
    const auto iteration = [&](load::Session& session, std::size_t connection) -> std::uint64_t {
        const auto order = issued.load();
        paced(entries);
        if (mode == "sqs") {
            const auto& url = queues[connection % queues.size()];
            if (entries == 1) {
                const auto reply = session.call(
                    send, json{{"QueueUrl", url}, {"MessageBody", envelope_now(source_of(order))}}
                              .dump());
                if (reply.status != 200) ++failed;
                return reply.status == 200 ? 1 : 0;
            }
            json batch = json::array();
            for (std::size_t i = 0; i < entries; ++i) {
                batch.push_back(
                    {{"Id", "m" + std::to_string(i)}, {"MessageBody", envelope_now(source_of(order + i))}});
            }
            const auto reply =
                session.call(send_batch, json{{"QueueUrl", url}, {"Entries", batch}}.dump());
            const auto result = json::parse(reply.body, nullptr, false);
            if (!result.is_object() || !result.contains("Successful")) {
                ++failed;
                return 0;
            }
            return result["Successful"].size();
        }
        json list = json::array();
        for (std::size_t i = 0; i < entries; ++i) {
            list.push_back({{"Source", source_of(order + i)},
                            {"DetailType", "load"},
                            {"Detail", detail_now().dump()}});
        }
        const auto reply = session.call(put_events, json{{"Entries", list}}.dump());
        const auto result = json::parse(reply.body, nullptr, false);
        if (!result.is_object() || !result.contains("FailedEntryCount")) {
            ++failed;
            return 0;
        }
        return entries - result["FailedEntryCount"].get<std::size_t>();
    };
    load::Result result;
    if (fill) {
        // Puts the count in tens from every connection, then ends.
        std::vector<std::thread> fillers;
        std::atomic<std::uint64_t> units{0};
        for (std::size_t connection = 0; connection < connections; ++connection) {
            fillers.emplace_back([&, connection] {
                load::Session session(endpoint);
                while (issued.load() < fill_count) units += iteration(session, connection);
            });
        }
        for (auto& filler : fillers) filler.join();
        result.units = units.load();
    } else {
        result = load::run(endpoint, connections, std::chrono::milliseconds(seconds * 1000),
                           iteration);
    }
    const double put_seconds =
        std::chrono::duration<double>(Clock::now() - started).count();
    const auto accepted = result.units;
    if (!fill) {
        // Until every accepted event arrived, or nothing arrived for 30 s.
        auto last_count = arrivals.count.load();
        auto last_change = Clock::now();
        while (arrivals.count.load() < accepted &&
               Clock::now() - last_change < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (arrivals.count.load() != last_count) {
                last_count = arrivals.count.load();
                last_change = Clock::now();
            }
        }
        stop_receiving = true;
        for (auto& receiver : receivers) receiver.join();
    }
    const auto delivered = arrivals.count.load();
    const double delivery_seconds =
        delivered == 0 ? 0 : (arrivals.last_us.load() - started_us) / 1e6;
    std::vector<std::uint32_t> latencies;
    {
        std::lock_guard lock(arrivals.mutex);
        latencies = arrivals.latencies_us;
    }
    std::cout << load::render(result, "events");
    std::cout << "RESULT accepted " << accepted << " accepted/s " << accepted / put_seconds
              << " delivered " << delivered << " delivered/s "
              << (delivery_seconds > 0 ? delivered / delivery_seconds : 0) << " arrival p50 "
              << percentile(latencies, 0.5) << " ms p99 " << percentile(latencies, 0.99)
              << " ms failures " << failed.load() + result.failures << "\n";
    return 0;
}
