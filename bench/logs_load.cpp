// CloudWatch Logs under signed keep-alive load (JSON 1.1): PutLogEvents of one 256-byte event or
// of 100, beside SQS SendMessage of the same body; and the first page of 100 events of
// GetLogEvents from the head and of FilterLogEvents (match-all, and a term that 1% of the events
// hold). Run by bench/logs_load.sh, which starts the servers and prints the table.
//
//   logs_load ENDPOINT ACCESS_KEY SECRET_KEY fill GROUP STREAMS COUNT
//   logs_load ENDPOINT ACCESS_KEY SECRET_KEY {single|batch|get|filter|term} GROUP STREAMS
//             CONNECTIONS SECONDS
//   logs_load ENDPOINT ACCESS_KEY SECRET_KEY send QUEUE_URL[,QUEUE_URL…] CONNECTIONS SECONDS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;

const std::string body(256, 'm');
// The term that one event in a hundred holds.
const std::string rare = "RARE-TERM";

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string stream_name(std::size_t index) { return "s" + std::to_string(index); }

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

void print(const load::Result& result, const char* units) {
    std::cout << load::render(result, units);
    std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
              << result.failures << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: see bench/logs_load.cpp\n";
        return 2;
    }
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string mode = argv[4];
        const auto put = load::json_template("logs", "Logs_20140328", "PutLogEvents",
                                             "application/x-amz-json-1.1");
        if (mode == "send") {
            const auto urls = split(argv[5]);
            const auto send = load::json_template("sqs", "AmazonSQS", "SendMessage");
            const auto result = load::run(
                endpoint, std::stoul(argv[6]), std::chrono::seconds(std::stoul(argv[7])),
                [&](load::Session& session, std::size_t connection) {
                    const auto reply = session.call(
                        send,
                        json{{"QueueUrl", urls[connection % urls.size()]}, {"MessageBody", body}}
                            .dump());
                    return std::uint64_t{reply.status == 200};
                });
            print(result, "messages");
            return result.failures == 0 ? 0 : 1;
        }
        const std::string group = argv[5];
        const auto streams = std::stoul(argv[6]);
        if (mode == "fill") {
            // Batches of 1000 per stream, each stream's timestamps ascending across batches.
            const auto count = std::stoull(argv[7]);
            const auto per_stream = count / streams;
            const auto start = now_ms() - 3'600'000;
            std::atomic<std::uint64_t> failed{0};
            std::vector<std::thread> threads;
            for (std::size_t s = 0; s < streams; ++s) {
                threads.emplace_back([&, s] {
                    load::Session session(endpoint);
                    for (std::uint64_t first = 0; first < per_stream; first += 1000) {
                        json events = json::array();
                        for (auto i = first; i < std::min<std::uint64_t>(per_stream, first + 1000);
                             ++i) {
                            const auto n = i * streams + s;
                            events.push_back(
                                {{"timestamp", start + static_cast<std::int64_t>(n / 100)},
                                 {"message", (n % 100 == 0 ? rare + " " : std::string()) + body}});
                        }
                        const auto reply = session.call(put, json{{"logGroupName", group},
                                                                  {"logStreamName", stream_name(s)},
                                                                  {"logEvents", std::move(events)}}
                                                                 .dump());
                        if (reply.status != 200 && failed++ == 0) {
                            std::cerr << "fill: " << reply.status << " " << reply.body << "\n";
                        }
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            return failed == 0 ? 0 : 1;
        }
        const auto connections = std::stoul(argv[7]);
        const auto seconds = std::chrono::seconds(std::stoul(argv[8]));
        if (mode == "single" || mode == "batch") {
            const std::size_t size = mode == "single" ? 1 : 100;
            const auto result =
                load::run(endpoint, connections, seconds,
                          [&](load::Session& session, std::size_t connection) {
                              json events = json::array();
                              const auto at = now_ms();
                              for (std::size_t i = 0; i < size; ++i) {
                                  events.push_back({{"timestamp", at}, {"message", body}});
                              }
                              const auto reply = session.call(
                                  put, json{{"logGroupName", group},
                                            {"logStreamName", stream_name(connection % streams)},
                                            {"logEvents", std::move(events)}}
                                           .dump());
                              return reply.status == 200 ? std::uint64_t{size} : 0;
                          });
            print(result, "events");
            return result.failures == 0 ? 0 : 1;
        }
        const bool get = mode == "get";
        const auto read = get ? load::json_template("logs", "Logs_20140328", "GetLogEvents",
                                                    "application/x-amz-json-1.1")
                              : load::json_template("logs", "Logs_20140328", "FilterLogEvents",
                                                    "application/x-amz-json-1.1");
        const auto result = load::run(
            endpoint, connections, seconds, [&](load::Session& session, std::size_t connection) {
                json request = {{"logGroupName", group}, {"limit", 100}};
                if (get) {
                    request["logStreamName"] = stream_name(connection % streams);
                    request["startFromHead"] = true;
                } else if (mode == "term") {
                    request["filterPattern"] = rare;
                }
                const auto reply = session.call(read, request.dump());
                return std::uint64_t{reply.status == 200};
            });
        print(result, "pages");
        return result.failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "logs_load: " << error.what() << "\n";
        return 1;
    }
}
