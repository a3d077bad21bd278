/*
 * Checks what stands behind creating and finding functions, from the inside out: request
 * validation, the catalogue of records, the package store, then the `Lambda` service that joins
 * them. The first three are called directly, without a service. The `LambdaService` fixture builds
 * one over a temporary directory and looks at both the answers and the files left on disk. Most
 * refusals are compared as whole lines of code, status and message, so a changed word in a message
 * fails a test.
 */
#include "services/lambda/lambda.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "clients/code_store.hpp"
#include "models/base64.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/functions.hpp"
#include "test_support/lambda_functions.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::lambda {
namespace {

namespace fs = std::filesystem;
using models::lambda::FunctionRecord;
using models::lambda::NewFunction;

// Differs from an upload of no bytes at all, yet `RefusedRequestsStoreNothing` expects the same
// unzip refusal for both.
const std::string kEmptyZip = *models::base64::decode("UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==");

// Gives `no error` when nothing is thrown, which lets accepted and refused inputs share one table
// and one comparison.
std::string error_message(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "no error"});
}

TEST(LambdaValidation, ChecksInOrder) {
    // Listed as c, then a, while the refusal below names `[rt-a, rt-c]`: the message sorts the
    // runtimes, so its text does not depend on the order of configuration.
    const validation::Runtimes runtimes{{"rt-c", "c"}, {"rt-a", "a"}};
    // The part of the message after the refused value; the cases put the value in front of it.
    const std::string role_pattern =
        "' at 'role' failed to satisfy constraint: Member must satisfy regular expression "
        "pattern: arn:(aws[a-zA-Z-]*)?:iam::\\d{12}:role/?[a-zA-Z_0-9+=,.@\\-_/]+";
    // The role cases pin what is let through: a short account number, an empty role name and a
    // colon in the name pass, while `user/` and a missing account field do not. With timeout 0 and
    // memory 64 both out of range, the timeout is the one reported. An absent limit is not
    // checked. Alias names may start with a digit but not consist of digits, which would read as a
    // version number, and they end at 128 characters.
    const struct {
        std::function<void()> check;
        std::string expected;
    } cases[] = {
        {[] { validation::check_role("arn:aws:iam::123:role/x"); }, "no error"},
        {[] { validation::check_role("arn:aws:iam::123456789012:role/"); }, "no error"},
        {[] { validation::check_role("arn:aws:iam::1:role/a:b"); }, "no error"},
        {[] { validation::check_role("arn:aws:iam::123456789012:user/x"); },
         "ValidationException 400 1 validation error detected: Value "
         "'arn:aws:iam::123456789012:user/x" + role_pattern},
        {[] { validation::check_role("arn:aws:iam:role/x"); },
         "ValidationException 400 1 validation error detected: Value 'arn:aws:iam:role/x" +
             role_pattern},
        {[] { validation::check_limits(1, 128); }, "no error"},
        {[] { validation::check_limits(900, 10240); }, "no error"},
        {[] { validation::check_limits(0, 64); },
         "ValidationException 400 1 validation error detected: Value '0' at 'timeout' failed to "
         "satisfy constraint: Member must have value between 1 and 900"},
        {[] { validation::check_limits(901, std::nullopt); },
         "ValidationException 400 1 validation error detected: Value '901' at 'timeout' failed "
         "to satisfy constraint: Member must have value between 1 and 900"},
        {[] { validation::check_limits(std::nullopt, 10241); },
         "ValidationException 400 1 validation error detected: Value '10241' at 'memorySize' "
         "failed to satisfy constraint: Member must have value between 128 and 10240"},
        {[&] { validation::check_runtime("rt-b", runtimes); },
         "InvalidParameterValueException 400 The runtime parameter of rt-b is not supported by "
         "this installation. Configured runtimes: [rt-a, rt-c]"},
        {[&] { validation::check_runtime("Rt-a", {}); },
         "InvalidParameterValueException 400 The runtime parameter of Rt-a is not supported by "
         "this installation. Configured runtimes: []"},
        {[] { validation::check_alias_name("1a"); }, "no error"},
        {[] { validation::check_alias_name(std::string(128, 'a')); }, "no error"},
        {[] { validation::check_alias_name(std::string(129, 'a')); },
         "ValidationException 400 1 validation error detected: Value '" + std::string(129, 'a') +
             "' at 'name' failed to satisfy constraint: Member must satisfy regular expression "
             "pattern: (?!^[0-9]+$)([a-zA-Z0-9-_]+)"},
        {[] { validation::check_alias_name("123"); },
         "ValidationException 400 1 validation error detected: Value '123' at 'name' failed to "
         "satisfy constraint: Member must satisfy regular expression pattern: "
         "(?!^[0-9]+$)([a-zA-Z0-9-_]+)"},
        {[] { validation::check_environment({{"A_1", "x"}, {"b2", ""}}); }, "no error"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_message(c.check), c.expected);

    // One message serves bad names and bad values alike, and it does not say which variable was at
    // fault.
    const std::string env_error =
        "ValidationException 400 1 validation error detected: Value at 'environment.variables' "
        "failed to satisfy constraint: Map keys must satisfy constraint: [Member must satisfy "
        "regular expression pattern: [a-zA-Z]([a-zA-Z0-9_])+]";
    // In turn: an equals sign in the name, a name of one letter, a name starting with a digit, and
    // a value containing a zero byte. The last needs the explicit length 3, since a string built
    // from the bare literal would end after `a`.
    for (const auto& variables : std::vector<std::map<std::string, std::string>>{
             {{"A=B", "x"}}, {{"A", "x"}}, {{"1A", "x"}}, {{"AB", std::string("a\0b", 3)}}}) {
        EXPECT_EQ(error_message([&] { validation::check_environment(variables); }), env_error);
    }
}

TEST(LambdaValidation, TagChecks) {
    using Tags = std::map<std::string, std::string>;
    const std::string key_error =
        "ValidationException 400 1 validation error detected: Value at 'tags' failed to satisfy "
        "constraint: Map keys must satisfy constraint: [Member must have length less than or "
        "equal to 128, Member must have length greater than or equal to 1]";
    const std::string value_error =
        "ValidationException 400 1 validation error detected: Value at 'tags' failed to satisfy "
        "constraint: Map value must satisfy constraint: [Member must have length less than or "
        "equal to 256]";
    // Two maps on either side of the limit: 50 tags pass and 51 are refused.
    Tags fifty, fifty_one;
    for (int n = 0; n < 51; ++n) {
        if (n < 50) fifty["k" + std::to_string(n)] = "v";
        fifty_one["k" + std::to_string(n)] = "v";
    }
    // 128 two-byte characters is 256 bytes and still a valid key.
    std::string wide_key;
    // Adds one character of two bytes each time, so a check that counted bytes would see 256 and
    // refuse a key of 128 characters.
    for (int n = 0; n < 128; ++n) wide_key += "\xc3\xa9";
    // Both limits are tried at their last good value and one beyond: 128 and 129 for keys, 256 and
    // 257 for values. An empty value is fine but an empty key is not. `AWS` passes because the
    // reserved prefix is `aws:` in lower case with its colon.
    const struct {
        Tags tags;
        std::string expected;
    } cases[] = {
        {{}, "no error"},
        {fifty, "no error"},
        {{{std::string(128, 'k'), std::string(256, 'v')}, {"AWS", ""}}, "no error"},
        {{{wide_key, ""}}, "no error"},
        {fifty_one,
         "InvalidParameterValueException 400 Number of tags exceeds resource tag limit."},
        {{{"", "v"}}, key_error},
        {{{std::string(129, 'k'), "v"}}, key_error},
        {{{"k", std::string(257, 'v')}}, value_error},
        {{{"aws:team", "v"}},
         "InvalidParameterValueException 400 Tag keys cannot start with the reserved prefix aws:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_message([&] { validation::check_tags(c.tags); }), c.expected);
    }
}

// Starts from one request that passes and changes one thing in each copy, so a refusal can come
// from that change alone.
TEST(LambdaValidation, NewFunctionChecks) {
    const validation::Runtimes runtimes{{"python3.12", "image"}};
    NewFunction base;
    // Digits alone are a valid function name, though the alias check refuses them.
    base.function_name = "123";
    base.role = "arn:aws:iam::123456789012:role/r";
    base.runtime = "python3.12";
    base.handler = "app.handler";
    base.code = models::lambda::ZipCode{test_support::kHandlerZip};
    EXPECT_EQ(error_message([&] { validation::check_new(base, runtimes); }), "no error");

    auto long_name = base;
    long_name.function_name = std::string(65, 'f');
    // Only the named field is looked for, which leaves the rest of this message free to change.
    EXPECT_NE(error_message([&] { validation::check_new(long_name, runtimes); })
                  .find("at 'functionName' failed"),
              std::string::npos);
    auto no_handler = base;
    no_handler.handler.reset();
    EXPECT_EQ(error_message([&] { validation::check_new(no_handler, runtimes); }),
              "InvalidParameterValueException 400 Runtime and Handler are mandatory parameters "
              "for functions created with deployment packages.");
    auto image = base;
    // An image needs neither runtime nor handler. Whether `repo:tag` exists is not asked here; the
    // package store finds that out when it pins the image.
    image.code = models::lambda::ImageCode{"repo:tag"};
    image.runtime.reset();
    image.handler.reset();
    EXPECT_EQ(error_message([&] { validation::check_new(image, runtimes); }), "no error");
}

// Works on a single record first, publishing and resolving, then puts copies of it into a
// catalogue to check regions, conflicts and changes.
TEST(LambdaCatalog, LookupsAndPublishing) {
    FunctionRecord record;
    record.latest.arn = "arn:aws:lambda:us-east-1:123456789012:function:f";
    record.latest.version = "$LATEST";
    record.latest.revision_id = "r1";
    EXPECT_EQ(catalog::publish(record, "first").version, "1");
    // The revision id is still `r1`, so publishing returns version 1 again and ignores the new
    // description. `last_version` stays at 1.
    EXPECT_EQ(catalog::publish(record, "").version, "1");  // nothing changed since
    EXPECT_EQ(record.last_version, 1u);
    // A different revision id is what makes the record count as changed.
    record.latest.revision_id = "r2";
    EXPECT_EQ(catalog::publish(record, "").version, "2");
    // Version 2 is gone, yet the next one is 3 and not 2. Numbers come from `last_version`, so a
    // deleted version's number is not given to other code.
    record.versions.erase(2);
    record.latest.revision_id = "r3";
    EXPECT_EQ(catalog::publish(record, "").version, "3");
    record.aliases["live"] = {"live", record.latest.arn + ":live", "3", "", "a1"};

    // No qualifier at all means `$LATEST`; an empty one, further down, is taken as the name of an
    // alias.
    EXPECT_EQ(catalog::resolve(record, std::nullopt).version, "$LATEST");
    EXPECT_EQ(catalog::resolve(record, "$LATEST").version, "$LATEST");
    // Digits are read as a number, so leading zeros do not matter.
    EXPECT_EQ(catalog::resolve(record, "003").version, "3");
    // The alias is followed to the version it points at, and the answer is that version.
    EXPECT_EQ(catalog::resolve(record, "live").version, "3");
    EXPECT_EQ(catalog::resolve(record, "1").description, "first");
    // This is 2 to the power of 64, one more than an unsigned 64-bit number holds. It must not
    // wrap to 0 or be cut short; it is reported as not found, with the digits as given.
    EXPECT_EQ(error_message([&] { catalog::resolve(record, "18446744073709551616"); }),
              "ResourceNotFoundException 404 Function not found: " + record.latest.arn +
                  ":18446744073709551616");
    EXPECT_EQ(error_message([&] { catalog::resolve(record, ""); }),
              "ResourceNotFoundException 404 Cannot find alias arn: " + record.latest.arn + ":");

    catalog::Catalog catalog;
    // The name has to be set before inserting, since the catalogue files a record under its own
    // `latest.name`.
    record.latest.name = "f";
    catalog.insert("us-east-1", record);
    // Names are unique within a region, so the same record fits into a second one; the repeat in
    // `us-east-1` below is a conflict.
    catalog.insert("eu-west-1", record);
    EXPECT_EQ(error_message([&] { catalog.insert("us-east-1", record); }),
              "ResourceConflictException 409 Function already exist: f");
    record.latest.name = "B";
    catalog.insert("us-east-1", record);
    std::vector<std::string> names;
    for (const auto& found : catalog.records("us-east-1")) names.push_back(found->latest.name);
    // Upper case sorts before lower case: the order is by bytes, not alphabetical. The later
    // insertion of `B` does not put it last.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "f"}));
    // A region without functions gives an empty list, not an error.
    EXPECT_TRUE(catalog.records("ap-south-1").empty());

    // A failed change leaves the stored record, and readers' copies, as they were.
    auto before = catalog.record("us-east-1", "f", "shown");
    // The callback changes the tags first and throws after, so a change made directly on the
    // stored record would be left behind. The exception itself reaches the caller.
    EXPECT_THROW(catalog.revise("us-east-1", "f", "shown",
                                [](FunctionRecord& working) -> int {
                                    working.tags["k"] = "v";
                                    throw AwsError("X", "y", 400);
                                }),
                 AwsError);
    EXPECT_TRUE(catalog.record("us-east-1", "f", "shown")->tags.empty());
    catalog.revise("us-east-1", "f", "shown", [](FunctionRecord& working) {
        working.tags["k"] = "v";
        return 0;
    });
    // `before` was fetched ahead of the successful change and still shows no tags: a reader keeps
    // the state it fetched, and a new lookup sees the new one.
    EXPECT_TRUE(before->tags.empty());
    EXPECT_EQ(catalog.record("us-east-1", "f", "shown")->tags.size(), 1u);
    // The third argument is used for the message alone. The lookup goes by region and name, and
    // the text given here is repeated to the caller.
    EXPECT_EQ(error_message([&] { catalog.record("us-east-1", "g", "the-arn"); }),
              "ResourceNotFoundException 404 Function not found: the-arn");
}

// Puts the catalogue through many removals and insertions, then checks that lookups, the full list
// and the pages still agree.
TEST(LambdaCatalog, ManyFunctionsWithRemovalsAndReinsertions) {
    catalog::Catalog catalog;
    const auto record_named = [](const std::string& name) {
        FunctionRecord record;
        record.latest.name = name;
        return record;
    };
    for (int n = 0; n < 2000; ++n) catalog.insert("r", record_named("f" + std::to_string(n)));
    // Every third name goes, f0 to f1998: 667 names are removed and 1333 stay.
    for (int n = 0; n < 2000; n += 3) catalog.remove("r", "f" + std::to_string(n), "shown");
    // Removed names come back; the tombstones they left are passed over and then cleared.
    for (int round = 0; round < 3; ++round) {
        // Each name is inserted and at once removed again, so the three rounds add 2001 insertions
        // while the set of names present ends as it began.
        for (int n = 0; n < 2000; n += 3) {
            catalog.insert("r", record_named("f" + std::to_string(n)));
            catalog.remove("r", "f" + std::to_string(n), "shown");
        }
    }
    // Counted from the same rule that decided the removals, so the list below is checked against
    // the expected number and not against the catalogue's own count.
    std::size_t present = 0;
    for (int n = 0; n < 2000; ++n) {
        const bool kept = n % 3 != 0;
        EXPECT_EQ(catalog.contains("r", "f" + std::to_string(n)), kept) << n;
        present += kept;
    }
    const auto listed = catalog.records("r");
    ASSERT_EQ(listed.size(), present);
    // The order is that of text, so f10 comes before f2.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a->latest.name < b->latest.name;
    }));
    // Pages from each page's last name list the same, each once; a removed name resumes too.
    std::vector<catalog::Record> paged;
    // Empty for the first page, then the last name of the page before.
    std::optional<std::string> after;
    // The 1333 records give 190 full pages and a last one of 3; the request after that comes back
    // empty and ends the loop.
    for (auto page = catalog.records_after("r", after, 7); !page.empty();
         page = catalog.records_after("r", after, 7)) {
        EXPECT_LE(page.size(), 7u);
        paged.insert(paged.end(), page.begin(), page.end());
        after = page.back()->latest.name;
    }
    // Compared element for element, so a record skipped, repeated or out of place at a page border
    // fails here.
    EXPECT_EQ(paged, listed);
    // `f0` was removed but still works as a starting point, because the next page begins at the
    // first name after it. A listing can go on even if its last function was deleted in between.
    EXPECT_EQ(catalog.records_after("r", std::string("f0"), 1).front()->latest.name, "f1");
    EXPECT_TRUE(catalog.records_after("nowhere", std::nullopt, 7).empty());
    // A name that stayed throughout must still be found as taken after all the churn around it.
    EXPECT_EQ(error_message([&] { catalog.insert("r", record_named("f1")); }),
              "ResourceConflictException 409 Function already exist: f1");
    // `lookup` answers a missing name or region with an empty result, where `record` throws.
    EXPECT_FALSE(catalog.lookup("r", "f0"));
    EXPECT_FALSE(catalog.lookup("other", "f1"));
}

// Resolves URIs as the registry would: "missing/…" names no repository, "other/…" fails in
// another way, anything else lives in the local registry, where a tag "untagged" names nothing
// and any other tag the digest of `pushed`.
class FakeImages final : public services::images::ImageResolution {
  public:
    std::string resolve(std::string_view image) const override {
        if (image.starts_with("missing/")) {
            throw AwsError::client("RepositoryNotFoundException", "no repository");
        }
        if (image.starts_with("other/")) throw AwsError::internal("registry down");
        return "localhost:5000/us-east-1/" + std::string(image);
    }
    // Resolves first, so the `missing/` and `other/` failures come out of pinning as well.
    std::string pin(std::string_view image) const override {
        const auto resolved = resolve(image);
        // The last colon is wanted, because the registry's port has one too:
        // `localhost:5000/us-east-1/fn:1` is cut before `:1`. The image must carry a tag, or the
        // port's colon would be found.
        const auto colon = resolved.rfind(':');
        if (resolved.substr(colon + 1) == "untagged") {
            throw AwsError::client("ImageNotFoundException", "no such tag");
        }
        // The digest is one character repeated 64 times, so a test can tell at a glance which push
        // was pinned.
        return resolved.substr(0, colon) + "@sha256:" + std::string(64, pushed);
    }
    // Changing it stands for a new push to the same tag: `pin` then gives another digest for an
    // unchanged URI.
    char pushed = 'a';
};

TEST(PackagesStore, ImageCodeIsPinnedToTheDigestItsTagNames) {
    const auto images = std::make_shared<FakeImages>();
    // The path is handed over but must not be created. The check on `store.root()` below shows
    // that storing an image writes no files there.
    const packages::Packages store(fs::temp_directory_path() / "packages_store_unused",
                                   std::make_shared<clients::code_store::CodeDirectory>(), images);
    const auto stored = store.store("us-east-1", "f", "r1", models::lambda::ImageCode{"fn:1"});
    // The URI is kept as the caller wrote it, next to the pinned reference that containers run
    // from.
    EXPECT_EQ(std::get<models::lambda::ImagePackage>(stored),
              (models::lambda::ImagePackage{
                  "fn:1", "localhost:5000/us-east-1/fn@sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                  "81911821c68e8683a13ab0890a7e3dca875763dc1b59cd58971821cb171fde56"}));
    EXPECT_FALSE(fs::exists(store.root()));
    // A new push of the tag changes only what a later store pins.
    images->pushed = 'b';
    // Same tag, other digest: the tag is looked up again on each store, and the result is fixed in
    // the package returned.
    EXPECT_EQ(std::get<models::lambda::ImagePackage>(
                  store.store("us-east-1", "f", "r2", models::lambda::ImageCode{"fn:1"}))
                  .resolved_image_uri,
              "localhost:5000/us-east-1/fn@sha256:" + std::string(64, 'b'));

    // A missing repository and a missing tag both turn into a 400 that names the image as the
    // caller gave it. Another registry failure is not the caller's mistake and passes through as
    // the 500 it was.
    const struct {
        std::string uri;
        test_support::Refusal expected;
    } refused[] = {
        {"missing/fn:1",
         {"InvalidParameterValueException",
          "Source image missing/fn:1 does not exist. Provide a valid source image.", 400}},
        {"fn:untagged",
         {"InvalidParameterValueException",
          "Source image fn:untagged does not exist. Provide a valid source image.", 400}},
        {"other/fn:1", {"InternalFailure", "registry down", 500}},
    };
    for (const auto& c : refused) {
        test_support::expect_refusal(
            [&] { store.store("us-east-1", "f", "r1", models::lambda::ImageCode{c.uri}); },
            c.expected);
    }
}

// Gives each test a fresh service and directory. There is no background runner and no pool, so the
// tests here keep to creating, listing and resolving.
class LambdaService : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = std::make_shared<Lambda>(LambdaParts{
            "123456789012",
            packages::Packages(root_.path(), std::make_shared<clients::code_store::CodeDirectory>(),
                               std::make_shared<FakeImages>()),
            {{"python3.12", "image"}},
            nullptr,
            std::make_shared<ids::SequentialIds>(),
            std::make_shared<clock::ManualClock>()});
    }

    // A valid zip request, which the tests then spoil or extend one field at a time.
    NewFunction request(std::string name) const {
        return test_support::zip_function(std::move(name));
    }

    test_support::TempDirectory root_;
    std::shared_ptr<Lambda> service_;
    const Region region_{"us-east-1"};
};

TEST_F(LambdaService, CreateStoresCodeAndFunction) {
    auto created = service_->functions().create_function(region_, request("echo"));
    EXPECT_EQ(created.arn, "arn:aws:lambda:us-east-1:123456789012:function:echo");
    const auto& zip = std::get<models::lambda::ZipPackage>(created.code);
    EXPECT_EQ(zip.code_size, test_support::kHandlerZip.size());
    // A SHA-256 digest is 32 bytes, which makes 44 characters in base64 with its padding.
    EXPECT_EQ(zip.code_sha256.size(), 44u);
    // Code lies under region, then function name, then a directory of its own for this package,
    // which is why the parent is compared.
    EXPECT_EQ(fs::path(zip.directory).parent_path(), root_ / "us-east-1" / "echo");
    EXPECT_TRUE(fs::is_regular_file(fs::path(zip.directory) / "app.py"));
    // What creation returned and what a later lookup finds must be the same revision.
    EXPECT_EQ(service_->resolve(region_, unqualified("echo"))->revision_id, created.revision_id);

    auto published = request("pub");
    published.publish = true;
    // With `publish` set, the answer describes the new version 1 and not `$LATEST`.
    EXPECT_EQ(service_->functions().create_function(region_, published).version, "1");
}

// Each refusal is followed by a look at the disk, because a request can fail after its code was
// accepted, as a duplicate name may.
TEST_F(LambdaService, RefusedRequestsStoreNothing) {
    service_->functions().create_function(region_, request("echo"));
    auto empty = request("empty");
    empty.code = models::lambda::ZipCode{""};
    auto empty_archive = request("empty2");
    empty_archive.code = models::lambda::ZipCode{kEmptyZip};
    auto image = request("image");
    image.code = models::lambda::ImageCode{"missing/repo:tag"};
    const std::string unzip = "InvalidParameterValueException 400 Could not unzip uploaded file. "
                              "Please check your file, then try to upload again.";
    const struct {
        NewFunction function;
        std::string expected;
    } cases[] = {
        {request("echo"), "ResourceConflictException 409 Function already exist: echo"},
        {empty, unzip},
        {empty_archive, unzip},
        {image, "InvalidParameterValueException 400 Source image missing/repo:tag does not "
                "exist. Provide a valid source image."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_message([&] { service_->functions().create_function(region_, c.function); }),
                  c.expected);
        // A refused new name must have no directory. `echo` is excepted because its first,
        // successful creation made one.
        EXPECT_FALSE(fs::exists(root_ / "us-east-1" / c.function.function_name) &&
                     c.function.function_name != "echo");
    }
    // Counts the packages below `echo`. The default-made iterator is the end marker, so 1 means
    // the refused duplicate left no second package behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "us-east-1" / "echo"),
                            fs::directory_iterator()),
              1);
    // The list agrees with the disk: just the first `echo` was stored.
    EXPECT_EQ(service_->functions().list(region_).size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::lambda
