#include "services/lambda/outcome.hpp"

#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::lambda::outcome {

namespace {

constexpr std::string_view timeout_prefix = "Task timed out after";

std::optional<nlohmann::json> parsed(std::string_view payload) {
    try {
        return models::json::parse(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const nlohmann::json* string_member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(name);
    return found != value.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

std::string timed_out(std::string_view message) {
    nlohmann::json payload{{"errorType", "Sandbox.Timedout"}, {"errorMessage", message}};
    return payload.dump();
}

InvocationResult invocation_result(pool::RuntimeExchange exchange, std::uint32_t timeout,
                                   std::string version) {
    InvocationResult result;
    result.executed_version = std::move(version);
    if (!exchange.reply) {
        result.payload = timed_out("Task timed out after " + std::to_string(timeout) + ".00 seconds");
        result.function_error = "Unhandled";
    } else if (exchange.reply->function_error) {
        result.payload = std::move(exchange.reply->body);
        result.function_error = std::move(exchange.reply->function_error);
    } else {
        auto& body = exchange.reply->body;
        const auto text = models::utf8::make_valid(body);
        if (std::string_view(text).starts_with(timeout_prefix)) {
            result.payload = timed_out(text);
            result.function_error = "Unhandled";
        } else {
            const auto value = parsed(body);
            if (value && string_member(*value, "errorType") &&
                string_member(*value, "errorMessage")) {
                result.function_error = "Unhandled";
            }
            result.payload = std::move(body);
        }
    }
    if (exchange.log) {
        std::string_view log = *exchange.log;
        if (log.size() > log_tail_bytes) log = log.substr(log.size() - log_tail_bytes);
        result.log_result = models::base64::encode(log);
    }
    return result;
}

invocation::FunctionOutcome function_outcome(const InvocationResult& result) {
    const auto value = parsed(result.payload);
    if (!value) {
        throw AwsError("ServiceException",
                       "The function runtime returned a payload that is not JSON.", 500);
    }
    if (!result.function_error) return invocation::Returned{*value};
    const auto* type = string_member(*value, "errorType");
    const auto* message = string_member(*value, "errorMessage");
    return invocation::FunctionError{
        type ? type->get<std::string>() : *result.function_error,
        message ? message->get<std::string>() : value->dump()};
}

}  // namespace quoravin::services::lambda::outcome
