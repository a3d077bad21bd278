// SQS under signed keep-alive load (JSON protocol): send → receive → delete of 256-byte bodies
// with two attributes, one message at a time or in tens, against a queue that already holds a
// given depth. Run by bench/sqs_load.sh, which starts the servers and prints the table.
//
//   sqs_load ENDPOINT ACCESS_KEY SECRET_KEY QUEUE_URL fill CONNECTIONS COUNT
//   sqs_load ENDPOINT ACCESS_KEY SECRET_KEY QUEUE_URL {single|batch} CONNECTIONS SECONDS
#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>
#include <string>

#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;

// Both the fill batches and the measured rounds send this same body, so the stored depth and the
// messages added under load have one size.
const std::string body(256, 'm');
// SQS carries a Number attribute as text, hence "256" in quotes. It repeats the length of the body
// and has to be changed along with it.
const json attributes{{"kind", {{"DataType", "String"}, {"StringValue", "order"}}},
                      {"size", {{"DataType", "Number"}, {"StringValue", "256"}}}};

// Built once in main before any worker starts, then passed as const, so the connections share the
// templates and only the JSON body differs from call to call.
struct Operations {
    load::Template send = load::json_template("sqs", "AmazonSQS", "SendMessage");
    load::Template send_batch = load::json_template("sqs", "AmazonSQS", "SendMessageBatch");
    load::Template receive = load::json_template("sqs", "AmazonSQS", "ReceiveMessage");
    load::Template remove = load::json_template("sqs", "AmazonSQS", "DeleteMessage");
    load::Template remove_batch = load::json_template("sqs", "AmazonSQS", "DeleteMessageBatch");
};

// Ids run from m0 to m(count-1). They have to be distinct within one request only, so later
// batches can use them again. SQS takes at most ten entries in a batch, which bounds count.
json batch_of(std::size_t count) {
    json entries = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({{"Id", "m" + std::to_string(i)},
                           {"MessageBody", body},
                           {"MessageAttributes", attributes}});
    }
    return entries;
}

// One round on one connection, returning the number of messages deleted. The queue already holds
// others and the connections share it, so the message received need not be the one just sent; each
// round adds one and takes one, which keeps the depth about level.
std::uint64_t single(load::Session& session, const Operations& ops, const std::string& url) {
    session.call(ops.send, json{{"QueueUrl", url}, {"MessageBody", body},
                                {"MessageAttributes", attributes}}
                               .dump());
    const auto got = session.call(ops.receive, json{{"QueueUrl", url},
                                                    {"MessageAttributeNames", {"All"}}}
                                                   .dump());
    // With exceptions off, a body that is not JSON gives a discarded value, which fails is_object,
    // so the round counts as zero instead of ending the run.
    const auto reply = json::parse(got.body, nullptr, false);
    if (!reply.is_object() || !reply.contains("Messages")) return 0;
    std::uint64_t done = 0;
    // The receive names no maximum and SQS then returns at most one message, so this normally runs
    // once.
    for (const auto& message : reply["Messages"]) {
        const auto deleted = session.call(
            ops.remove,
            json{{"QueueUrl", url}, {"ReceiptHandle", message["ReceiptHandle"]}}.dump());
        if (deleted.status == 200) ++done;
    }
    return done;
}

// The same round in tens: three requests move up to ten messages. A receive may return fewer than
// ten, so the result is what was really deleted, not a fixed ten.
std::uint64_t tens(load::Session& session, const Operations& ops, const std::string& url) {
    session.call(ops.send_batch, json{{"QueueUrl", url}, {"Entries", batch_of(10)}}.dump());
    const auto got = session.call(ops.receive, json{{"QueueUrl", url},
                                                    {"MaxNumberOfMessages", 10},
                                                    {"MessageAttributeNames", {"All"}}}
                                                   .dump());
    const auto reply = json::parse(got.body, nullptr, false);
    if (!reply.is_object() || !reply.contains("Messages")) return 0;
    json entries = json::array();
    for (const auto& message : reply["Messages"]) {
        // The size is read before the push, so the ids come out as d0, d1, d2 and stay distinct
        // within the request.
        entries.push_back({{"Id", "d" + std::to_string(entries.size())},
                           {"ReceiptHandle", message["ReceiptHandle"]}});
    }
    const auto deleted =
        session.call(ops.remove_batch, json{{"QueueUrl", url}, {"Entries", entries}}.dump());
    const auto result = json::parse(deleted.body, nullptr, false);
    if (!result.is_object() || !result.contains("Successful")) return 0;
    // A batch delete reports each entry separately, so the entries listed as successful are
    // counted, not the request.
    return result["Successful"].size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: sqs_load ENDPOINT ACCESS_KEY SECRET_KEY QUEUE_URL "
                     "{fill|single|batch} CONNECTIONS {COUNT|SECONDS}\n";
        return 2;
    }
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string url = argv[4];
        const std::string mode = argv[5];
        const auto connections = static_cast<std::size_t>(std::stoul(argv[6]));
        // A number of messages for fill, a number of seconds for the other modes.
        const auto amount = std::stoull(argv[7]);
        const Operations ops;
        if (mode == "fill") {
            // Batches of ten spread over the connections until `amount` messages are queued.
            std::atomic<std::uint64_t> claimed{0};
            std::atomic<std::uint64_t> failed{0};
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < connections; ++i) {
                threads.emplace_back([&] {
                    load::Session session(endpoint);
                    for (;;) {
                        // Each claim reserves ten message numbers atomically, so no two threads
                        // send the same share. With amount 25 the claims 0, 10 and 20 send 10, 10
                        // and 5 messages, and a claim of 30 ends its thread.
                        const auto first = claimed.fetch_add(10);
                        if (first >= amount) return;
                        const auto count = std::min<std::uint64_t>(10, amount - first);
                        const auto reply = session.call(
                            ops.send_batch,
                            json{{"QueueUrl", url}, {"Entries", batch_of(count)}}.dump());
                        // Counts batches, not messages; a single one makes the exit code 1.
                        if (reply.status != 200) ++failed;
                    }
                });
            }
            // The threads hold references to the locals of this block, so all must be joined
            // before it is left.
            for (auto& thread : threads) thread.join();
            return failed == 0 ? 0 : 1;
        }
        if (mode == "attributes") {
            // The request path alone: a read that writes nothing.
            const auto read = load::json_template("sqs", "AmazonSQS", "GetQueueAttributes");
            // Serialized once, outside the measured loop, so building JSON adds nothing to each
            // read.
            const auto body = json{{"QueueUrl", url}, {"AttributeNames", {"All"}}}.dump();
            const auto result = load::run(endpoint, connections, std::chrono::seconds(amount),
                                          [&](load::Session& session, std::size_t) {
                                              session.call(read, body);
                                              return std::uint64_t{1};
                                          });
            std::cout << load::render(result, "reads");
            return result.failures == 0 ? 0 : 1;
        }
        const bool batch = mode == "batch";
        const auto result =
            load::run(endpoint, connections, std::chrono::seconds(amount),
                      [&](load::Session& session, std::size_t) {
                          return batch ? tens(session, ops, url) : single(session, ops, url);
                      });
        std::cout << load::render(result, "messages");
        // Units per second, then failures: 12000 messages in 10 seconds with no failure gives
        // "RESULT 1200 0". The cast keeps the division in floating point.
        std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
                  << result.failures << "\n";
        return result.failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "sqs_load: " << error.what() << "\n";
        return 1;
    }
}
