// Region resolution, account identifiers, tags and workload records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/account.hpp"
#include "models/error.hpp"
#include "models/process.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "models/workload.hpp"

namespace quoravin::models {
namespace {

TEST(RegionCatalog, ResolvesExactNamesOnly) {
    RegionCatalog catalog({Region("us-east-1"), Region("eu-west-1")});
    EXPECT_EQ(catalog.resolve("eu-west-1"), Region("eu-west-1"));
    // Case and surrounding spaces count, and the message must repeat the name exactly as given,
    // even when it is empty.
    const std::pair<const char*, const char*> refused[] = {
        {"US-EAST-1", "The region 'US-EAST-1' is not enabled on this installation"},
        {"us-west-2", "The region 'us-west-2' is not enabled on this installation"},
        {"", "The region '' is not enabled on this installation"},
        {" us-east-1", "The region ' us-east-1' is not enabled on this installation"},
    };
    for (auto [name, message] : refused) {
        try {
            catalog.resolve(name);
            // Reached only when resolve returns instead of throwing; without it an accepted name
            // would pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidRegion");
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.message, message);
        }
    }
}

TEST(Region, JsonIsAString) {
    EXPECT_EQ(nlohmann::json(Region("us-east-1")).dump(), R"("us-east-1")");
    EXPECT_EQ(nlohmann::json("eu-west-1").get<Region>(), Region("eu-west-1"));
    // A number must not be converted to a region name; the library's own type_error is expected to
    // come through.
    EXPECT_THROW(nlohmann::json(5).get<Region>(), nlohmann::json::type_error);
    EXPECT_LT(Region("a"), Region("b"));
}

TEST(AccountId, TwelveDigits) {
    // Construction must accept any of these texts without throwing, and is_valid gives the
    // verdict.
    EXPECT_TRUE(account::AccountId("123456789012").is_valid());
    // The last text begins with a full-width digit: twelve characters, but 14 bytes in UTF-8, so
    // only ASCII digits may count.
    for (auto bad : {"12345678901", "1234567890123", "12345678901a", "", "１23456789012"}) {
        EXPECT_FALSE(account::AccountId(bad).is_valid()) << bad;
    }
    EXPECT_EQ(account::AccountId("123456789012").root_arn(), "arn:aws:iam::123456789012:root");
}

// The direct text writer and the nlohmann conversion must agree, and an empty value is written as
// "" and not left out.
TEST(Tag, KeyFirstAndEmptyValueKept) {
    tag::Tag tag{"k", ""};
    EXPECT_EQ(tag::to_json_text(tag), R"({"key":"k","value":""})");
    EXPECT_EQ(nlohmann::json(tag).dump(), R"({"key":"k","value":""})");
}

TEST(ProcessId, Decimal) { EXPECT_EQ(process::ProcessId{4242}.to_string(), "4242"); }

TEST(WorkloadBinding, JsonForms) {
    using workload::WorkloadBinding;
    using workload::WorkloadKind;
    WorkloadBinding binding{WorkloadKind::EcsTask, "arn:aws:ecs:us-east-1:1:task/c/t"};
    // Expects kind before arn. nlohmann::json sorts object keys by default, so a dump of such an
    // object would begin with arn.
    EXPECT_EQ(workload::to_json_text(binding),
              R"({"kind":"ecs-task","arn":"arn:aws:ecs:us-east-1:1:task/c/t"})");

    // Reading is more lenient than writing: members may come in any order with unknown ones
    // ignored, an array gives kind and arn by position, and kind may be an object whose one key,
    // holding null, is the name.
    const std::pair<const char*, WorkloadBinding> read[] = {
        {R"({"arn":"a","extra":1,"kind":"lambda"})", {WorkloadKind::Lambda, "a"}},
        {R"(["ecs-task","t"])", {WorkloadKind::EcsTask, "t"}},
        {R"({"kind":{"lambda":null},"arn":"a"})", {WorkloadKind::Lambda, "a"}},
    };
    for (const auto& [text, expected] : read) {
        EXPECT_EQ(nlohmann::json::parse(text).get<WorkloadBinding>(), expected) << text;
    }
    // The messages are compared whole, so a change of wording in the decoder breaks these rows. An
    // array that is too short is reported by its length, not as a missing field.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"kind":"task","arn":"a"})", "unknown variant `task`, expected `lambda` or `ecs-task`"},
        {R"({"kind":"lambda"})", "missing field `arn`"},
        {R"({"arn":"a"})", "missing field `kind`"},
        {R"(["lambda"])", "invalid length 1, expected struct WorkloadBinding with 2 elements"},
    };
    for (auto [text, message] : refused) {
        try {
            nlohmann::json::parse(text).get<WorkloadBinding>();
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

}  // namespace
}  // namespace quoravin::models
