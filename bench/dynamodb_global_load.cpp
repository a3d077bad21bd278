// Replication lag of a DynamoDB global table: PutItem of one new key at a time in the table's
// region, then GetItem (consistent) in every target region until each holds the key; the time
// from the put's start to the first read that finds it is that target's lag. Run by
// bench/dynamodb_global_load.sh, which makes the tables and prints the table; the PutItem load
// rows come from bench/dynamodb_streams_load.
//
//   dynamodb_global_load ENDPOINT ACCESS_KEY SECRET_KEY lag TABLE COUNT TARGET_REGION...
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace load = quoravin::bench::load;

// A read gives up on a key after this long; the key counts as lost.
constexpr auto give_up = std::chrono::seconds(30);

double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The value at the fraction `at` (0 … 1) of the sorted samples.
double quantile(std::vector<double> samples, double at) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(at * static_cast<double>(samples.size() - 1));
    return samples[index];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8 || std::string(argv[4]) != "lag") {
        std::cerr << "usage: dynamodb_global_load ENDPOINT ACCESS_KEY SECRET_KEY lag TABLE COUNT "
                     "TARGET_REGION...\n";
        return 2;
    }
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string table = argv[5];
        const auto count = std::stoull(argv[6]);
        const auto put = load::json_template("dynamodb", "DynamoDB_20120810", "PutItem");
        const auto get = load::json_template("dynamodb", "DynamoDB_20120810", "GetItem");
        load::Session source(endpoint);
        std::vector<std::string> regions;
        std::vector<std::unique_ptr<load::Session>> targets;
        for (int a = 7; a < argc; ++a) {
            auto there = endpoint;
            there.region = argv[a];
            regions.emplace_back(argv[a]);
            targets.push_back(std::make_unique<load::Session>(there));
        }

        std::vector<double> puts;
        std::map<std::string, std::vector<double>> lags;
        std::uint64_t lost = 0;
        for (std::uint64_t n = 0; n < count; ++n) {
            const auto key = json{{"pk", {{"S", "lag" + std::to_string(n)}}}};
            const auto started = Clock::now();
            if (source.call(put, json{{"TableName", table}, {"Item", key}}.dump()).status != 200) {
                std::cerr << "dynamodb_global_load: PutItem failed\n";
                return 1;
            }
            puts.push_back(micros(Clock::now() - started));
            const auto read =
                json{{"TableName", table}, {"Key", key}, {"ConsistentRead", true}}.dump();
            std::vector<bool> seen(targets.size(), false);
            std::size_t waiting = targets.size();
            while (waiting > 0 && Clock::now() - started < give_up) {
                for (std::size_t t = 0; t < targets.size(); ++t) {
                    if (seen[t]) continue;
                    const auto reply = targets[t]->call(get, read);
                    if (reply.status == 200 && reply.body.find("\"Item\"") != std::string::npos) {
                        lags[regions[t]].push_back(micros(Clock::now() - started));
                        seen[t] = true;
                        --waiting;
                    }
                }
            }
            lost += waiting;
        }

        const double put50 = quantile(puts, 0.5);
        std::cout << "PutItem latency: p50 " << put50 << " us, p99 " << quantile(puts, 0.99)
                  << " us over " << puts.size() << " writes\n";
        for (const auto& region : regions) {
            const auto& samples = lags[region];
            const double lag50 = quantile(samples, 0.5);
            std::cout << "RESULT " << region << " " << lag50 << " " << quantile(samples, 0.99)
                      << " " << samples.size() << " " << put50 << "\n";
            std::cout << "lag to " << region << ": p50 " << lag50 << " us, p99 "
                      << quantile(samples, 0.99) << " us; p50 lag over p50 PutItem "
                      << (put50 > 0 ? lag50 / put50 : 0) << "x\n";
        }
        std::cout << "lost " << lost << "\n";
        return lost == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "dynamodb_global_load: " << error.what() << "\n";
        return 1;
    }
}
