// DynamoDB Streams under signed keep-alive load: PutItem of 1 KB items, and GetShardIterator at a
// random sequence number followed by GetRecords of 1000 records. Run by
// bench/dynamodb_streams_load.sh, which starts the server, makes the tables and prints the table.
//
//   dynamodb_streams_load ENDPOINT ACCESS_KEY SECRET_KEY fill TABLE CONNECTIONS COUNT BYTES
//   dynamodb_streams_load ENDPOINT ACCESS_KEY SECRET_KEY put TABLE CONNECTIONS SECONDS [KEYS]
//   dynamodb_streams_load ENDPOINT ACCESS_KEY SECRET_KEY records STREAM_ARN SHARD FIRST COUNT
//       CONNECTIONS SECONDS
#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load/dynamodb_puts.hpp"
#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;

constexpr std::uint64_t keys = 100000;
constexpr std::uint64_t page = 1000;

std::string item_body(const std::string& table, std::uint64_t n, std::size_t bytes,
                      std::uint64_t version) {
    const auto key = "k" + std::to_string(n);
    const auto value = std::to_string(version) +
                       std::string(bytes > key.size() + 32 ? bytes - key.size() - 32 : 1, 'x');
    return json{{"TableName", table}, {"Item", {{"pk", {{"S", key}}}, {"v", {{"S", value}}}}}}
        .dump();
}

std::string digits(std::uint64_t number) {
    auto text = std::to_string(number);
    return std::string(21 - std::min<std::size_t>(21, text.size()), '0') + text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: dynamodb_streams_load ENDPOINT ACCESS_KEY SECRET_KEY "
                     "{fill TABLE CONNECTIONS COUNT BYTES|put TABLE CONNECTIONS SECONDS [KEYS]|"
                     "records STREAM_ARN SHARD FIRST COUNT CONNECTIONS SECONDS}\n";
        return 2;
    }
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string mode = argv[4];
        if (mode == "fill" && argc == 9) {
            const std::string table = argv[5];
            const auto bytes = std::stoul(argv[8]);
            const bool filled =
                load::fill_items(endpoint, std::stoul(argv[6]), std::stoull(argv[7]),
                                 [&](std::uint64_t n, std::uint64_t version) {
                                     return item_body(table, n, bytes, version);
                                 });
            return filled ? 0 : 1;
        }
        if (mode == "put" && (argc == 8 || argc == 9)) {
            const std::string table = argv[5];
            // The keys put below; 100k unless given.
            const std::uint64_t range = argc == 9 ? std::stoull(argv[8]) : keys;
            const auto result = load::put_items(endpoint, std::stoul(argv[6]),
                                                std::chrono::seconds(std::stoull(argv[7])), range,
                                                [&](std::uint64_t n, std::uint64_t version) {
                                                    return item_body(table, n, 1024, version);
                                                });
            std::cout << load::render(result, "puts");
            std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
                      << result.failures << "\n";
            return result.failures == 0 ? 0 : 1;
        }
        if (mode == "records" && argc == 11) {
            const std::string arn = argv[5];
            const std::string shard = argv[6];
            const auto first = std::stoull(argv[7]);
            const auto count = std::stoull(argv[8]);
            const auto connections = std::stoul(argv[9]);
            const auto seconds = std::stoull(argv[10]);
            const auto iterator =
                load::json_template("dynamodb", "DynamoDBStreams_20120810", "GetShardIterator");
            const auto records =
                load::json_template("dynamodb", "DynamoDBStreams_20120810", "GetRecords");
            // Starts from which 1000 records still follow.
            const auto starts = count >= page ? count - page + 1 : 1;
            const auto result = load::run(
                endpoint, connections, std::chrono::seconds(seconds),
                [&](load::Session& session, std::size_t connection) -> std::uint64_t {
                    thread_local std::mt19937_64 random(connection + 1);
                    const auto at = first + random() % starts;
                    const auto got =
                        session.call(iterator, json{{"StreamArn", arn},
                                                    {"ShardId", shard},
                                                    {"ShardIteratorType", "AT_SEQUENCE_NUMBER"},
                                                    {"SequenceNumber", digits(at)}}
                                                   .dump());
                    const auto token = json::parse(got.body, nullptr, false);
                    if (!token.is_object() || !token.contains("ShardIterator")) return 0;
                    const auto read = session.call(
                        records,
                        json{{"ShardIterator", token["ShardIterator"]}, {"Limit", page}}.dump());
                    const auto reply = json::parse(read.body, nullptr, false);
                    if (!reply.is_object() || !reply.contains("Records")) return 0;
                    return reply["Records"].size();
                });
            std::cout << load::render(result, "records");
            std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
                      << result.failures << "\n";
            return result.failures == 0 ? 0 : 1;
        }
        std::cerr << "dynamodb_streams_load: unknown mode or arguments\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "dynamodb_streams_load: " << error.what() << "\n";
        return 1;
    }
}
