/*
 * Pins the exact refusal text of the policy check and the exact waits of the retry schedule. One
 * helper turns a refusal into a string so that a table can compare it; the other runs the schedule
 * over consecutive attempt numbers and collects the delays. The expected lists therefore show
 * whole curves, including where one stage passes into the next.
 */
#include "services/sns/delivery_policy.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::sns {
namespace {

// Gives the error's code and message, or an empty string when the document is accepted. Exceptions
// of other types pass through and fail the test.
std::string refusal(const std::string& value) {
    try {
        delivery_policy(value);
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    return "";
}

// Since messages are compared in full, these cases also fix the order of the checks: a document
// with two faults must report the expected one.
TEST(DeliveryPolicy, AcceptsAndRefusesDocuments) {
    const auto bad = [](const std::string& message) { return "InvalidParameter: " + message; };
    const struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {"{}", ""},
        {R"({"http":{}})", ""},
        {R"({"http":{"healthyRetryPolicy":{}}})", ""},
        {R"({"http":{},"sqs":{}})", ""},
        {R"({"healthyRetryPolicy":{"numRetries":3,"numNoDelayRetries":3}})", ""},
        {R"({"healthyRetryPolicy":{"numRetries":100000}})", ""},
        {R"({"healthyRetryPolicy":{"backoffFunction":"arithmetic","minDelayTarget":0}})", ""},
        {R"({"http":{"disableSubscriptionOverrides":true}})", ""},
        {"{", bad("DeliveryPolicy must be valid JSON")},
        {"{} x", bad("DeliveryPolicy must be valid JSON")},
        {std::string(200, '[') + std::string(200, ']'), bad("DeliveryPolicy must be valid JSON")},
        {"[]", bad("DeliveryPolicy must be an object")},
        {R"({"http":3})", bad("HTTP delivery policy must be an object")},
        {R"({"http":{"disableSubscriptionOverrides":"true"}})",
         bad("disableSubscriptionOverrides must be a boolean")},
        {R"({"healthyRetryPolicy":[]})", bad("Retry policy must be an object")},
        // Only the default policy is examined when both are given.
        {R"({"healthyRetryPolicy":[],"defaultHealthyRetryPolicy":{}})", ""},
        {R"({"healthyRetryPolicy":{"backoffFunction":"Linear"}})", bad("Invalid backoffFunction")},
        {R"({"healthyRetryPolicy":{"backoffFunction":1}})", bad("Invalid backoffFunction")},
        {R"({"healthyRetryPolicy":{"numRetries":100001}})", bad("Invalid retry policy value")},
        {R"({"healthyRetryPolicy":{"numRetries":-1}})", bad("Invalid retry policy value")},
        {R"({"healthyRetryPolicy":{"numRetries":2.0}})", bad("Invalid retry policy value")},
        {R"({"healthyRetryPolicy":{"numRetries":"2"}})", bad("Invalid retry policy value")},
        {R"({"healthyRetryPolicy":{"other":1}})", bad("Invalid retry policy value")},
        // Members are examined in name order: "backoffFunction" before "numRetries".
        {R"({"healthyRetryPolicy":{"numRetries":-1,"backoffFunction":"x"}})",
         bad("Invalid backoffFunction")},
        {R"({"http":{"healthyRetryPolicy":{"numRetries":3,"numNoDelayRetries":4}}})",
         bad("Invalid retry stages or delay bounds")},
        {R"({"healthyRetryPolicy":{"minDelayTarget":21}})",
         bad("Invalid retry stages or delay bounds")},
        {R"({"sqs":{}})", bad("Unsupported delivery policy option")},
        {R"({"http":{"throttlePolicy":{}}})", bad("Unsupported delivery policy option")},
    };
    // The document is printed on a mismatch, as the table has no names for its cases.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.value), c.expected) << c.value;
}

// Collects the delay after each failed attempt from 1 to the given count. The limit, if asked for,
// is the one from the last attempt, so it is written only when the count is at least 1.
std::vector<std::uint64_t> delays(const std::string& protocol, const std::string& policy,
                                  std::uint64_t attempts, std::uint64_t* limit = nullptr) {
    Delivery delivery;
    delivery.subscription.protocol = protocol;
    // An empty policy leaves the attribute out altogether, which tests the defaults and not an
    // unreadable value.
    if (!policy.empty()) delivery.subscription.attrs["DeliveryPolicy"] = policy;
    std::vector<std::uint64_t> out;
    for (std::uint64_t n = 1; n <= attempts; ++n) {
        delivery.attempts = n;
        const auto schedule = retry(delivery);
        out.push_back(schedule.delay);
        if (limit != nullptr) *limit = schedule.limit;
    }
    return out;
}

TEST(DeliveryPolicy, RetrySchedules) {
    // Stops inside the backoff function's value, so each case appends a name, the closing quote
    // and the braces. With no early stages, all ten retries lie on the curve from 2 to 20.
    const std::string ten =
        R"({"healthyRetryPolicy":{"numRetries":10,"numNoDelayRetries":0,"numMinDelayRetries":0,)"
        R"("minDelayTarget":2,"maxDelayTarget":20,"backoffFunction":")";
    std::uint64_t limit = 0;
    using Delays = std::vector<std::uint64_t>;
    // Three retries at once, two after 1 second, then 1 doubled at each step: 2, 4, 8, 16, and 32
    // capped at 20.
    EXPECT_EQ(delays("http", "", 12, &limit), (Delays{0, 0, 0, 1, 1, 2, 4, 8, 16, 20, 20, 20}));
    EXPECT_EQ(limit, 51u);
    // Each step adds 1.8 seconds and the sum is rounded down: 3.8 gives 3, 5.6 gives 5, and the
    // tenth reaches 20.
    EXPECT_EQ(delays("https", ten + "linear\"}}", 10, &limit),
              (Delays{3, 5, 7, 9, 11, 12, 14, 16, 18, 20}));
    EXPECT_EQ(limit, 11u);
    EXPECT_EQ(delays("https", ten + "arithmetic\"}}", 10),
              (Delays{3, 5, 7, 9, 11, 12, 14, 16, 18, 20}));
    // Rounds to the nearest second, so the first two steps, about 2.5 and 3.2, both give 3. The
    // extra brace closes the "http" section.
    EXPECT_EQ(delays("http", "{\"http\":" + ten + "geometric\"}}}", 10),
              (Delays{3, 3, 4, 5, 6, 8, 10, 13, 16, 20}));
    // "healthyRetryPolicy" wins over "defaultHealthyRetryPolicy" here.
    EXPECT_EQ(
        delays("http", R"({"healthyRetryPolicy":{"numRetries":0},"defaultHealthyRetryPolicy":{}})",
               1, &limit),
        (Delays{0}));
    // Without retries only the first attempt remains. The delay of 0 above comes from the default
    // of three retries without delay.
    EXPECT_EQ(limit, 1u);
    // A zero minimum acts as one second; unreadable documents fall back to the defaults.
    EXPECT_EQ(
        delays("http", R"({"healthyRetryPolicy":{"numNoDelayRetries":0,"minDelayTarget":0}})", 3),
        (Delays{1, 1, 2}));
    EXPECT_EQ(delays("http", "not json", 4), (Delays{0, 0, 0, 1}));
    // Queues and functions ignore the document.
    EXPECT_EQ(delays("sqs", R"({"healthyRetryPolicy":{"numRetries":2}})", 3, &limit),
              (Delays{20, 20, 20}));
    // The document asked for 2 retries, so the fixed limit shows that it was not read.
    EXPECT_EQ(limit, 100015u);
    EXPECT_EQ(delays("lambda", "", 1, &limit), (Delays{20}));
    EXPECT_EQ(limit, 100015u);
}

}  // namespace
}  // namespace quoravin::services::sns
