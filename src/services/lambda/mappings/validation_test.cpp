/*
 * Checks the settings rules by their exact answers: a table row sets a few fields on an otherwise
 * empty request, runs the merge and compares one line, either the word for success or the
 * refusal's code, status and message. The expected messages are spelled out here, not taken from
 * the code under test, so a changed wording fails a row. Stream rows start from
 * default-constructed settings and queue rows from the queue defaults; separate tests cover
 * merging into filled settings and the starting position.
 */
#include "services/lambda/mappings/validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/lambda/mappings/queues.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::lambda::mappings {
namespace {

using models::lambda_mapping::MappingFields;
using models::lambda_mapping::MappingSettings;
using models::lambda_mapping::OnFailure;
using models::lambda_mapping::StartingPosition;

// "passed" or the refusal as "code status message".
std::string outcome(const std::function<void()>& run) {
    // A refusal becomes text, so accepted and refused rows are compared the same way, and a right
    // message under a wrong code or status still fails.
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "passed"});
}

// Builds the refusal of a numeric bound. The rule is passed as the tail of the sentence, so the
// one helper serves lower and upper bounds alike.
std::string bound(std::string_view member, std::string_view value, std::string_view rule) {
    return "ValidationException 400 1 validation error detected: Value '" + std::string(value) +
           "' at '" + std::string(member) + "' failed to satisfy constraint: Member must have " +
           std::string(rule);
}

// Ends in a space so that a message can follow directly, in the form that outcome produces.
const std::string invalid = "InvalidParameterValueException 400 ";

// Starts from empty fields on each call, so whatever the callback does not set stays absent
// instead of becoming a zero that would be judged.
MappingFields with(const std::function<void(MappingFields&)>& set) {
    MappingFields fields;
    set(fields);
    return fields;
}

// Each row merges into fresh default settings, so no row sees another's values. The passing rows
// also show that the defaults satisfy the age rule, which is judged even when no age is given.
TEST(MappingSettingsRules, EachRuleInItsOrder) {
    const auto record_age = [](std::int64_t v) {
        return invalid + "MaximumRecordAgeInSeconds must be -1 or between 60 and 604800, but was " +
               std::to_string(v) + ".";
    };
    const auto destination = [](std::string_view d) {
        return invalid +
               "The provided destination config DestinationConfig(onSuccess=null, "
               "onFailure=OnFailure(destination=" +
               std::string(d) + ")) is invalid.";
    };
    const auto not_provided = [](std::string_view kind) {
        return invalid + std::string(kind) +
               " destinations are not provided by quoravin; use an Amazon S3 bucket ARN for "
               "DestinationConfig.OnFailure.";
    };
    // A valid pattern for the rows on the limit: five copies pass and six fail on the count alone,
    // which also shows that duplicates are counted one by one.
    const std::string pattern = R"({"body":{"a":["x"]}})";
    const struct {
        MappingFields fields;
        std::string expected;
    } cases[] = {
        {with([](auto& f) { f.maximum_record_age = -1; }), "passed"},
        {with([](auto& f) { f.maximum_record_age = 60; }), "passed"},
        {with([](auto& f) { f.maximum_record_age = 0; }), record_age(0)},
        {with([](auto& f) { f.maximum_record_age = 59; }), record_age(59)},
        {with([](auto& f) { f.maximum_record_age = -2; }),
         bound("maximumRecordAgeInSeconds", "-2", "value greater than or equal to -1")},
        {with([](auto& f) { f.maximum_record_age = 604801; }),
         bound("maximumRecordAgeInSeconds", "604801", "value less than or equal to 604800")},
        // The record age is judged before the batch size.
        {with([](auto& f) {
             // An age of 5 is inside the outer range and fails only the floor of 60. The zero
             // batch size breaks a rule too, but the first refusal ends the merge.
             f.maximum_record_age = 5;
             f.batch_size = 0;
         }),
         record_age(5)},
        {with([](auto& f) { f.batch_size = 0; }),
         bound("batchSize", "0", "value greater than or equal to 1")},
        {with([](auto& f) { f.batch_size = 10001; }),
         bound("batchSize", "10001", "value less than or equal to 10000")},
        {with([](auto& f) { f.maximum_batching_window = 301; }),
         bound("maximumBatchingWindowInSeconds", "301", "value less than or equal to 300")},
        {with([](auto& f) { f.parallelization_factor = 0; }),
         bound("parallelizationFactor", "0", "value greater than or equal to 1")},
        {with([](auto& f) { f.maximum_retry_attempts = 10001; }),
         bound("maximumRetryAttempts", "10001", "value less than or equal to 10000")},
        {with([](auto& f) { f.tumbling_window = 901; }),
         bound("tumblingWindowInSeconds", "901", "value less than or equal to 900")},
        {with([](auto& f) {
             // The accepted name comes first, so this row holds only if the search goes on past it
             // and the odd entry is the one quoted.
             f.function_response_types =
                 std::vector<std::string>{"ReportBatchItemFailures", "Other"};
         }),
         "ValidationException 400 1 validation error detected: Value 'Other' at "
         "'functionResponseTypes' failed to satisfy constraint: Member must satisfy enum value "
         "set: [ReportBatchItemFailures]"},
        {with([&](auto& f) { f.filter_patterns = std::vector<std::string>(5, pattern); }),
         "passed"},
        {with([&](auto& f) { f.filter_patterns = std::vector<std::string>(6, pattern); }),
         invalid + "The number of filters (6) in FilterCriteria exceeds the limit of 5."},
        {with([](auto& f) { f.filter_patterns = std::vector<std::string>{"{", "[]"}; }),
         invalid + "Invalid filter pattern definition."},
        {with([](auto& f) { f.on_failure = OnFailure{"arn:aws:s3:::bucket"}; }), "passed"},
        {with([](auto& f) { f.on_failure = OnFailure{"arn:aws:s3:::bucket/prefix"}; }),
         destination("arn:aws:s3:::bucket/prefix")},
        {with([](auto& f) { f.on_failure = OnFailure{"arn:aws:s3:us-east-1::bucket"}; }),
         destination("arn:aws:s3:us-east-1::bucket")},
        {with([](auto& f) { f.on_failure = OnFailure{"s3"}; }), destination("s3")},
        {with([](auto& f) {
             // A full ARN of another service gets an answer naming that service, unlike the S3
             // texts above, which get the general refusal.
             f.on_failure = OnFailure{"arn:aws:sqs:us-east-1:000000000000:q"};
         }),
         not_provided("Amazon SQS")},
        {with([](auto& f) {
             f.on_failure = OnFailure{"arn:aws:sns:us-east-1:000000000000:t"};
         }),
         not_provided("Amazon SNS")},
    };
    for (const auto& c : cases) {
        // The returned settings are dropped, as these rows are about acceptance and wording; the
        // merged values are checked in the next test.
        EXPECT_EQ(outcome([&] { validation::settings(MappingSettings{}, c.fields); }), c.expected);
    }
}

TEST(MappingSettingsRules, AbsentFieldsKeepPresentOnesReplaceAndEmptyListsClear) {
    // Filled with values that clearing would visibly change, so that both keeping and clearing can
    // be observed.
    MappingSettings current;
    current.filter_patterns = {R"({"a":["b"]})"};
    current.destination = "arn:aws:s3:::kept";
    current.report_batch_item_failures = true;
    current.maximum_record_age = 120;
    // Nothing named: nothing changes, and the valid stored age passes again.
    EXPECT_EQ(validation::settings(current, {}), current);

    // One request mixes the three outcomes: the lists and the destination are present but empty
    // and get cleared, the bisect flag and batch size are replaced, and the age is left out and
    // stays at 120.
    auto cleared = validation::settings(current, with([](auto& f) {
                                            f.filter_patterns = std::vector<std::string>{};
                                            f.function_response_types =
                                                std::vector<std::string>{};
                                            // Present with nothing inside, which differs from
                                            // leaving on_failure out: that would keep the stored
                                            // bucket.
                                            f.on_failure = OnFailure{};
                                            f.bisect_batch_on_function_error = true;
                                            f.batch_size = 7;
                                        }));
    EXPECT_TRUE(cleared.filter_patterns.empty());
    EXPECT_FALSE(cleared.report_batch_item_failures);
    EXPECT_FALSE(cleared.destination);
    EXPECT_TRUE(cleared.bisect_batch_on_function_error);
    EXPECT_EQ(cleared.batch_size, 7u);
    EXPECT_EQ(cleared.maximum_record_age, 120);
}

TEST(MappingSettingsRules, StartingPositions) {
    EXPECT_EQ(validation::starting_position("LATEST", false), StartingPosition::Latest);
    EXPECT_EQ(validation::starting_position("TRIM_HORIZON", false), StartingPosition::TrimHorizon);
    // The text is optional so that the missing position can go through the same helper as the
    // refused ones.
    const auto position = [](std::optional<std::string> text, bool timestamp) {
        return outcome([&] { validation::starting_position(text, timestamp); });
    };
    EXPECT_EQ(position(std::nullopt, false),
              invalid + "StartingPosition is required for Kinesis, DynamoDB Streams, MSK and Self "
                        "Managed Kafka event sources.");
    EXPECT_EQ(position("LATEST", true),
              invalid +
                  "StartingPositionTimestamp can only be set with StartingPosition AT_TIMESTAMP.");
    // The timestamp that goes with this position is given, and the answer is still the refusal of
    // the position itself.
    EXPECT_EQ(position("AT_TIMESTAMP", true),
              invalid + "Unsupported starting position for DynamoDB Streams: AT_TIMESTAMP");
    // Names are matched with their case, so the lower-case text counts as outside the enumeration.
    EXPECT_EQ(position("latest", false),
              "ValidationException 400 1 validation error detected: Value 'latest' at "
              "'startingPosition' failed to satisfy constraint: Member must satisfy enum value "
              "set: [TRIM_HORIZON, LATEST, AT_TIMESTAMP]");
}

// The queue rules depend on the fifo flag: a batch of 11 passes on a standard queue only with a
// window, while FIFO accepts 10 and refuses both 11 and any window tried here.
TEST(MappingSettingsRules, QueueSettings) {
    // The rows expect this same text whichever stream-only field is set, so the answer does not
    // tell which one caused it.
    const std::string stream_only =
        invalid +
        "Stream retry, parallelization, tumbling windows and destinations do not apply to SQS "
        "mappings";
    const std::string batching =
        invalid +
        "FIFO permits batches up to 10 without a window; standard batches over 10 require a "
        "batching window";
    const struct {
        MappingFields fields;
        bool fifo;
        std::string expected;
    } cases[] = {
        {with([](auto& f) { f.batch_size = 11; }), false, batching},
        {with([](auto& f) {
             // One second of window is already enough for a standard batch above 10.
             f.batch_size = 11;
             f.maximum_batching_window = 1;
         }),
         false, "passed"},
        {with([](auto& f) { f.batch_size = 11; }), true, batching},
        {with([](auto& f) { f.maximum_batching_window = 1; }), true, batching},
        {with([](auto& f) { f.batch_size = 10; }), true, "passed"},
        // Refused even at its default value.
        {with([](auto& f) { f.maximum_retry_attempts = -1; }), false, stream_only},
        {with([](auto& f) { f.maximum_retry_attempts = 1; }), false, stream_only},
        {with([](auto& f) { f.parallelization_factor = 1; }), false, stream_only},
        {with([](auto& f) { f.maximum_record_age = 60; }), false, stream_only},
        {with([](auto& f) { f.bisect_batch_on_function_error = false; }), false, stream_only},
        {with([](auto& f) { f.tumbling_window = 0; }), false, stream_only},
        {with([](auto& f) { f.on_failure = OnFailure{"arn:aws:s3:::b"}; }), false, stream_only},
        // A removal of the destination passes.
        {with([](auto& f) { f.on_failure = OnFailure{}; }), false, "passed"},
        // The common rules come after the stream-only ones.
        {with([](auto& f) { f.batch_size = 0; }), false,
         bound("batchSize", "0", "value greater than or equal to 1")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      // The base is the queue defaults, unlike the stream rows above, and it is
                      // asked for anew in each row, so no row depends on the one before.
                      queues::settings(models::lambda_mapping::queue_defaults(), c.fields, c.fifo);
                  }),
                  c.expected);
    }
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings
