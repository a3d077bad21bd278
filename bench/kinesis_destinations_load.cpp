// Kinesis streaming destinations under signed keep-alive load: PutItem of small items (a table
// with or without an ACTIVE destination), and GetShardIterator at a sequence number followed by
// GetRecords with Limit 10,000. Run by bench/kinesis_destinations_load.sh, which starts the
// server, makes the tables and streams and prints the table.
//
//   kinesis_destinations_load ENDPOINT ACCESS_KEY SECRET_KEY fill TABLE CONNECTIONS COUNT BYTES
//   kinesis_destinations_load ENDPOINT ACCESS_KEY SECRET_KEY put TABLE CONNECTIONS SECONDS
//   kinesis_destinations_load ENDPOINT ACCESS_KEY SECRET_KEY records STREAM COUNT CONNECTIONS
//       SECONDS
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

constexpr std::uint64_t keys = 10000;
constexpr std::uint64_t page = 10000;

std::string item_body(const std::string& table, std::uint64_t n, std::size_t bytes,
                      std::uint64_t version) {
    return json{{"TableName", table},
                {"Item",
                 {{"pk", {{"S", "k" + std::to_string(n)}}},
                  {"v", {{"S", std::to_string(version) + std::string(bytes, 'x')}}}}}}
        .dump();
}

// The records of a GetRecords reply: each has one "SequenceNumber" member, and no other text of
// the reply (base64 data, hexadecimal partition keys) can contain that quoted name.
std::uint64_t records_in(std::string_view body) {
    constexpr std::string_view member = "\"SequenceNumber\":";
    std::uint64_t count = 0;
    for (auto at = body.find(member); at != std::string_view::npos;
         at = body.find(member, at + member.size())) {
        ++count;
    }
    return count;
}

void report(const load::Result& result, std::string_view unit) {
    std::cout << load::render(result, std::string(unit));
    std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
              << result.failures << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: kinesis_destinations_load ENDPOINT ACCESS_KEY SECRET_KEY "
                     "{fill TABLE CONNECTIONS COUNT BYTES|put TABLE CONNECTIONS SECONDS|"
                     "records STREAM COUNT CONNECTIONS SECONDS}\n";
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
        if (mode == "put" && argc == 8) {
            const std::string table = argv[5];
            const auto result = load::put_items(endpoint, std::stoul(argv[6]),
                                                std::chrono::seconds(std::stoull(argv[7])), keys,
                                                [&](std::uint64_t n, std::uint64_t version) {
                                                    return item_body(table, n, 200, version);
                                                });
            report(result, "puts");
            return result.failures == 0 ? 0 : 1;
        }
        if (mode == "records" && argc == 9) {
            const std::string stream = argv[5];
            const auto count = std::stoull(argv[6]);
            const auto connections = std::stoul(argv[7]);
            const auto seconds = std::stoull(argv[8]);
            constexpr auto json_11 = "application/x-amz-json-1.1";
            const auto iterator =
                load::json_template("kinesis", "Kinesis_20131202", "GetShardIterator", json_11);
            const auto records =
                load::json_template("kinesis", "Kinesis_20131202", "GetRecords", json_11);
            // Starts from which a whole page still follows (the whole stream when it is shorter).
            const auto starts = count >= page ? count - page + 1 : 1;
            const auto result = load::run(
                endpoint, connections, std::chrono::seconds(seconds),
                [&](load::Session& session, std::size_t connection) -> std::uint64_t {
                    thread_local std::mt19937_64 random(connection + 1);
                    const auto at = 1 + random() % starts;
                    const auto got =
                        session.call(iterator, json{{"StreamName", stream},
                                                    {"ShardId", "shardId-000000000000"},
                                                    {"ShardIteratorType", "AT_SEQUENCE_NUMBER"},
                                                    {"StartingSequenceNumber", std::to_string(at)}}
                                                   .dump());
                    const auto token = json::parse(got.body, nullptr, false);
                    if (!token.is_object() || !token.contains("ShardIterator")) return 0;
                    const auto read = session.call(
                        records,
                        json{{"ShardIterator", token["ShardIterator"]}, {"Limit", page}}.dump());
                    // Counted without a JSON tree, so that the generator's own parsing of
                    // 7 MB replies does not weigh on the rate measured.
                    if (read.status != 200) return 0;
                    return records_in(read.body);
                });
            report(result, "records");
            return result.failures == 0 ? 0 : 1;
        }
        std::cerr << "kinesis_destinations_load: unknown mode or arguments\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "kinesis_destinations_load: " << error.what() << "\n";
        return 1;
    }
}
