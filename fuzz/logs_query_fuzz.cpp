// Feeds arbitrary query strings to the Logs Insights language: the stages are split and, for
// each filter stage, its argument parsed and matched against a fixed row; the whole query is
// also run over two events. Refusals (MalformedQueryException) are expected outcomes; crashes,
// leaks and time growing past the query's length are not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "models/error.hpp"
#include "services/logs/queries.hpp"

namespace logs = quoravin::services::logs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json row = {{"@message", "ERROR 42"}, {"level", "a"}, {"n", 3},
                                {"a.b", nullptr}};
    try {
        for (const auto& stage : logs::query_stages(text)) {
            if (!stage.starts_with("filter ")) continue;
            try {
                logs::QueryFilter::parse(stage.substr(7)).matches(row);
            } catch (const quoravin::AwsError&) {
            }
        }
    } catch (const quoravin::AwsError&) {
    }
    auto group = std::make_shared<quoravin::models::logs::LogGroup>();
    group->settings.arn = "arn:aws:logs:us-east-1:000000000000:log-group:/g";
    group->streams["s"] = quoravin::models::logs::LogStream::make(
        0, {quoravin::models::logs::Chunk::of({{1, R"({"level":"a","n":1})", 2, "e-1", 1},
                                              {2, "plain", 2, "e-2", 2}})});
    logs::QueryRequest request;
    request.groups = {"/g"};
    request.end = 10;
    request.query = text;
    try {
        logs::run_query(request, {{group}});
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
