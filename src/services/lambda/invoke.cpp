/*
 * Prepares what goes into a function's container and forwards what comes out of it. An invocation
 * passes its payload through event_of first, uses container_name and environment while its pool
 * target is built, and hands the collected output to capture_logs after the run. Nothing is kept
 * between calls, so each result depends on the arguments alone.
 */
#include "services/lambda/invoke.hpp"

#include <spdlog/spdlog.h>

#include "clients/log_capture/chunks.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/lambda/packed_environment.hpp"

namespace quoravin::services::lambda::invoke {

namespace packed_environment = models::lambda::packed_environment;

std::string event_of(std::string_view payload) {
    if (payload.empty()) return "{}";
    try {
        // Parsed only to validate; the caller's bytes are returned as they came, so spacing, key
        // order and number spelling such as 1.0 reach the function unchanged.
        models::json::parse(payload);
    } catch (const std::exception&) {
        throw AwsError("InvalidRequestContentException",
                       "Could not parse request body into json: Could not parse payload into json",
                       400);
    }
    return std::string(payload);
}

std::vector<std::pair<std::string, std::string>> environment(
    const models::lambda::LambdaFunction& function) {
    std::vector<std::pair<std::string, std::string>> variables{
        {"AWS_LAMBDA_FUNCTION_NAME", function.name},
        {"AWS_LAMBDA_FUNCTION_VERSION", function.version},
        {"AWS_LAMBDA_FUNCTION_MEMORY_SIZE", std::to_string(function.memory_size)},
        {"AWS_LAMBDA_FUNCTION_TIMEOUT", std::to_string(function.timeout)},
        {"AWS_REGION", function.region},
        {"AWS_DEFAULT_REGION", function.region},
    };
    // The map keeps its names in byte order.
    std::vector<std::pair<std::string, std::string>> packed;
    // Splits the variables by value. With A="x", B="1\n2", C="y", the list gets A and C after the
    // runtime's own entries, and B goes into the packed variable. When no value needs packing,
    // that variable is absent.
    for (const auto& variable : function.environment) {
        if (packed_environment::needs_packing(variable.second)) {
            packed.push_back(variable);
        } else {
            variables.push_back(variable);
        }
    }
    if (!packed.empty()) {
        variables.emplace_back(std::string(packed_environment::variable),
                               packed_environment::pack(packed));
    }
    return variables;
}

std::string container_name(const models::lambda::LambdaFunction& function) {
    const std::string version =
        function.version == models::lambda::latest_version ? "latest" : function.version;
    // Keeps the revision's last group: "ab12-cd34-ef56" gives "ef56", and a revision without a
    // dash is used whole. New code or configuration brings a new revision and so normally a
    // different container name.
    const auto dash = function.revision_id.rfind('-');
    const auto revision =
        dash == std::string::npos ? function.revision_id : function.revision_id.substr(dash + 1);
    return "quoravin-lambda-" + function.region + "-" + function.name + "-" + version + "-" +
           revision;
}

void capture_logs(const FunctionLogs* logs, const std::string& region, const std::string& name,
                  const std::string& version, std::int64_t timestamp_ms,
                  const std::optional<std::string>& text) {
    if (logs == nullptr || !text) return;
    const auto group = "/aws/lambda/" + name;
    const auto stream = version + "/runtime";
    // Every piece carries the same timestamp, so only the sending order tells them apart.
    for (auto piece : clients::log_capture::chunks(*text)) {
        try {
            logs->capture(region, group, stream, timestamp_ms, piece);
        } catch (const AwsError& error) {
            spdlog::warn("Cannot persist Lambda logs function={} code={}", name, error.code);
        }
    }
}

}  // namespace quoravin::services::lambda::invoke
