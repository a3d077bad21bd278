/*
 * Tests Storage Lens from its pure checks up to the daily export. The first tests call the
 * validation, filter and selection functions directly through tables of cases. The fixture then
 * runs a whole S3 Control service over in-memory S3 fakes with a clock set by hand, and sends
 * requests through the operation interface or plants records straight into its state. Export tests
 * call publish_lens themselves, so a pass happens exactly where a test asks for it. They judge it
 * by the versions written in the destination and by the record's `last_export`.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/date_time.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/lens/export.hpp"
#include "services/s3control/lens/measurement.hpp"
#include "services/s3control/lens/operations.hpp"
#include "services/s3control/lens/validation.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control::lens {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// `text` has to be a valid RFC 3339 time, since the result is dereferenced without a check.
models::date_time::Instant lens_time(const char* text) {
    return *models::date_time::parse_rfc3339(text);
}

// "ok", else "<status> <message>" of the refusal.
template <typename F>
std::string verdict(F&& call) {
    // Leaves out the error code, which LensFixture::outcome includes.
    return outcome_line(
        [&] {
            call();
            return std::string("ok");
        },
        {.form = "{status} {message}"});
}

// The keys k0, k1 and so on are distinct, so a long list can be refused for its length but not for
// a repeated key.
json tag_list(std::size_t count) {
    json list = json::array();
    for (std::size_t k = 0; k < count; ++k) {
        list.push_back({{"Key", "k" + std::to_string(k)}, {"Value", ""}});
    }
    return list;
}

// A destination the validation accepts as it stands; cases then change one member at a time.
json export_to(const std::string& arn) {
    return {{"S3BucketDestination",
             {{"Format", "CSV"},
              {"OutputSchemaVersion", "V_1"},
              {"AccountId", test_account},
              {"Arn", arn}}}};
}

TEST(LensValidation, ConfigurationsAcceptedOrRefusedInOrder) {
    const json level = {{"BucketLevel", json::object()}};
    // Adds to a valid configuration. update() replaces top-level members whole, so a case with its
    // own AccountLevel has to repeat BucketLevel. `with({})` passes null, not an empty object,
    // hence the guard.
    const auto with = [&](json extra) {
        json configuration = {{"Id", "c1"}, {"IsEnabled", true}, {"AccountLevel", level}};
        if (extra.is_object()) configuration.update(extra);
        return configuration;
    };
    // A null `value` removes the member and anything else replaces it, so one helper builds both
    // the missing and the wrong cases.
    auto destination = [](const char* member, json value) {
        json out = export_to("arn:aws:s3:::dest");
        if (value.is_null()) {
            out["S3BucketDestination"].erase(member);
        } else {
            out["S3BucketDestination"][member] = std::move(value);
        }
        return json{{"DataExport", out}};
    };
    const std::string b1 = "arn:aws:s3:::b1";
    const std::string group = "arn:aws:s3:us-east-1:000000000000:storage-lens-group/g";
    // Repeats BucketLevel, because this AccountLevel replaces the default one.
    auto groups = [&](json criteria) {
        return json{{"AccountLevel",
                     {{"BucketLevel", json::object()},
                      {"StorageLensGroupLevel", {{"SelectionCriteria", criteria}}}}}};
    };
    // Some rows fix the order of the checks. Include 1, Exclude 2 and AwsOrg 1 would each be wrong
    // alone, and the exclusivity answer shows that this rule comes first. A null Exclude counts as
    // absent. Feature switches are refused with 501 when on and accepted when off, as the two
    // activity rows show.
    const struct {
        const char* name;
        json configuration;
        std::string outcome;
    } cases[] = {
        {"plain", with({}), "ok"},
        {"include one bucket", with({{"Include", {{"Buckets", {b1}}}}}), "ok"},
        {"include and exclude before anything else",
         with({{"Include", 1}, {"Exclude", 2}, {"AwsOrg", 1}}),
         "400 Include and Exclude are exclusive"},
        {"include and null exclude",
         with({{"Include", {{"Regions", {"x"}}}}, {"Exclude", nullptr}}), "ok"},
        {"include empty buckets", with({{"Include", {{"Buckets", json::array()}}}}),
         "400 Empty filter"},
        {"include empty", with({{"Include", json::object()}}), "400 Invalid filter"},
        {"include other member", with({{"Include", {{"Prefixes", {"x"}}}}}), "400 Invalid filter"},
        {"include not an object", with({{"Include", "b1"}}), "400 Invalid filter"},
        {"exclude numeric region", with({{"Exclude", {{"Regions", {1}}}}}),
         "400 Invalid filter value"},
        {"include bucket name", with({{"Include", {{"Buckets", {"b1"}}}}}),
         "400 Invalid bucket ARN"},
        {"org", with({{"AwsOrg", {{"Arn", "x"}}}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"prefix delimiter", with({{"PrefixDelimiter", "/"}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"activity on",
         with({{"AccountLevel",
                {{"BucketLevel", json::object()}, {"ActivityMetrics", {{"IsEnabled", true}}}}}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"activity off",
         with({{"AccountLevel",
                {{"BucketLevel", json::object()}, {"ActivityMetrics", {{"IsEnabled", false}}}}}}),
         "ok"},
        {"deep prefix storage metrics on",
         with(
             {{"AccountLevel",
               {{"BucketLevel", {{"PrefixLevel", {{"StorageMetrics", {{"IsEnabled", true}}}}}}}}}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"bucket cost optimisation on",
         with({{"AccountLevel",
                {{"BucketLevel", {{"AdvancedCostOptimizationMetrics", {{"IsEnabled", true}}}}}}}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"export", with({{"DataExport", export_to("arn:aws:s3:::dest")}}), "ok"},
        {"export with a slash", with({{"DataExport", export_to("arn:aws:s3:::dest/x")}}),
         "400 Invalid export bucket"},
        {"export without a bucket", with({{"DataExport", export_to("arn:aws:s3:::")}}),
         "400 Invalid export bucket"},
        {"export of an object ARN form", with({{"DataExport", export_to("arn:aws:s3:us:dest")}}),
         "400 Invalid export bucket"},
        {"export without an ARN", with(destination("Arn", nullptr)), "400 Missing Arn"},
        {"export as parquet", with(destination("Format", "Parquet")),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"export without account", with(destination("AccountId", nullptr)),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"export to another account", with(destination("AccountId", "111111111111")),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"export encrypted", with(destination("Encryption", {{"SSES3", json::object()}})),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"cloudwatch", with({{"DataExport", {{"CloudWatchMetrics", {{"IsEnabled", true}}}}}}),
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"group include", with(groups({{"Include", {group}}})), "ok"},
        {"group include and exclude", with(groups({{"Include", {group}}, {"Exclude", {group}}})),
         "400 Invalid group selection"},
        {"group selection empty", with(groups(json::object())), "400 Invalid group selection"},
        {"group selection other", with(groups({{"Only", {group}}})), "400 Invalid group selection"},
        {"group list empty", with(groups({{"Exclude", json::array()}})),
         "400 Empty group selection"},
        {"group of a configuration",
         with(groups({{"Include", {"arn:aws:s3:us-east-1:000000000000:storage-lens/c"}}})),
         "400 Invalid group ARN"},
    };
    for (const auto& each : cases) {
        // Validation answers nothing on success, so "ok" stands for not having thrown.
        EXPECT_EQ(verdict([&] { validate_configuration(each.configuration, test_account); }),
                  each.outcome)
            << each.name;
    }
}

TEST(LensValidation, GroupFiltersAndTags) {
    // Bounds are exclusive and have to leave room: 10 to 30 is fine, while 30 to 10 and 10 to 10
    // are refused. Fractions, negative numbers and the bound of the other filter (days for a size)
    // get the same "Invalid range". A misspelt criterion is a 501 and is not silently ignored.
    const struct {
        const char* name;
        json filter;
        std::string outcome;
    } cases[] = {
        {"missing", nullptr, "400 Group filter is empty"},
        {"empty", json::object(), "400 Group filter is empty"},
        {"side by side",
         {{"MatchAnyPrefix", {"a"}}, {"MatchAnySuffix", {"b"}}},
         "400 Use And or Or for multiple filters"},
        {"wrapped in And",
         {{"And", {{"MatchAnyPrefix", {"a"}}, {"MatchObjectSize", {{"BytesGreaterThan", 1024}}}}}},
         "ok"},
        {"And holding Or",
         {{"And", {{"Or", {{"MatchAnyPrefix", {"a"}}}}}}},
         "400 Nested logical filter"},
        {"empty And", {{"And", json::object()}}, "400 Group filter is empty"},
        {"misspelt",
         {{"MatchAnyPrefixes", {"a"}}},
         "501 Requested Storage Lens analytics variant is unavailable"},
        {"age 10 to 30",
         {{"MatchObjectAge", {{"DaysGreaterThan", 10}, {"DaysLessThan", 30}}}},
         "ok"},
        {"age 30 to 10",
         {{"MatchObjectAge", {{"DaysGreaterThan", 30}, {"DaysLessThan", 10}}}},
         "400 Invalid range"},
        {"age equal bounds",
         {{"MatchObjectAge", {{"DaysGreaterThan", 10}, {"DaysLessThan", 10}}}},
         "400 Invalid range"},
        {"age above 10", {{"MatchObjectAge", {{"DaysGreaterThan", 10}}}}, "ok"},
        {"age fraction", {{"MatchObjectAge", {{"DaysGreaterThan", 1.5}}}}, "400 Invalid range"},
        {"size negative", {{"MatchObjectSize", {{"BytesLessThan", -1}}}}, "400 Invalid range"},
        {"size with an age bound",
         {{"MatchObjectSize", {{"DaysLessThan", 3}}}},
         "400 Invalid range"},
        {"size empty", {{"MatchObjectSize", json::object()}}, "400 Invalid range"},
        {"eleven prefixes",
         {{"MatchAnyPrefix", json(std::vector<std::string>(11, "p"))}},
         "400 Invalid group prefixes/suffixes"},
        {"no suffixes", {{"MatchAnySuffix", json::array()}}, "400 Invalid group prefixes/suffixes"},
        {"empty suffix", {{"MatchAnySuffix", {""}}}, "ok"},
        {"numeric prefix", {{"MatchAnyPrefix", {1}}}, "400 Invalid prefix/suffix"},
        {"no tags", {{"MatchAnyTag", json::array()}}, "400 Empty tag filter"},
        {"tag object", {{"MatchAnyTag", json::object()}}, "400 Tags must be a list"},
        {"tag", {{"MatchAnyTag", {{{"Key", "t"}, {"Value", "1"}}}}}, "ok"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(verdict([&] { validate_filter(each.filter, 0); }), each.outcome) << each.name;
    }
    // The limits are tried from their far side: 51 tags, a key of 129 characters and a value of
    // 257 are refused, while 50 tags pass. An empty value is allowed but a missing one is not.
    const struct {
        const char* name;
        json tags;
        std::string outcome;
    } tag_cases[] = {
        {"fifty", tag_list(50), "ok"},
        {"fifty-one", tag_list(51), "400 Tag quota exceeded"},
        {"null", nullptr, "400 Tags must be a list"},
        {"empty value", {{{"Key", "k"}, {"Value", ""}}}, "ok"},
        {"repeated key",
         {{{"Key", "k"}, {"Value", "1"}}, {{"Key", "k"}, {"Value", "2"}}},
         "400 Invalid tags"},
        {"no key", {{{"Value", "1"}}}, "400 Missing Key"},
        {"no value", {{{"Key", "k"}}}, "400 Tag value is required"},
        {"key of 129", {{{"Key", std::string(129, 'k')}, {"Value", ""}}}, "400 Invalid tags"},
        {"value of 257", {{{"Key", "k"}, {"Value", std::string(257, 'v')}}}, "400 Invalid tags"},
    };
    for (const auto& each : tag_cases) {
        EXPECT_EQ(verdict([&] { validate_tags(each.tags); }), each.outcome) << each.name;
    }
}

TEST(LensMatchesFilter, AgesSizesOrAndTags) {
    // A fixed time, passed to the filter, so the ages below do not depend on when the test runs.
    const auto now = lens_time("2026-03-05T12:00:00Z");
    models::s3::Object object;
    object.size = 15;
    object.modified = now - std::chrono::hours(24 * 30);
    object.tags = {{"t", "1"}};
    // Sets size, age and tags each time; without `tags` the object has none, whatever the base
    // object carries.
    const auto with = [&](std::uint64_t size, std::chrono::seconds age,
                          std::vector<models::s3::Tag> tags = {}) {
        models::s3::Object changed = object;
        changed.size = size;
        changed.modified = now - age;
        changed.tags = std::move(tags);
        return changed;
    };
    // 86,400 seconds make a day, which lets a case go one second below a boundary.
    const auto days = [](int count) { return std::chrono::seconds(86'400 * count); };
    const json older_than_30 = {{"MatchObjectAge", {{"DaysGreaterThan", 30}}}};
    const json sizes = {{"MatchObjectSize", {{"BytesGreaterThan", 10}, {"BytesLessThan", 20}}}};
    // Uses the same size range inside And, so prefix and size both have to hold.
    const json and_size = {
        {"And", {{"MatchAnyPrefix", {"x/"}}, {"MatchObjectSize", sizes["MatchObjectSize"]}}}};
    const json either = {
        {"Or", {{"MatchAnyPrefix", {"x/"}}, {"MatchAnyTag", {{{"Key", "t"}, {"Value", "1"}}}}}}};
    // Ages count in whole days and the bounds are strict. At 30 days, and at 31 days less a
    // second, the age is 30 and "greater than 30" fails; at 31 days it holds. For sizes between 10
    // and 20, 11 and 19 match while 10 and 20 do not. An empty Or matches nothing, but an empty
    // filter matches everything.
    const struct {
        const char* name;
        json filter;
        std::string key;
        models::s3::Object object;
        bool matches;
    } cases[] = {
        {"exactly 30 days", older_than_30, "k", with(1, days(30)), false},
        {"30 days and a second short of 31", older_than_30, "k",
         with(1, days(31) - std::chrono::seconds(1)), false},
        {"31 days", older_than_30, "k", with(1, days(31)), true},
        {"modified in the future",
         {{"MatchObjectAge", {{"DaysLessThan", 1}}}},
         "k",
         with(1, -days(3)),
         true},
        {"size 10", sizes, "k", with(10, days(0)), false},
        {"size 11", sizes, "k", with(11, days(0)), true},
        {"size 19", sizes, "k", with(19, days(0)), true},
        {"size 20", sizes, "k", with(20, days(0)), false},
        {"or by prefix", either, "x/a", with(1, days(0)), true},
        {"or by tag", either, "y/a", with(1, days(0), {{"t", "1"}}), true},
        {"or neither", either, "y/a", with(1, days(0), {{"t", "2"}}), false},
        {"empty or", {{"Or", json::object()}}, "k", with(1, days(0)), false},
        {"and of prefix and size", and_size, "x/a", with(11, days(0)), true},
        {"and fails on size", and_size, "x/a", with(21, days(0)), false},
        {"tag on an untagged object",
         {{"MatchAnyTag", {{{"Key", "t"}, {"Value", "1"}}}}},
         "k",
         with(1, days(0)),
         false},
        {"tag of another value",
         {{"MatchAnyTag", {{{"Key", "t"}, {"Value", "2"}}}}},
         "k",
         with(1, days(0), {{"t", "1"}}),
         false},
        {"suffix", {{"MatchAnySuffix", {".log"}}}, "a.log", with(1, days(0)), true},
        {"empty filter", json::object(), "k", with(1, days(0)), true},
    };
    for (const auto& each : cases) {
        // Calls matches_filter without validating first, which is how the empty Or can be tried at
        // all.
        EXPECT_EQ(matches_filter(each.filter, each.key, each.object, now), each.matches)
            << each.name;
    }
}

TEST(LensIncluded, BucketsAndRegions) {
    // A list of one ARN; the last case passes the bare text instead and selects nothing.
    const json b1 = {"arn:aws:s3:::b1"};
    // Buckets and Regions inside one Include have to hold together. b1 lies in us-east-1, so b1
    // with eu-west-1 selects nothing.
    const struct {
        const char* name;
        json configuration;
        std::set<std::string> selected;
    } cases[] = {
        {"everything", json::object(), {"b1", "b2", "e1"}},
        {"regions eu-west-1", {{"Include", {{"Regions", {"eu-west-1"}}}}}, {"e1"}},
        {"all but b1", {{"Exclude", {{"Buckets", b1}}}}, {"b2", "e1"}},
        {"b1 in us-east-1", {{"Include", {{"Buckets", b1}, {"Regions", {"us-east-1"}}}}}, {"b1"}},
        {"b1 in eu-west-1", {{"Include", {{"Buckets", b1}, {"Regions", {"eu-west-1"}}}}}, {}},
        {"a text selection", {{"Include", {{"Buckets", "arn:aws:s3:::b1"}}}}, {}},
    };
    // Two buckets share a region and one stands alone, so a choice by region differs from a choice
    // by name.
    const std::vector<std::pair<std::string, std::string>> buckets = {
        {"b1", "us-east-1"}, {"b2", "us-east-1"}, {"e1", "eu-west-1"}};
    for (const auto& each : cases) {
        // Collects the names the configuration lets in, so that one comparison shows both missing
        // and extra buckets.
        std::set<std::string> selected;
        for (const auto& [name, region] : buckets) {
            if (included(each.configuration, name, region)) selected.insert(name);
        }
        EXPECT_EQ(selected, each.selected) << each.name;
    }
}

// Grants exports to every destination but "refused".
class LensDestinationCheck final : public jobs::BatchAuthorizer {
  public:
    void require_version(std::string_view, std::string_view, std::string_view,
                         const std::optional<std::string>&) const override {}
    void require_lens_export(std::string_view, std::string_view bucket,
                             std::string_view) const override {
        // The fixture does create a bucket of this name, so the refusal comes from the permission
        // check and not from a missing bucket.
        if (bucket == "refused") {
            throw AwsError("AccessDenied", "Batch worker permission denied", 403);
        }
        // exchange() clears the hook before it is called, so later checks, even ones made from
        // inside the hook, do not run it again.
        if (during) std::exchange(during, nullptr)();
    }
    // Runs once, at the next check, while the export is under way.
    mutable std::function<void()> during;
    json invoke_lambda(std::string_view, std::string_view, const json&) const override {
        return json::object();
    }
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

class LensFixture : public ::testing::Test {
  protected:
    LensFixture() {
        // Bucket names say what they are for: "dest" takes exports, "refused" is denied by the
        // authorizer, "versioned" holds old versions, and "west" lies in another region.
        for (const auto& [name, region] :
             std::vector<std::pair<const char*, const char*>>{{"dest", "us-east-1"},
                                                              {"plain", "us-east-1"},
                                                              {"refused", "us-east-1"},
                                                              {"versioned", "us-east-1"},
                                                              {"west", "eu-west-1"}}) {
            // S3 gives us-east-1 no location constraint, so that region is passed as an absent
            // value.
            s3->bucket_settings().create_bucket_with_acl(name, region,
                                                         std::string(region) == "us-east-1"
                                                             ? std::nullopt
                                                             : std::optional<std::string>(region));
        }
        // With versioning on in "dest", a rewrite adds a version, which is how writes() can tell
        // one export from two.
        for (const char* name : {"dest", "versioned"}) {
            s3->bucket_settings().put_setting(
                name, "versioning",
                "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
        }
        control = open();
    }

    // Builds a service over the fixture's store, directory and clock. Called again after a stop it
    // acts as a restart on the same data. The object store and the authorizer go in before
    // start().
    std::shared_ptr<S3Control> open() {
        auto log = test_change_log(directory.path());
        auto opened = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        opened->jobs().install_store(std::make_shared<s3::batch::S3BatchObjects>(s3, nullptr));
        opened->jobs().set_authorizer(check);
        opened->start(store, log);
        return opened;
    }

    // Lets a refusal through as an exception, which fails a test that expected success.
    json call(const std::string& operation, json input = json::object(),
              const std::string& region = "us-east-1") {
        return call_operation(*control, test_account, operation, std::move(input), region);
    }

    // Turns the refusal into one line with status, code and message; success gives the reply's
    // JSON, "{}" where it is empty.
    std::string outcome(const std::string& operation, json input = json::object(),
                        const std::string& region = "us-east-1") {
        return outcome_line([&] { return call(operation, std::move(input), region).dump(); },
                            {.form = "{status} {code} {message}"});
    }

    // The smallest configuration that passes; `extra` replaces top-level members whole.
    static json configuration(const std::string& id, json extra = json::object()) {
        json out = {
            {"Id", id}, {"IsEnabled", true}, {"AccountLevel", {{"BucketLevel", json::object()}}}};
        if (extra.is_object()) out.update(extra);
        return out;
    }

    void put(const std::string& id, json extra = json::object(), json tags = nullptr) {
        json input = {{"ConfigId", id}, {"StorageLensConfiguration", configuration(id, extra)}};
        // Null means that no Tags member is sent. Sending "Tags": null is a different request, and
        // a refused one.
        if (!tags.is_null()) input["Tags"] = tags;
        call("PutStorageLensConfiguration", input);
    }

    void put_exporting(const std::string& id, const std::string& bucket, json prefix = nullptr) {
        // `bucket` need not exist: the ARN's form is checked when the configuration is put, and a
        // missing bucket shows at the export.
        json destination = export_to("arn:aws:s3:::" + bucket);
        if (!prefix.is_null()) destination["S3BucketDestination"]["Prefix"] = prefix;
        put(id, {{"DataExport", destination}});
    }

    void group(const std::string& name, json filter, const std::string& region = "us-east-1") {
        call("CreateStorageLensGroup", {{"StorageLensGroup", {{"Name", name}, {"Filter", filter}}}},
             region);
    }

    void object(const std::string& bucket, const std::string& key, std::size_t size) {
        // The content is just `size` letters, as the measurements depend on sizes and names.
        s3->objects().put_object(bucket, key, std::string(size, 'x'), {}, {});
    }

    // Stores `count` configurations of another region in one change.
    void fill(std::size_t count, const std::string& region) {
        // Writes past the operations, so neither their checks nor the quota apply, and hundreds of
        // records cost one change.
        control->transact([&](S3Control::Transaction& change, const Book&) {
            for (std::size_t k = 0; k < count; ++k) {
                change.put(Member::storage, configuration_key(region, "f" + std::to_string(k)),
                           models::s3control::record(json{{"config", configuration("f")}}));
            }
            return json::object();
        });
    }

    json stored(const std::string& key) const {
        // Copies the record out, since the snapshot is gone after this statement; an absent key
        // gives null.
        const json* record = control->snapshot()->find(Member::storage, key);
        return record ? *record : json();
    }

    // The versions written at `key` of `bucket`.
    std::size_t writes(const std::string& bucket, const std::string& key) const {
        // A key that was never written has no list, which counts as 0.
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? list->size() : 0;
    }

    std::string body(const std::string& bucket, const std::string& key) const {
        return s3->objects().fetch_version(bucket, key, std::nullopt).body;
    }

    Measurement measure(const std::string& id) const {
        // Uses the us-east-1 configuration and the fixture's clock, so object ages follow the
        // test's own time.
        return storage_lens_measurements(*control->snapshot(), s3->buckets(), id, "us-east-1",
                                         clock->now());
    }

    // The members are built in this order and the constructor's open() uses them all. `s3` takes
    // `clock`, so the clock has to come first.
    test_support::TempDirectory directory;
    // Belongs to the fixture and not to the service, so the records outlive a stop and a new
    // open().
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    // Starts at 10:00 UTC, 14 hours before the next day begins.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(lens_time("2026-03-05T10:00:00Z"));
    std::shared_ptr<s3::S3> s3 = s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                                    std::make_shared<s3::testing::MemoryCatalog>(),
                                                    std::make_shared<ids::RandomIds>(), clock);
    std::shared_ptr<LensDestinationCheck> check = std::make_shared<LensDestinationCheck>();
    std::shared_ptr<S3Control> control;
};

TEST_F(LensFixture, ConfigurationRequestsRefusedStoreNothing) {
    // One byte over the longest id; `id64` is the longest that passes.
    const auto id65 = std::string(65, 'c');
    const auto id64 = std::string(64, 'c');
    const json plain = configuration("c1");
    // The ConfigId and the Id in the body have to agree: "c2" around a body of "c1" is refused.
    // The text "true" is no boolean. The non-ASCII id is a letter of two bytes in UTF-8.
    const struct {
        const char* name;
        json input;
        std::string outcome;
    } cases[] = {
        {"no id", {{"StorageLensConfiguration", plain}}, "400 InvalidRequest Missing ConfigId"},
        {"a dot",
         {{"ConfigId", "c.1"}, {"StorageLensConfiguration", configuration("c.1")}},
         "400 InvalidRequest Invalid configuration ID"},
        {"a space",
         {{"ConfigId", "c 1"}, {"StorageLensConfiguration", configuration("c 1")}},
         "400 InvalidRequest Invalid configuration ID"},
        {"non-ASCII",
         {{"ConfigId", "c\xc3\xa9"}, {"StorageLensConfiguration", configuration("c\xc3\xa9")}},
         "400 InvalidRequest Invalid configuration ID"},
        {"65 bytes",
         {{"ConfigId", id65}, {"StorageLensConfiguration", configuration(id65)}},
         "400 InvalidRequest Invalid configuration ID"},
        {"another id",
         {{"ConfigId", "c2"}, {"StorageLensConfiguration", plain}},
         "400 InvalidRequest Invalid Storage Lens configuration"},
        {"no bucket level",
         {{"ConfigId", "c1"},
          {"StorageLensConfiguration",
           {{"Id", "c1"}, {"IsEnabled", true}, {"AccountLevel", json::object()}}}},
         "400 InvalidRequest Invalid Storage Lens configuration"},
        {"text IsEnabled",
         {{"ConfigId", "c1"},
          {"StorageLensConfiguration", configuration("c1", {{"IsEnabled", "true"}})}},
         "400 InvalidRequest Invalid Storage Lens configuration"},
        {"include and exclude",
         {{"ConfigId", "c1"},
          {"StorageLensConfiguration", configuration("c1", {{"Include", {{"Regions", {"x"}}}},
                                                            {"Exclude", {{"Regions", {"y"}}}}})}},
         "400 InvalidRequest Include and Exclude are exclusive"},
        {"activity metrics",
         {{"ConfigId", "c1"},
          {"StorageLensConfiguration",
           configuration("c1", {{"AccountLevel",
                                 {{"BucketLevel", json::object()},
                                  {"ActivityMetrics", {{"IsEnabled", true}}}}}})}},
         "501 NotImplemented Requested Storage Lens analytics variant is unavailable"},
        {"null tags",
         {{"ConfigId", "c1"}, {"StorageLensConfiguration", plain}, {"Tags", nullptr}},
         "400 InvalidRequest Tags must be a list"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome("PutStorageLensConfiguration", each.input), each.outcome) << each.name;
    }
    // Checked after the whole table: not one of the refused requests left a record behind.
    EXPECT_EQ((*control->snapshot())[Member::storage].size(), 0u);
    // The positive side of the length limit: 64 bytes are accepted.
    EXPECT_EQ(outcome("PutStorageLensConfiguration",
                      {{"ConfigId", id64}, {"StorageLensConfiguration", configuration(id64)}}),
              "{}");
}

TEST_F(LensFixture, ConfigurationsKeepTheirTagsUntilPutAgain) {
    // Empty braces give a null `extra`, which leaves the plain configuration as it is.
    put("c1", {}, {{{"Key", "k"}, {"Value", "v"}}});
    const auto arn = "arn:aws:s3:us-east-1:000000000000:storage-lens/c1";
    const auto got = call("GetStorageLensConfiguration", {{"ConfigId", "c1"}});
    // The request carried no ARN; the service adds it, both to the configuration it answers and to
    // the stored record.
    EXPECT_EQ(got["StorageLensConfiguration"]["StorageLensArn"], arn);
    EXPECT_EQ(stored("us-east-1/configuration/c1")["Arn"], arn);
    EXPECT_EQ(call("GetStorageLensConfigurationTagging", {{"ConfigId", "c1"}})["Tags"],
              json::parse(R"([{"Key":"k","Value":"v"}])"));
    // Tagging replaces the list: k is gone and a alone is left.
    call("PutStorageLensConfigurationTagging",
         {{"ConfigId", "c1"}, {"Tags", {{{"Key", "a"}, {"Value", "b"}}}}});
    EXPECT_EQ(call("GetStorageLensConfigurationTagging", {{"ConfigId", "c1"}})["Tags"],
              json::parse(R"([{"Key":"a","Value":"b"}])"));
    // Here Tags is required, whereas a configuration may be put without it.
    EXPECT_EQ(outcome("PutStorageLensConfigurationTagging", {{"ConfigId", "c1"}}),
              "400 InvalidRequest Tags must be a list");
    // Putting the configuration again without tags drops the ones set before.
    put("c1");
    EXPECT_EQ(call("GetStorageLensConfigurationTagging", {{"ConfigId", "c1"}})["Tags"],
              json::array());
    call("PutStorageLensConfigurationTagging",
         {{"ConfigId", "c1"}, {"Tags", {{{"Key", "a"}, {"Value", "b"}}}}});
    call("DeleteStorageLensConfigurationTagging", {{"ConfigId", "c1"}});
    // Reads the record itself: the tags are stored as an empty list, not removed.
    EXPECT_EQ(stored("us-east-1/configuration/c1")["Tags"], json::array());
    // Another region holds no c1.
    for (const char* operation :
         {"GetStorageLensConfiguration", "DeleteStorageLensConfiguration",
          "GetStorageLensConfigurationTagging", "DeleteStorageLensConfigurationTagging"}) {
        EXPECT_EQ(outcome(operation, {{"ConfigId", "c1"}}, "eu-west-1"),
                  "404 NoSuchConfiguration Storage Lens record does not exist")
            << operation;
    }
    // The refused delete from the other region must not have touched this record, or this call
    // would fail.
    call("DeleteStorageLensConfiguration", {{"ConfigId", "c1"}});
    EXPECT_EQ(outcome("GetStorageLensConfiguration", {{"ConfigId", "c1"}}),
              "404 NoSuchConfiguration Storage Lens record does not exist");
}

TEST_F(LensFixture, GroupsCreateUpdateAndRefusals) {
    const json filter = {{"MatchAnySuffix", {".log"}}};
    // The one group that exists during the cases below.
    call("CreateStorageLensGroup", {{"StorageLensGroup", {{"Name", "logs"}, {"Filter", filter}}},
                                    {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}});
    const json wider = {{"MatchAnySuffix", {".log", ".txt"}}};
    // The order shows in "update another": no group is called "other", yet the answer is the name
    // mismatch and not a 404, so the names are compared before the lookup.
    const OperationCase cases[] = {
        {"create again",
         "CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Name", "logs"}, {"Filter", filter}}}},
         "409 Conflict Group already exists"},
        {"update another",
         "UpdateStorageLensGroup",
         {{"Name", "other"}, {"StorageLensGroup", {{"Name", "logs"}, {"Filter", wider}}}},
         "400 InvalidRequest Group name mismatch"},
        {"update missing",
         "UpdateStorageLensGroup",
         {{"Name", "none"}, {"StorageLensGroup", {{"Name", "none"}, {"Filter", wider}}}},
         "404 NoSuchConfiguration Storage Lens record does not exist"},
        {"bad name",
         "CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Name", "a/b"}, {"Filter", filter}}}},
         "400 InvalidRequest Invalid group name"},
        {"no name",
         "CreateStorageLensGroup",
         {{"StorageLensGroup", {{"Filter", filter}}}},
         "400 InvalidRequest Missing Name"},
        {"two criteria",
         "CreateStorageLensGroup",
         {{"StorageLensGroup",
           {{"Name", "two"}, {"Filter", {{"MatchAnyPrefix", {"a"}}, {"MatchAnySuffix", {"b"}}}}}}},
         "400 InvalidRequest Use And or Or for multiple filters"},
        {"get missing",
         "GetStorageLensGroup",
         {{"Name", "none"}},
         "404 NoSuchConfiguration Storage Lens record does not exist"},
        {"delete missing",
         "DeleteStorageLensGroup",
         {{"Name", "none"}},
         "404 NoSuchConfiguration Storage Lens record does not exist"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome(each.operation, each.input), each.outcome) << each.name;
    }
    // Still just "logs": the refused creations, "two" among them, stored nothing.
    EXPECT_EQ((*control->snapshot())[Member::storage].size(), 1u);
    // An update changes the filter but not the tags. The Tags sent here are ignored, and the
    // record still has k = v afterwards.
    call("UpdateStorageLensGroup", {{"Name", "logs"},
                                    {"StorageLensGroup", {{"Name", "logs"}, {"Filter", wider}}},
                                    {"Tags", {{{"Key", "new"}, {"Value", "1"}}}}});
    const auto got = call("GetStorageLensGroup", {{"Name", "logs"}})["StorageLensGroup"];
    EXPECT_EQ(got["Filter"], wider);
    EXPECT_EQ(got["StorageLensGroupArn"],
              "arn:aws:s3:us-east-1:000000000000:storage-lens-group/logs");
    EXPECT_EQ(stored("us-east-1/group/logs")["Tags"], json::parse(R"([{"Key":"k","Value":"v"}])"));
    call("DeleteStorageLensGroup", {{"Name", "logs"}});
    EXPECT_TRUE(stored("us-east-1/group/logs").is_null());
}

TEST_F(LensFixture, TheThousandthRecordIsTheLast) {
    // 998 records here plus a configuration and a group make 1000. Both kinds and all regions
    // count towards one limit.
    fill(998, "eu-west-1");
    put("c1");
    group("g1", {{"MatchAnyPrefix", {"a"}}});
    EXPECT_EQ((*control->snapshot())[Member::storage].size(), 1000u);
    // The new id would be record 1001. Both kinds are refused, each with its own message.
    EXPECT_EQ(outcome("PutStorageLensConfiguration",
                      {{"ConfigId", "c2"}, {"StorageLensConfiguration", configuration("c2")}}),
              "429 TooManyConfigurations Storage Lens quota exceeded");
    EXPECT_EQ(
        outcome("CreateStorageLensGroup",
                {{"StorageLensGroup", {{"Name", "g2"}, {"Filter", {{"MatchAnyPrefix", {"a"}}}}}}}),
        "429 TooManyConfigurations Group quota exceeded");
    // Putting an existing id again adds no record, so it works at the limit.
    EXPECT_EQ(outcome("PutStorageLensConfiguration",
                      {{"ConfigId", "c1"}, {"StorageLensConfiguration", configuration("c1")}}),
              "{}");
    EXPECT_EQ(
        outcome("UpdateStorageLensGroup",
                {{"Name", "g1"},
                 {"StorageLensGroup", {{"Name", "g1"}, {"Filter", {{"MatchAnyPrefix", {"b"}}}}}}}),
        "{}");
    // Deleting a group frees a place that a configuration can take, since the limit is shared.
    call("DeleteStorageLensGroup", {{"Name", "g1"}});
    EXPECT_EQ(outcome("PutStorageLensConfiguration",
                      {{"ConfigId", "c2"}, {"StorageLensConfiguration", configuration("c2")}}),
              "{}");
}

TEST_F(LensFixture, ListsPageByDecimalOffsets) {
    control->transact([&](S3Control::Transaction& change, const Book&) {
        for (int k = 0; k < 250; ++k) {
            // Padded to three digits, so that the order of the keys is the order of the numbers:
            // c002 comes before c010.
            const auto id = fmt::format("c{:03}", k);
            // Stored without an Arn, which is why the first entry of the page below shows a null
            // StorageLensArn.
            change.put(Member::storage, configuration_key("us-east-1", id),
                       models::s3control::record(
                           json{{"Region", "us-east-1"}, {"config", configuration(id)}}));
        }
        return json::object();
    });
    // A deleted configuration, a group and another region's records are put in on purpose: the
    // list must hold the 250 and none of these.
    put("other", {}, nullptr);
    call("DeleteStorageLensConfiguration", {{"ConfigId", "other"}});
    group("g", {{"MatchAnyPrefix", {"a"}}});
    fill(3, "eu-west-1");
    std::vector<std::size_t> pages;
    json token;
    do {
        json input = json::object();
        if (!token.is_null()) input["NextToken"] = token;
        const auto page = call("ListStorageLensConfigurations", input);
        pages.push_back(page["StorageLensConfigurationList"].size());
        // The last page has no NextToken member at all; turning that into null ends the loop.
        token = page.contains("NextToken") ? page["NextToken"] : json();
        if (pages.size() == 1) {
            // The token is the offset of the next entry as decimal text: 100 entries were given,
            // so the next is number 100.
            EXPECT_EQ(page["NextToken"], "100");
            EXPECT_EQ(page["StorageLensConfigurationList"][0],
                      json::parse(R"({"Id":"c000","StorageLensArn":null,"HomeRegion":"us-east-1",)"
                                  R"("IsEnabled":true})"));
        }
    } while (!token.is_null());
    // With no MaxResults a page holds 100, so 250 configurations take three pages.
    EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
    // Sums a page up in one line: how many entries, the first id, and the next token if there is
    // one.
    const auto list = [&](json token, json max) {
        json input = json::object();
        if (!token.is_null()) input["NextToken"] = token;
        if (!max.is_null()) input["MaxResults"] = max;
        return outcome_line(
            [&] {
                const auto page = call("ListStorageLensConfigurations", input);
                const auto& items = page["StorageLensConfigurationList"];
                std::string out = std::to_string(items.size());
                if (!items.empty()) out += " from " + items[0]["Id"].get<std::string>();
                if (page.contains("NextToken"))
                    out += " next " + page["NextToken"].get<std::string>();
                return out;
            },
            {.form = "{message}", .code = "InvalidRequest", .status = 400});
    };
    // "+5" reads as 5, and with two entries the next token is 7. A maximum of 0 is raised to 1.
    // Offset 250 is the end and gives an empty page, while 251 lies past it and is refused.
    // 18446744073709551616 is 2^64, one more than 64 bits hold. A token that is a number and not
    // text is ignored, so 7 starts at c000.
    const struct {
        json token;
        json max;
        std::string outcome;
    } cases[] = {
        {"+5", 2, "2 from c005 next 7"},
        {"5", 2, "2 from c005 next 7"},
        {nullptr, 0, "1 from c000 next 1"},
        {"249", 5000, "1 from c249"},
        {"250", nullptr, "0"},
        {"251", nullptr, "Invalid token"},
        {"-1", nullptr, "Invalid token"},
        {"abc", nullptr, "Invalid token"},
        {"", nullptr, "Invalid token"},
        {"+", nullptr, "Invalid token"},
        {"18446744073709551616", nullptr, "Invalid token"},
        {7, 1, "1 from c000 next 1"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(list(each.token, each.max), each.outcome)
            << each.token.dump() << " " << each.max.dump();
    }
    // The single group is listed without any of the 250 configurations beside it.
    EXPECT_EQ(call("ListStorageLensGroups", json::object()),
              json::parse(R"({"StorageLensGroupList":[{"Name":"g","StorageLensGroupArn":)"
                          R"("arn:aws:s3:us-east-1:000000000000:storage-lens-group/g"}]})"));
    EXPECT_EQ(call("ListStorageLensGroups", json::object(), "ap-south-1"),
              json::parse(R"({"StorageLensGroupList":[]})"));
}

TEST_F(LensFixture, MeasuresCurrentNoncurrentAndDeleteMarkers) {
    // Three objects of 60 bytes in all, two of them logs with 10 + 30 = 40 bytes.
    for (const auto& [key, size] : std::vector<std::pair<const char*, std::size_t>>{
             {"a.log", 10}, {"b.txt", 20}, {"c.log", 30}}) {
        object("plain", key, size);
    }
    // Three versions of one key: 5 is current, 7 and 9 are noncurrent.
    for (std::size_t size : {7, 9, 5}) object("versioned", "k", size);
    object("versioned", "gone", 4);
    // Deleting without a version id adds a delete marker and leaves the 4 bytes as a noncurrent
    // version.
    s3->objects().delete_object("versioned", "gone", std::nullopt);
    object("west", "w", 1);
    put("c1");
    group("logs", {{"MatchAnySuffix", {".log"}}});
    // Matches no object, and a group without a match is left out of the result.
    group("none", {{"MatchAnyPrefix", {"zzz"}}});
    // A group of another region: it does not take part, although the bucket "west" itself is
    // measured.
    group("west-logs", {{"MatchAnySuffix", {".log"}}}, "eu-west-1");
    const auto measured = measure("c1");
    std::vector<std::string> lines;
    for (const auto& b : measured.buckets) {
        lines.push_back(fmt::format("{} {} {} {} {} {} {}", b.bucket, b.region, b.current_objects,
                                    b.current_bytes, b.noncurrent_objects, b.noncurrent_bytes,
                                    b.delete_markers));
    }
    // For "versioned" the noncurrent part is 7 + 9 + 4 = 20 bytes in 3 versions, with 1 delete
    // marker. Empty buckets still get a row of zeros.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "dest us-east-1 0 0 0 0 0", "plain us-east-1 3 60 0 0 0",
                         "refused us-east-1 0 0 0 0 0", "versioned us-east-1 1 5 3 20 1",
                         "west eu-west-1 1 1 0 0 0"}));
    ASSERT_EQ(measured.groups.size(), 1u);
    EXPECT_EQ(fmt::format("{} {} {}", measured.groups[0].name, measured.groups[0].objects,
                          measured.groups[0].bytes),
              "logs 2 40");
    // A selection of groups by ARN, and of buckets.
    put("c2",
        {{"Include", {{"Buckets", {"arn:aws:s3:::versioned"}}}},
         {"AccountLevel",
          {{"BucketLevel", json::object()},
           {"StorageLensGroupLevel",
            {{"SelectionCriteria",
              {{"Exclude", {"arn:aws:s3:us-east-1:000000000000:storage-lens-group/logs"}}}}}}}}});
    // Matches every object here by size. Since c2 includes just "versioned" and excludes the group
    // "logs", this group counts one object of 5 bytes: current versions alone, not the older 7 and
    // 9.
    group("all", {{"MatchObjectSize", {{"BytesLessThan", 100}}}});
    const auto selected = measure("c2");
    ASSERT_EQ(selected.buckets.size(), 1u);
    EXPECT_EQ(selected.buckets[0].bucket, "versioned");
    ASSERT_EQ(selected.groups.size(), 1u);
    EXPECT_EQ(fmt::format("{} {} {}", selected.groups[0].name, selected.groups[0].objects,
                          selected.groups[0].bytes),
              "all 1 5");
    // A configuration that was never put cannot be measured.
    EXPECT_EQ(verdict([&] { measure("c3"); }), "404 Storage Lens record does not exist");
}

TEST(LensExportKeys, PrefixesAndBodies) {
    // Slashes at both ends are trimmed. A prefix of slashes alone, or one that is a number, counts
    // as none, and the key then starts with "StorageLens/".
    const struct {
        json prefix;
        std::string key;
    } cases[] = {
        {nullptr, "StorageLens/c1/2026-03-05/metrics.csv"},
        {"a/b", "a/b/StorageLens/c1/2026-03-05/metrics.csv"},
        {"/reports/", "reports/StorageLens/c1/2026-03-05/metrics.csv"},
        {"///", "StorageLens/c1/2026-03-05/metrics.csv"},
        {7, "StorageLens/c1/2026-03-05/metrics.csv"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(metrics_key(each.prefix, "c1", "2026-03-05"), each.key) << each.prefix.dump();
    }
    // The last millisecond of a day still belongs to it.
    EXPECT_EQ(export_date(lens_time("2026-03-05T23:59:59.999+00:00")), "2026-03-05");
    // 00:30 at +02:00 is 22:30 UTC on the day before, and the UTC date is the one that counts.
    EXPECT_EQ(export_date(lens_time("2026-03-06T00:30:00+02:00")), "2026-03-05");
    Measurement measured;
    // The numbers differ from one another, so two swapped columns would show in the text below.
    measured.buckets.push_back({"b", "us-east-1", 1, 2, 3, 4, 5});
    measured.groups.push_back({"g", 6, 7});
    EXPECT_EQ(metrics_csv(measured),
              "Bucket,Region,CurrentVersionObjectCount,CurrentVersionStorageBytes,"
              "NonCurrentVersionObjectCount,NonCurrentVersionStorageBytes,DeleteMarkerObjectCount\n"
              "b,us-east-1,1,2,3,4,5\n");
    EXPECT_EQ(groups_csv(measured),
              "Group,CurrentVersionObjectCount,CurrentVersionStorageBytes\ng,6,7\n");
}

TEST_F(LensFixture, ExportsOncePerDayAndMarksWithoutRewriting) {
    object("plain", "a.log", 10);
    object("plain", "b.txt", 20);
    put_exporting("c1", "dest", "reports");
    // Has a destination but is switched off, while "local" is on but has no destination; neither
    // is exported, so the pass counts 1.
    put("quiet", {{"IsEnabled", false}, {"DataExport", export_to("arn:aws:s3:::dest")}});
    put("local");
    const std::string metrics = "reports/StorageLens/c1/2026-03-05/metrics.csv";
    const std::string groups = "reports/StorageLens/c1/2026-03-05/groups.csv";
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    EXPECT_EQ(writes("dest", metrics), 1u);
    // No group exists yet, so there is no groups file, not even one with just a header.
    EXPECT_EQ(writes("dest", groups), 0u);
    // Looks for the whole row between line ends: 2 current objects with 10 + 20 = 30 bytes.
    EXPECT_NE(body("dest", metrics).find("\nplain,us-east-1,2,30,0,0,0\n"), std::string::npos);
    const auto written = s3->objects().metadata("dest", metrics, std::nullopt);
    EXPECT_EQ(written->headers.at("content-type"), "text/csv");
    // The receipt is the id and the date, which is what the next pass compares.
    EXPECT_EQ(written->headers.at(std::string(receipt_header)), "c1:2026-03-05");
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-05");
    // A second pass of the day skips it.
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 0u);
    // An unmarked receipt (a pass cut before its mark) is marked without a write.
    control->transact([&](S3Control::Transaction& change, const Book&) {
        json record = stored("us-east-1/configuration/c1");
        // Puts the record into the state a pass leaves when it stops after writing and before
        // marking.
        record.erase("last_export");
        change.put(Member::storage, "us-east-1/configuration/c1",
                   models::s3control::record(std::move(record)));
        return json::object();
    });
    // Counts as exported although nothing is written: the receipt matches, and the mark is made
    // good.
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    EXPECT_EQ(writes("dest", metrics), 1u);
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-05");
    // A put during the day, now with a group that matches: groups.csv is written, metrics.csv
    // keeps its first content.
    group("logs", {{"MatchAnySuffix", {".log"}}});
    put_exporting("c1", "dest", "reports");
    // Putting the configuration clears the mark, even with the same content, so it is due again on
    // the same day.
    EXPECT_TRUE(stored("us-east-1/configuration/c1")["last_export"].is_null());
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    // The receipt of the metrics file still matches, so a second put in one day does not replace
    // it.
    EXPECT_EQ(writes("dest", metrics), 1u);
    EXPECT_EQ(writes("dest", groups), 1u);
    // Of the two objects in "plain" just a.log, with 10 bytes, is in the group.
    EXPECT_EQ(body("dest", groups),
              "Group,CurrentVersionObjectCount,CurrentVersionStorageBytes\nlogs,1,10\n");
    // The groups file has a receipt of its own, so it could be written now while the metrics file
    // was skipped.
    EXPECT_EQ(s3->objects()
                  .metadata("dest", groups, std::nullopt)
                  ->headers.at(std::string(receipt_header)),
              "c1:2026-03-05:groups");
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-05");
    // The next UTC day writes new keys and leaves the old ones.
    clock->advance(std::chrono::hours(14));
    // 10:00 plus 14 hours is midnight, the first instant of 2026-03-06. The mark of the day before
    // no longer holds, and the configuration is due.
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    EXPECT_EQ(writes("dest", "reports/StorageLens/c1/2026-03-06/metrics.csv"), 1u);
    EXPECT_EQ(writes("dest", "reports/StorageLens/c1/2026-03-06/groups.csv"), 1u);
    EXPECT_EQ(writes("dest", metrics), 1u);
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-06");
}

TEST_F(LensFixture, ARefusedDestinationLeavesItsConfigurationDueAlone) {
    // Three configurations in key order: the first is denied by the authorizer, the second works,
    // and the third names a bucket that does not exist.
    put_exporting("c1", "refused");
    put_exporting("c2", "dest");
    put_exporting("c3", "missing-bucket");
    // Both c1 and c3 fail, and the error thrown is that of c1, the first.
    EXPECT_EQ(verdict([&] { publish_lens(control->components(), control->jobs()); }),
              "403 Batch worker permission denied");
    EXPECT_TRUE(stored("us-east-1/configuration/c1")["last_export"].is_null());
    EXPECT_TRUE(stored("us-east-1/configuration/c3")["last_export"].is_null());
    // c2 stands between the two failures and is exported and marked all the same.
    EXPECT_EQ(stored("us-east-1/configuration/c2")["last_export"], "2026-03-05");
    EXPECT_EQ(writes("dest", "StorageLens/c2/2026-03-05/metrics.csv"), 1u);
    // The permission check comes before the write, so the denied bucket stays empty.
    EXPECT_TRUE(s3->bucket("refused")->objects.empty());
    // Still due at the next pass, and still refused; c2 is not written again.
    EXPECT_EQ(verdict([&] { publish_lens(control->components(), control->jobs()); }),
              "403 Batch worker permission denied");
    EXPECT_EQ(writes("dest", "StorageLens/c2/2026-03-05/metrics.csv"), 1u);
    // With c1 gone, the failure of c3 is the first and reaches the caller, which shows that it was
    // still being tried.
    call("DeleteStorageLensConfiguration", {{"ConfigId", "c1"}});
    EXPECT_EQ(verdict([&] { publish_lens(control->components(), control->jobs()); }),
              "404 The specified bucket does not exist");
}

TEST_F(LensFixture, APutDuringTheExportWinsOverTheMark) {
    put_exporting("c1", "dest");
    // Changes the prefix from within the permission check, when the pass has already chosen its
    // key but has not yet marked the day.
    check->during = [&] { put_exporting("c1", "dest", "later"); };
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    // The pass finishes what it began: the file goes to the key without the new prefix.
    EXPECT_EQ(writes("dest", "StorageLens/c1/2026-03-05/metrics.csv"), 1u);
    // The stored configuration now differs from the exported one, so the day is not marked.
    EXPECT_TRUE(stored("us-east-1/configuration/c1")["last_export"].is_null());
    // The configuration as put then is exported by the next pass, under its own prefix.
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    EXPECT_EQ(writes("dest", "later/StorageLens/c1/2026-03-05/metrics.csv"), 1u);
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-05");
}

TEST_F(LensFixture, RecordsAndMarksOutliveARestart) {
    put_exporting("c1", "dest");
    group("logs", {{"MatchAnySuffix", {".log"}}});
    // Tags are set before the export, so the mark has to be added to the record without losing
    // them.
    call("PutStorageLensConfigurationTagging",
         {{"ConfigId", "c1"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}});
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 1u);
    // Stops the first service before a second one opens the same store and directory.
    control->stop();
    control = open();
    EXPECT_EQ(stored("us-east-1/configuration/c1")["last_export"], "2026-03-05");
    EXPECT_EQ(stored("us-east-1/configuration/c1")["Tags"],
              json::parse(R"([{"Key":"k","Value":"v"}])"));
    EXPECT_FALSE(stored("us-east-1/group/logs").is_null());
    // 0 proves that the mark itself was read back. Had it been lost, the receipt would have
    // prevented the write, but the pass would have counted 1.
    EXPECT_EQ(publish_lens(control->components(), control->jobs()), 0u);
}

}  // namespace
}  // namespace quoravin::services::s3control::lens
