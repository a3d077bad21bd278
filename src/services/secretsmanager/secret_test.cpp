/*
 * Checks the version rules, the reading of request values, the label rules and the describe reply
 * of a secret, all on records built in memory with a fixed time. `holding` builds the starting
 * record, and `failure` turns a call into one line, either "none" or the error's code and message,
 * so a success and a refusal can be compared in the same way. The write rules are a table whose
 * rows each change a fresh record before the write; the other tests call the functions directly.
 */
#include "services/secretsmanager/secret.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::secretsmanager::secret_tests {
namespace {

using nlohmann::json;

// A fixed whole number of seconds, so that ages such as exactly one day come out exact in a double
// and the eviction boundary can be tested.
constexpr double now = 1'700'000'000.0;

// "none", or the refusal's code and message.
std::string failure(const std::function<void()>& call) {
    return test_support::outcome_line(call, {"{code} {message}", "none"});
}

SecretValue text(std::string value) { return {SecretValue::Kind::String, std::move(value)}; }

// A secret holding `count` versions "v000"… created `age` seconds before now, the last of them
// AWSCURRENT.
Secret holding(std::size_t count, double age) {
    Secret secret;
    secret.name = "db";
    secret.arn = "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-abcdef";
    for (std::size_t n = 0; n < count; ++n) {
        auto id = std::to_string(n);
        // Pads to three digits so that the map's text order is also the numeric order: 7 becomes
        // "v007". A count above 1000 would make the subtraction wrap around.
        id = "v" + std::string(3 - id.size(), '0') + id;
        // Each value equals its own id, which lets a test repeat a write by sending text("v000")
        // to "v000".
        secret.versions.emplace(id, std::make_shared<const Version>(text(id), now - age));
    }
    if (count > 0) secret.stages["AWSCURRENT"] = secret.versions.rbegin()->first;
    return secret;
}

const std::string token(32, 't');

TEST(SecretWrite, VersionRules) {
    struct Case {
        const char* name;
        std::function<void(Secret&)> before;
        std::string version;
        SecretValue value;
        std::vector<std::string> labels;
        std::string refusal;
        json stages;  // after a write that succeeded
    };
    const auto rotating = [](std::string phase) {
        // Captures `phase` by copy, because the returned function runs long after the call to
        // `rotating` has ended.
        return [phase](Secret& secret) {
            secret.rotation = Rotation{"arn:aws:lambda:us-east-1:123456789012:function:f", true,
                                       token, phase, std::nullopt, std::nullopt};
        };
    };
    const auto nothing = [](Secret&) {};
    // Unless a row replaces the record, it starts with v000 and v001, the latter being AWSCURRENT.
    // That is why AWSPREVIOUS lands on v001 when v9 becomes current. Rows that expect a refusal
    // leave `stages` empty, as it is not compared for them.
    const Case cases[] = {
        {"first version is current", [](Secret& s) { s = holding(0, 0); }, "v1", text("a"),
         {"AWSPENDING"}, "none", {{"AWSCURRENT", "v1"}, {"AWSPENDING", "v1"}}},
        {"current moves, previous follows", nothing, "v9", text("a"), {"AWSCURRENT"}, "none",
         {{"AWSCURRENT", "v9"}, {"AWSPREVIOUS", "v001"}}},
        {"repeat changes nothing", nothing, "v000", text("v000"), {"AWSCURRENT", "X"}, "none",
         {{"AWSCURRENT", "v001"}}},
        {"conflicting repeat", nothing, "v000", text("other"), {"AWSCURRENT"},
         "ResourceExistsException The version already exists with different secret data", {}},
        {"binary is not text", nothing, "v000",
         SecretValue{SecretValue::Kind::Binary, "v000"}, {"AWSCURRENT"},
         "ResourceExistsException The version already exists with different secret data", {}},
        {"scheduled for deletion", [](Secret& s) { s.deleted = now + 10; }, "v9", text("a"),
         {"AWSCURRENT"}, "InvalidRequestException Secret is scheduled for deletion", {}},
        {"21st label", [](Secret& s) {
             // These 19 labels and AWSCURRENT make 20, the most allowed, so the write's new label
             // would be the 21st.
             for (int n = 0; n < 19; ++n) s.stages["L" + std::to_string(n)] = "v000";
         },
         "v9", text("a"), {"ONE-MORE"},
         "LimitExceededException A secret can hold at most 20 stages across all versions", {}},
        {"current fenced while testing", rotating("testSecret"), "v9", text("a"),
         {"AWSCURRENT"},
         "InvalidRequestException AWSCURRENT cannot change before rotation testing completes", {}},
        {"current moves when finishing", rotating("finishSecret"), "v9", text("a"),
         {"AWSCURRENT"}, "none", {{"AWSCURRENT", "v9"}, {"AWSPREVIOUS", "v001"}}},
        {"pending kept for the token", rotating("createSecret"), "v9", text("a"),
         {"AWSPENDING"},
         "InvalidRequestException AWSPENDING belongs to the active rotation version", {}},
        {"pending on the token", rotating("createSecret"), token, text("a"), {"AWSPENDING"},
         "none", {{"AWSCURRENT", "v001"}, {"AWSPENDING", token}}},
    };
    for (const auto& c : cases) {
        // A new record for each row, so that no row sees what an earlier one wrote.
        auto secret = holding(2, 0);
        c.before(secret);
        const auto changed_before = secret.changed;
        const auto outcome = failure([&] {
            const auto reply = secret.write(c.version, c.value, c.labels, now);
            // Runs only when the write returns; after a refusal the check is skipped and the
            // outcome line alone decides.
            EXPECT_EQ(reply["VersionId"], c.version) << c.name;
        });
        EXPECT_EQ(outcome, c.refusal) << c.name;
        if (c.refusal != "none") continue;
        json stages = secret.stages;
        EXPECT_EQ(stages, c.stages) << c.name;
        // A repeated write must leave the time of change alone; the other successful rows must set
        // it to `now`.
        EXPECT_EQ(secret.changed, std::string(c.name) == "repeat changes nothing" ? changed_before
                                                                                  : now)
            << c.name;
    }
}

TEST(SecretWrite, EvictionAtOneHundredTakesOnlyUnlabelledVersionsADayOld) {
    // None is a day old: the hundred stay and the write is refused.
    auto young = holding(100, day_seconds - 1);
    EXPECT_EQ(failure([&] { young.write("new", text("x"), {"AWSCURRENT"}, now); }),
              "LimitExceededException Local secret version limit reached");
    // A day old: the unlabelled ones may go, the oldest first, ties in id order, until 99 are
    // left.
    auto old = holding(100, day_seconds);
    // v000 has the same age as the others and the lowest id, so it would be the first to go
    // without this label. With it, v001 goes instead.
    old.stages["KEEP"] = "v000";
    const auto reply = old.write("new", text("x"), {"AWSCURRENT"}, now);
    EXPECT_EQ(reply["VersionStages"], json::array({"AWSCURRENT"}));
    // One version was evicted and one added: 100 - 1 + 1.
    EXPECT_EQ(old.versions.size(), 100u);
    EXPECT_TRUE(old.versions.contains("v000"));  // labelled
    EXPECT_FALSE(old.versions.contains("v001"));  // the first unlabelled in id order
    EXPECT_TRUE(old.versions.contains("v002"));
    // Labelled versions stay however old they are.
    auto labelled = holding(100, day_seconds);
    // Gives the record far more than 20 labels, which does not matter here: `write` checks the
    // version limit before it counts labels. Both refusals carry the same error code, so the
    // message shows which limit was met.
    for (const auto& [id, version] : labelled.versions) labelled.stages["L" + id] = id;
    EXPECT_EQ(failure([&] { labelled.write("new", text("x"), {"X"}, now); }),
              "LimitExceededException Local secret version limit reached");
}

TEST(SecretPayload, ValuesAndTheirRefusals) {
    using models::secretsmanager::SecretWrite;
    // Sums up a result as one string, such as "text 5", "no value" or the refusal, so that each
    // expectation below fits in one comparison.
    const auto read = [](SecretWrite write, bool required) -> std::string {
        std::string out;
        const auto refusal = failure([&] {
            const auto value = payload(write, required);
            if (!value) {
                out = "no value";
            } else {
                out = (value->kind == SecretValue::Kind::Binary ? "binary " : "text ") +
                      std::to_string(value->bytes.size());
            }
        });
        return refusal == "none" ? out : refusal;
    };
    const auto binary = [](std::string text) {
        SecretWrite write;
        write.secret_binary = std::move(text);
        return write;
    };
    const auto string = [](std::string text) {
        SecretWrite write;
        write.secret_string = std::move(text);
        return write;
    };
    const std::string invalid = "InvalidParameterException ";
    EXPECT_EQ(read(binary("AA=="), true), "binary 1");
    EXPECT_EQ(read(binary("AA"), true), invalid + "SecretBinary must be base64 encoded");
    // One byte needs two base64 characters, and the last four bits of the second are unused. In
    // "AB==" those bits are not zero, so the text is refused although its length and padding are
    // right; "AA==" passes.
    EXPECT_EQ(read(binary("AB=="), true), invalid + "SecretBinary must be base64 encoded");
    EXPECT_EQ(read(binary(""), true), invalid + "Secret value must contain 1 to 65536 bytes");
    // This line and the next test both sides of the limit: 65,536 bytes pass, one more is refused.
    EXPECT_EQ(read(string(std::string(65'536, 'x')), true), "text 65536");
    EXPECT_EQ(read(string(std::string(65'537, 'x')), true),
              invalid + "Secret value must contain 1 to 65536 bytes");
    // Bytes, not characters: 32,769 two-byte characters are too many.
    std::string wide;
    // Each character takes two bytes in UTF-8, so the text has 65,538 bytes, two over the limit.
    for (int n = 0; n < 32'769; ++n) wide += "é";
    EXPECT_EQ(read(string(wide), true), invalid + "Secret value must contain 1 to 65536 bytes");
    EXPECT_EQ(read(string(""), true), invalid + "Secret value must contain 1 to 65536 bytes");
    EXPECT_EQ(read(SecretWrite{}, true), invalid + "A secret value is required");
    // The same empty request is no error when a value is optional; the caller gets nullopt.
    EXPECT_EQ(read(SecretWrite{}, false), "no value");
    auto both = string("x");
    both.secret_binary = "AA==";
    EXPECT_EQ(read(both, true), invalid + "Specify SecretString or SecretBinary, never both");
}

TEST(SecretStages, ValidatedStagesAndAssignment) {
    const std::string refused = "InvalidParameterException Specify 1 to 20 nonempty version "
                                "stages of at most 256 characters";
    EXPECT_EQ(validated_stages(std::nullopt), std::vector<std::string>{"AWSCURRENT"});
    EXPECT_EQ(failure([] { validated_stages(std::vector<std::string>{}); }), refused);
    EXPECT_EQ(failure([] { validated_stages(std::vector<std::string>(21, "a")); }), refused);
    EXPECT_EQ(failure([] { validated_stages(std::vector<std::string>{"a", ""}); }), refused);
    EXPECT_EQ(failure([] { validated_stages(std::vector<std::string>{std::string(257, 'a')}); }),
              refused);
    // A label of exactly 256 bytes is accepted, and the repeated "a" is kept, hence three entries.
    EXPECT_EQ(validated_stages(std::vector<std::string>{std::string(256, 'a'), "a", "a"}).size(),
              3u);

    std::map<std::string, std::string> stages{{"AWSCURRENT", "a"}, {"AWSPREVIOUS", "z"}};
    assign_stage(stages, "AWSCURRENT", "a");
    EXPECT_EQ(stages.at("AWSPREVIOUS"), "z");  // to its own holder: no previous
    assign_stage(stages, "AWSCURRENT", "b");
    EXPECT_EQ(stages, (std::map<std::string, std::string>{{"AWSCURRENT", "b"},
                                                          {"AWSPREVIOUS", "a"}}));
    // Moving a label other than AWSCURRENT from one version to another leaves AWSPREVIOUS where it
    // was.
    assign_stage(stages, "OTHER", "b");
    assign_stage(stages, "OTHER", "a");
    EXPECT_EQ(stages.at("AWSPREVIOUS"), "a");
}

TEST(SecretReplies, Metadata) {
    Secret bare;
    bare.name = "db";
    bare.arn = "arn";
    const auto described = bare.metadata(false);
    // Without labels the member is still present, as an empty object, whereas unset optional
    // members such as the rotation function are left out.
    EXPECT_EQ(described["VersionIdsToStages"], json::object());
    EXPECT_EQ(described["RotationEnabled"], false);
    EXPECT_FALSE(described.contains("RotationLambdaARN"));
    // A new record has its own read-time cell, which starts as never read.
    EXPECT_FALSE(described.contains("LastAccessedDate"));
    EXPECT_TRUE(bare.metadata(true).contains("SecretVersionsToStages"));
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::secret_tests
