// CloudWatch under signed keep-alive load (AWS JSON 1.0): PutMetricData of one datum per call
// over a few metrics, and GetMetricStatistics of the last hour of one metric; and, with the
// server stopped, the filling of a metric with many stored minutes straight into its store (the
// API takes no datum older than 14 days). Run by bench/cloudwatch_load.sh, which starts the
// servers and prints the table.
//
//   cloudwatch_load ENDPOINT ACCESS_KEY SECRET_KEY put CONNECTIONS SECONDS
//   cloudwatch_load ENDPOINT ACCESS_KEY SECRET_KEY stats:METRIC CONNECTIONS SECONDS
//   cloudwatch_load fill DATA_DIR ACCOUNT METRIC MINUTES
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/catalog/protection.hpp"
#include "load/signed_load.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;
namespace metrics = quoravin::services::cloudwatch::metrics;

constexpr const char* kPrefix = "GraniteServiceVersion20100801";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes `minutes` stored minutes of `name` ending at the current minute, in the server's store.
int fill(const std::string& data_dir, const std::string& account, const std::string& name,
         int minutes) {
    namespace protection = quoravin::clients::catalog::protection;
    auto store = metrics::MetricStore::open(
        data_dir + "/monitoring/metrics.sqlite", account,
        protection::SecretProtector::open_or_create(data_dir + "/catalogs/" + account +
                                                    "/master.key"),
        455);
    const std::int64_t now = now_seconds();
    std::vector<metrics::Sample> samples;
    for (int i = 0; i < minutes; ++i) {
        metrics::Sample sample;
        sample.region = "us-east-1";
        sample.namespace_ = "Bench";
        sample.name = name;
        sample.unit = "Count";
        sample.timestamp = metrics::minute_of(now) - static_cast<std::int64_t>(i) * 60;
        sample.aggregate = {1, static_cast<double>(i), static_cast<double>(i),
                            static_cast<double>(i)};
        samples.push_back(std::move(sample));
        if (samples.size() == 10000 || i + 1 == minutes) {
            store->write(samples, std::nullopt, now);
            samples.clear();
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 6 && std::string(argv[1]) == "fill") {
            return fill(argv[2], argv[3], argv[4], std::stoi(argv[5]));
        }
        if (argc != 7) {
            std::cerr << "usage: cloudwatch_load ENDPOINT ACCESS_KEY SECRET_KEY "
                         "{put|stats:METRIC} CONNECTIONS SECONDS\n"
                         "       cloudwatch_load fill DATA_DIR ACCOUNT METRIC MINUTES\n";
            return 2;
        }
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string mode = argv[4];
        const auto connections = static_cast<std::size_t>(std::stoul(argv[5]));
        const auto seconds = std::chrono::seconds(std::stoul(argv[6]));
        if (mode == "put") {
            const auto put = load::json_template("monitoring", kPrefix, "PutMetricData");
            const auto result = load::run(
                endpoint, connections, seconds, [&](load::Session& session, std::size_t connection) {
                    const json body = {
                        {"Namespace", "Load"},
                        {"MetricData",
                         {{{"MetricName", "Put" + std::to_string(connection % 8)},
                           {"Unit", "Milliseconds"},
                           {"Value", static_cast<double>(connection)}}}}};
                    session.call(put, body.dump());
                    return std::uint64_t{1};
                });
            std::cout << load::render(result, "datums");
            return result.failures == 0 ? 0 : 1;
        }
        if (mode.starts_with("stats:")) {
            const auto read = load::json_template("monitoring", kPrefix, "GetMetricStatistics");
            const std::string name = mode.substr(6);
            const auto result = load::run(
                endpoint, connections, seconds, [&](load::Session& session, std::size_t) {
                    const std::int64_t end = now_seconds();
                    const json body = {{"Namespace", "Bench"},
                                       {"MetricName", name},
                                       {"StartTime", end - 3600},
                                       {"EndTime", end},
                                       {"Period", 60},
                                       {"Statistics", {"Sum", "SampleCount", "Maximum"}}};
                    const auto reply = session.call(read, body.dump());
                    const auto parsed = json::parse(reply.body, nullptr, false);
                    // An hour of stored minutes comes back as 60 (or 61) datapoints.
                    if (!parsed.is_object() || parsed.value("Datapoints", json::array()).size() < 59) {
                        std::cerr << "short reply: " << reply.body.substr(0, 200) << "\n";
                        return std::uint64_t{0};
                    }
                    return std::uint64_t{1};
                });
            std::cout << load::render(result, "reads");
            return result.failures == 0 && result.units > 0 ? 0 : 1;
        }
        std::cerr << "unknown mode " << mode << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "cloudwatch_load: " << error.what() << "\n";
        return 1;
    }
}
