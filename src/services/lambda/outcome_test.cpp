#include "services/lambda/outcome.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::lambda::outcome {
namespace {

using clients::invocation_channel::ChannelReply;

pool::RuntimeExchange reply(std::string body, std::optional<std::string> error = std::nullopt,
                            std::uint16_t status = 200) {
    return pool::RuntimeExchange{ChannelReply{std::move(body), std::move(error), status},
                                 std::nullopt};
}

std::string describe(const invocation::FunctionOutcome& outcome) {
    if (const auto* returned = std::get_if<invocation::Returned>(&outcome)) {
        return "returned " + returned->payload.dump();
    }
    const auto& error = std::get<invocation::FunctionError>(outcome);
    return "error " + error.error_type + " / " + error.error_message;
}

std::string outcome_of(const InvocationResult& result) {
    return test_support::outcome_line([&] { return describe(function_outcome(result)); },
                                      {.form = "{code} {status} {message}"});
}

TEST(InvocationOutcome, Table) {
    const std::string timed_out_3 =
        R"({"errorMessage":"Task timed out after 3.00 seconds","errorType":"Sandbox.Timedout"})";
    const struct {
        const char* name;
        pool::RuntimeExchange exchange;
        std::string payload;
        std::optional<std::string> function_error;
        std::string outcome;
    } cases[] = {
        {"no reply is a time-out", {}, timed_out_3, "Unhandled",
         "error Sandbox.Timedout / Task timed out after 3.00 seconds"},
        {"a time-out reported in plain text", reply("Task timed out after 7.02 seconds"),
         R"({"errorMessage":"Task timed out after 7.02 seconds","errorType":"Sandbox.Timedout"})",
         "Unhandled", "error Sandbox.Timedout / Task timed out after 7.02 seconds"},
        {"19 bytes of it are an ordinary payload", reply("Task timed out afte"),
         "Task timed out afte", std::nullopt,
         "ServiceException 500 The function runtime returned a payload that is not JSON."},
        {"string errorType and errorMessage", reply(R"({"errorMessage":"bad","errorType":"ValueError"})"),
         R"({"errorMessage":"bad","errorType":"ValueError"})", "Unhandled",
         "error ValueError / bad"},
        {"a number errorType is no error", reply(R"({"errorType":1,"errorMessage":"m"})"),
         R"({"errorType":1,"errorMessage":"m"})", std::nullopt,
         R"(returned {"errorMessage":"m","errorType":1})"},
        {"the header's value counts", reply(R"({"errorMessage":"m"})", "Handled"),
         R"({"errorMessage":"m"})", "Handled", "error Handled / m"},
        {"a header with a non-object body", reply("[1,2]", "Handled"), "[1,2]", "Handled",
         "error Handled / [1,2]"},
        {"status 500 plays no part", reply("\"fine\"", std::nullopt, 500), "\"fine\"",
         std::nullopt, R"(returned "fine")"},
        {"an empty body", reply(""), "", std::nullopt,
         "ServiceException 500 The function runtime returned a payload that is not JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = invocation_result(c.exchange, 3, "7");
        EXPECT_EQ(result.payload, c.payload);
        EXPECT_EQ(result.function_error, c.function_error);
        EXPECT_EQ(result.executed_version, "7");
        EXPECT_FALSE(result.log_result);
        EXPECT_EQ(outcome_of(result), c.outcome);
    }
    EXPECT_EQ(timed_out_3.size(), 83u);
}

TEST(InvocationOutcome, LogTail) {
    pool::RuntimeExchange exchange;
    exchange.log = std::string(10, 'a');
    EXPECT_EQ(invocation_result(exchange, 3, "$LATEST").log_result->size(), 16u);
    std::string long_log(904, 'x');
    long_log += std::string(4096, 'y');
    exchange.log = long_log;
    const auto tail = *invocation_result(exchange, 3, "$LATEST").log_result;
    EXPECT_EQ(tail.size(), 5464u);
    EXPECT_EQ(*models::base64::decode(tail), std::string(4096, 'y'));
}

}  // namespace
}  // namespace quoravin::services::lambda::outcome
