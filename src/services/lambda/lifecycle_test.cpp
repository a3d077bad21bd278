/*
 * Checks how a function's versions, aliases, permissions, code directories and tags behave as it
 * is created, changed and deleted. The first tests call the catalog and access functions directly
 * on a bare record or a JSON statement, with no service behind them. The fixture tests drive a
 * complete service whose code lies in a temporary directory, through a store that can fail or
 * pause and a background that runs work inline. Refusals are compared as one line of code, status
 * and message, so the exact wording is part of what is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "clients/code_store.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/access.hpp"
#include "services/lambda/aliases.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/lambda.hpp"
#include "services/lambda/policy.hpp"
#include "test_support/lambda_functions.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::lambda::lifecycle_test {
namespace {

namespace fs = std::filesystem;
using models::lambda::ConfigurationChange;
using models::lambda::FunctionRecord;
using models::lambda::NewFunction;
using models::lambda::Permission;

// Refusal messages append ":" and the qualifier as the caller spelled it, so a lookup of "9" is
// expected to end in "function:f:9" and one of "" in "function:f:".
const std::string kArn = "arn:aws:lambda:us-east-1:123456789012:function:f";

// Turns a call into one comparable line: the refusal it throws, such as "ResourceNotFoundException
// 404 ...", or "ok" when it returns normally. A table can thus hold successes and failures side by
// side.
std::string outcome(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "ok"});
}

// Gives a record with versions 1 and 2, where "$LATEST" still carries the revision that version 2
// was made from. Tests that publish again depend on that last detail.
FunctionRecord record_with_versions() {
    FunctionRecord record;
    record.latest.name = "f";
    record.latest.arn = kArn;
    record.latest.version = "$LATEST";
    record.latest.revision_id = "r1";
    catalog::publish(record, "");
    // The revision has to change between the two calls: publishing an unchanged revision returns
    // the version it already has, and the record would end up with version 1 alone.
    record.latest.revision_id = "r2";
    catalog::publish(record, "");
    return record;
}

TEST(LambdaRevisions, RecordChanges) {
    using Change = std::function<void(FunctionRecord&)>;
    // The alias targets show what counts as a version. "$LATEST" does, and so does a number with
    // leading zeros, "002" being version 2; "latest", "" and "+1" are refused just like the absent
    // 9.
    const struct {
        const char* name;
        Change change;
        std::string expected;
    } cases[] = {
        {"alias to $LATEST", [](auto& r) { catalog::create_alias(r, "a", "$LATEST", "", "i"); },
         "ok"},
        {"alias with leading zeros", [](auto& r) { catalog::create_alias(r, "a", "002", "", "i"); },
         "ok"},
        {"alias to latest", [](auto& r) { catalog::create_alias(r, "a", "latest", "", "i"); },
         "ResourceNotFoundException 404 Function not found: " + kArn + ":latest"},
        {"alias to empty", [](auto& r) { catalog::create_alias(r, "a", "", "", "i"); },
         "ResourceNotFoundException 404 Function not found: " + kArn + ":"},
        {"alias to +1", [](auto& r) { catalog::create_alias(r, "a", "+1", "", "i"); },
         "ResourceNotFoundException 404 Function not found: " + kArn + ":+1"},
        {"alias to 9", [](auto& r) { catalog::create_alias(r, "a", "9", "", "i"); },
         "ResourceNotFoundException 404 Function not found: " + kArn + ":9"},
        {"alias twice",
         [](auto& r) {
             // The name alone decides the conflict: the second call is refused although it points
             // to another version and carries another revision.
             catalog::create_alias(r, "a", "1", "", "i");
             catalog::create_alias(r, "a", "2", "", "j");
         },
         "ResourceConflictException 409 Alias already exists: " + kArn + ":a"},
        {"delete a missing alias", [](auto& r) { catalog::delete_alias(r, "a"); },
         "ResourceNotFoundException 404 Cannot find alias arn: " + kArn + ":a"},
        {"delete 7, no such version", [](auto& r) { catalog::delete_version(r, "7"); },
         "ResourceNotFoundException 404 Function not found: " + kArn + ":7"},
        {"delete a version two aliases name",
         [](auto& r) {
             // Versions are compared by number, not by spelling. "2", "002" and the deleted "02"
             // all mean version 2, so z and b block the deletion while c, on version 1, does not.
             // The message lists the names sorted, not in order of creation.
             catalog::create_alias(r, "z", "2", "", "i");
             catalog::create_alias(r, "b", "002", "", "j");
             catalog::create_alias(r, "c", "1", "", "k");
             catalog::delete_version(r, "02");
         },
         "ResourceConflictException 409 Unable to delete version because the following aliases "
         "reference it: [b, z]"},
        {"duplicate statement",
         [](auto& r) {
             catalog::add_permission(r, std::nullopt, {"s", "lambda:InvokeFunction", "*", {}, {}});
             catalog::add_permission(r, std::nullopt, {"s", "lambda:InvokeFunction", "*", {}, {}});
         },
         "ResourceConflictException 409 The statement id (s) provided already exists. Please "
         "provide a new statement id, or remove the existing statement."},
        {"same statement id under another qualifier",
         [](auto& r) {
             // Statement ids are unique within a qualifier, not within the function: "s" may exist
             // once without a qualifier and once more under "1".
             catalog::add_permission(r, std::nullopt, {"s", "lambda:InvokeFunction", "*", {}, {}});
             catalog::add_permission(r, "1", {"s", "lambda:InvokeFunction", "*", {}, {}});
         },
         "ok"},
        {"permission under a missing alias",
         [](auto& r) { catalog::add_permission(r, "live", {"s", "a", "*", {}, {}}); },
         "ResourceNotFoundException 404 Cannot find alias arn: " + kArn + ":live"},
        {"remove a statement of another qualifier",
         [](auto& r) {
             // Removal looks under the given qualifier alone, so a statement stored under "1" is
             // not found through the unqualified function.
             catalog::add_permission(r, "1", {"s", "lambda:InvokeFunction", "*", {}, {}});
             catalog::remove_permission(r, std::nullopt, "s");
         },
         "ResourceNotFoundException 404 Statement s is not found in resource policy."},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps the aliases and statements of one case from causing
        // conflicts in the next.
        auto record = record_with_versions();
        EXPECT_EQ(outcome([&] { c.change(record); }), c.expected) << c.name;
    }
}

// Follows one record through deletions at the top of its number range. New numbers come from
// last_version, which deletion leaves alone, and not from the highest version still present.
TEST(LambdaRevisions, VersionNumbersAreNeverReused) {
    auto record = record_with_versions();
    EXPECT_EQ(catalog::delete_version(record, "002").version, "2");
    EXPECT_EQ(record.last_version, 2u);
    // "$LATEST" still holds the revision of the deleted version 2, not of version 1.
    EXPECT_EQ(catalog::publish(record, "").version, "3");
    // Nothing changed since the call before, so version 3 is returned again instead of a version 4
    // being made.
    EXPECT_EQ(catalog::publish(record, "").version, "3");
    // Each round sets a new revision and so adds one version: r4 makes version 4, and so on up to
    // r7 and version 7.
    for (int n = 4; n <= 7; ++n) {
        record.latest.revision_id = "r" + std::to_string(n);
        catalog::publish(record, "");
    }
    EXPECT_EQ(catalog::resolve(record, "007").version, "7");
    EXPECT_EQ(catalog::resolve(record, "7").version, "7");
    // The alias is made with "007" and the deletion asks for "7"; the refusal shows that the alias
    // is tied to the number and not to the text.
    catalog::create_alias(record, "live", "007", "", "i");
    EXPECT_EQ(outcome([&] { catalog::delete_version(record, "7"); }),
              "ResourceConflictException 409 Unable to delete version because the following "
              "aliases reference it: [live]");
    catalog::delete_alias(record, "live");
    catalog::delete_version(record, "7");
    EXPECT_EQ(outcome([&] { catalog::resolve(record, "7"); }),
              "ResourceNotFoundException 404 Function not found: " + kArn + ":7");

    // A configuration change names only what it changes.
    ConfigurationChange change;
    change.description = "x";
    change.role = "arn:aws:iam::123456789012:role/other";
    // These two are set beforehand to show opposite effects of the same change. The timeout is not
    // named in it and stays 9, while the stored role_id belongs to the old role and has to be
    // dropped when the role changes.
    record.latest.timeout = 9;
    record.latest.role_id = "old";
    auto updated = catalog::update_configuration(record, change, std::nullopt, "r9", {});
    EXPECT_EQ(updated.description, "x");
    EXPECT_EQ(updated.timeout, 9u);
    EXPECT_FALSE(updated.role_id);
    EXPECT_EQ(updated.revision_id, "r9");
    // Version 7 was deleted above, yet the next number is 8. The update gave the record revision
    // r9, which no version has, so a new one is made.
    EXPECT_EQ(catalog::publish(record, "").version, "8");
}

// Covers how a permission becomes a policy statement: the form of the principal, and conditions
// that appear when a source is given.
TEST(LambdaAccess, Statements) {
    // A principal of exactly twelve digits is an account and is written as its root ARN, and an
    // ARN is kept as it is. Eleven digits, or twelve characters with a letter among them, fall
    // through to a service name.
    const struct {
        std::string principal;
        std::string shown;
    } principals[] = {
        {"*", R"("*")"},
        {"123456789012", R"({"AWS":"arn:aws:iam::123456789012:root"})"},
        {"12345678901", R"({"Service":"12345678901"})"},
        {"12345678901a", R"({"Service":"12345678901a"})"},
        {"arn:aws:iam::123456789012:role/r", R"({"AWS":"arn:aws:iam::123456789012:role/r"})"},
        {"s3.amazonaws.com", R"({"Service":"s3.amazonaws.com"})"},
    };
    for (const auto& p : principals) {
        auto made = access::statement({"s", "lambda:InvokeFunction", p.principal, {}, {}}, kArn);
        EXPECT_EQ(made["Principal"].dump(), p.shown) << p.principal;
        // With neither a source ARN nor a source account the key is left out altogether, rather
        // than written as an empty object.
        EXPECT_FALSE(made.contains("Condition"));
    }
    auto full = access::statement({"s3", "lambda:InvokeFunction", "s3.amazonaws.com",
                                   "arn:aws:s3:::logs-*", "123456789012"},
                                  kArn);
    // The whole text can be compared because nlohmann::json keeps object keys sorted, whatever
    // order they were inserted in. The ARN is matched as a pattern under ArnLike, the account
    // exactly under StringEquals.
    EXPECT_EQ(full.dump(),
              R"({"Action":"lambda:InvokeFunction","Condition":{"ArnLike":{"AWS:SourceArn":)"
              R"("arn:aws:s3:::logs-*"},"StringEquals":{"AWS:SourceAccount":"123456789012"}},)"
              R"("Effect":"Allow","Principal":{"Service":"s3.amazonaws.com"},"Resource":)"
              R"("arn:aws:lambda:us-east-1:123456789012:function:f","Sid":"s3"})");
}

// Pins down the wildcard rules for source ARNs: "*" takes any run of characters, also an empty
// one, and "?" takes exactly one. The pattern has to cover the whole value, and case matters.
TEST(LambdaAccess, SourceMatches) {
    const struct {
        std::string pattern, value;
        bool matches;
    } cases[] = {
        {"arn:aws:s3:::logs-*", "arn:aws:s3:::logs-2024", true},
        {"arn:aws:s3:::logs-*", "arn:aws:s3:::logs-", true},
        {"arn:aws:s3:::logs-*", "arn:aws:s3:::other", false},
        {"arn:aws:s3:::log?", "arn:aws:s3:::logs", true},
        {"arn:aws:s3:::log?", "arn:aws:s3:::log", false},
        {"arn:aws:s3:::log?", "arn:aws:s3:::logss", false},
        {"a?c", "a\nc", false},
        {"a*c", "a\nc", true},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"a*b*c", "a-b-b-c", true},
        {"a*b*c", "a-b-b-d", false},
        {"A*", "a", false},
        {"x?y", "x\xc3\xa9y", true},  // one character of two bytes
        {"x??y", "x\xc3\xa9y", false},
        {"*?\xc3\xa9", "ab\xc3\xa9", true},
        {".*", "ab", false},  // regular-expression characters are plain
        {"a[b]", "a[b]", true},
        {"a\\*", "a\\xyz", true},
        {"**a**", "bab", true},
    };
    for (const auto& c : cases) {
        // The pattern and value are printed on failure, since the rows have no names of their own.
        EXPECT_EQ(access::source_matches(c.pattern, c.value), c.matches)
            << c.pattern << " / " << c.value;
    }
    // Linear: a long run of stars and a long value end at once.
    EXPECT_FALSE(access::source_matches(std::string(2000, '*') + "b", std::string(5000, 'a')));
}

// Asks one fixed question of every statement: may s3.amazonaws.com, acting for bucket logs-1 of
// account 123456789012, invoke the function?
TEST(LambdaAccess, AllowsService) {
    // Building the statements with the function checked above ties the two halves together: what
    // it writes has to be what the access check can read.
    const auto made = [](Permission permission) {
        return access::statement(permission, kArn);
    };
    const std::string arn = "arn:aws:s3:::logs-1";
    // Action names are compared with case, so "lambda:invokefunction" grants nothing, while
    // "lambda:*" and "*" do cover the call. An account as principal does not stand for a service.
    // A source condition must match too: "logs-*" fits the bucket, "x-*" does not.
    const struct {
        nlohmann::json statement;
        bool allows;
    } cases[] = {
        {made({"s", "lambda:InvokeFunction", "s3.amazonaws.com", {}, {}}), true},
        {made({"s", "lambda:*", "s3.amazonaws.com", {}, {}}), true},
        {made({"s", "*", "*", {}, {}}), true},
        {made({"s", "lambda:invokefunction", "s3.amazonaws.com", {}, {}}), false},
        {made({"s", "lambda:InvokeFunction", "sns.amazonaws.com", {}, {}}), false},
        {made({"s", "lambda:InvokeFunction", "123456789012", {}, {}}), false},
        {made({"s", "lambda:InvokeFunction", "s3.amazonaws.com", "arn:aws:s3:::logs-*", {}}), true},
        {made({"s", "lambda:InvokeFunction", "s3.amazonaws.com", "arn:aws:s3:::x-*", {}}), false},
        {made({"s", "lambda:InvokeFunction", "s3.amazonaws.com", {}, "123456789012"}), true},
        {made({"s", "lambda:InvokeFunction", "s3.amazonaws.com", {}, "210987654321"}), false},
        {nlohmann::json{{"Effect", "Deny"}, {"Principal", "*"}, {"Action", "*"}}, false},
        {nlohmann::json{{"Effect", "Allow"}, {"Principal", "*"}, {"Action", "*"},
                        {"Condition", {{"ArnLike", {{"AWS:SourceArn", 7}}}}}},
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(access::allows({c.statement}, "s3.amazonaws.com", arn, "123456789012"), c.allows)
            << c.statement.dump();
    }
}

// Unpacks into the file system; `discard` fails, or waits for `open` first, when told to.
class TestStore final : public clients::code_store::CodeStore {
  public:
    void unpack(std::string_view archive, const fs::path& destination) override {
        inner_.unpack(archive, destination);
    }
    // Announces itself before it waits at the gate, so that a test can tell that a removal has
    // begun while it is still held there. The wait gives up the mutex, which lets open() get in. A
    // failure is thrown before the inner store is reached, so the files stay on disk.
    void discard(const fs::path& directory) override {
        {
            std::unique_lock lock(mutex_);
            ++discarding_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        if (failing_) throw clients::ClientError("the disk is gone");
        inner_.discard(directory);
    }
    // Needs no lock because the flag is atomic; discard() reads it after leaving the locked block.
    void fail() { failing_ = true; }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns as soon as some discard has begun, whether or not it is still held. The count is not
    // reset, so a discard earlier in the same test would satisfy it at once.
    void wait_for_discard() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return discarding_ > 0; });
    }

  private:
    clients::code_store::CodeDirectory inner_;
    std::atomic<bool> failing_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int discarding_ = 0;
};

// Counts the work handed to it and runs it at once.
class CountingBackground final : public background::Background {
  public:
    void submit(background::Work work) override {
        ++submitted;
        work();
    }
    // Atomic because some tests call the service from several threads, and submit() runs on the
    // calling thread.
    std::atomic<int> submitted{0};
};

// Builds a new service for each test and keeps its own pointers to the store and the background
// handed to it. Tests use the store to make removals fail or pause, and the background to count
// submitted work.
class LambdaLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_shared<TestStore>();
        background_ = std::make_shared<CountingBackground>();
        service_ = std::make_shared<Lambda>(
            LambdaParts{"123456789012", packages::Packages(root_.path(), store_),
                        {{"python3.12", "image"}}, background_,
                        std::make_shared<ids::SequentialIds>(),
                        std::make_shared<clock::ManualClock>()});
        service_->with_pool(std::make_shared<pool::WarmPool>(pool::PoolParts{}));
    }
    // Opens the gate before the members are destroyed, so that a discard still held there can go
    // on.
    void TearDown() override { store_->open(); }

    NewFunction request(std::string name = "f") const {
        return test_support::zip_function(std::move(name));
    }
    // Tells where the code behind a reference lies by resolving it anew, so calls before and after
    // an update can be compared. It is meant for zip functions: std::get throws for any other kind
    // of package.
    std::string directory(const FunctionRef& reference) const {
        return std::get<models::lambda::ZipPackage>(service_->resolve(region_, reference)->code)
            .directory;
    }

    // Declared first and therefore destroyed last, so the directory outlives the fixture's hold on
    // the store and the service that use it.
    test_support::TempDirectory root_;
    std::shared_ptr<TestStore> store_;
    std::shared_ptr<CountingBackground> background_;
    std::shared_ptr<Lambda> service_;
    const Region region_{"us-east-1"};
};

// A code directory may be shared by "$LATEST" and published versions and must stay until the last
// of them lets go. The test follows two directories: the first is left to version 1 by the update,
// the second is shared by version 2 and "$LATEST".
TEST_F(LambdaLifecycle, CodeUpdatesKeepWhatVersionsRun) {
    service_->functions().create_function(region_, request());
    const auto first = directory(unqualified("f"));
    service_->functions().publish_version(region_, unqualified("f"), "");
    auto updated = service_->functions().update_code(
        region_, unqualified("f"), models::lambda::ZipCode{test_support::kHandlerZip}, false);
    const auto second = directory(unqualified("f"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first)) << "version 1 still runs it";
    EXPECT_EQ(directory({"f", "1"}), first);
    EXPECT_EQ(service_->functions().publish_version(region_, unqualified("f"), "").version, "2");

    // Version 1's code goes with it; version 2 shares "$LATEST"'s and keeps it.
    service_->functions().delete_function(region_, {"f", "1"});
    EXPECT_FALSE(fs::exists(first));
    service_->functions().delete_function(region_, {"f", "2"});
    EXPECT_TRUE(fs::exists(second));
    // One submission for each of the two version deletions; creating, publishing and updating the
    // code add none.
    EXPECT_EQ(background_->submitted, 2);

    // Without published versions an update removes the old code.
    service_->functions().update_code(region_, unqualified("f"),
                                      models::lambda::ZipCode{test_support::kHandlerZip}, false);
    EXPECT_FALSE(fs::exists(second));
    // A function keeps the package type it was created with, so an image is refused for a zip
    // function.
    EXPECT_EQ(outcome([&] {
                  service_->functions().update_code(region_, unqualified("f"),
                                        models::lambda::ImageCode{"repo:tag"}, false);
              }),
              "InvalidParameterValueException 400 Please don't provide ImageUri when updating a "
              "function with packageType Zip.");
    EXPECT_EQ(updated.revision_id.empty(), false);
}

// Refused deletions must leave the function as it was and start no background work, which the two
// checks after the loop confirm.
TEST_F(LambdaLifecycle, DeletionRefusals) {
    service_->functions().create_function(region_, request());
    const auto before = service_->functions().versions(region_, unqualified("f")).size();
    // The form of the qualifier picks the refusal. "live" was never created, yet the answer is
    // about aliases and not about something missing, and an empty qualifier is treated the same
    // way. Only "3", a number, gets as far as a failed lookup.
    const struct {
        std::optional<std::string> qualifier;
        std::string expected;
    } cases[] = {
        {"$LATEST",
         "InvalidParameterValueException 400 $LATEST version cannot be deleted without deleting "
         "the function."},
        {"live",
         "InvalidParameterValueException 400 Deletion of aliases is not supported by "
         "DeleteFunction; use DeleteAlias for live."},
        {"",
         "InvalidParameterValueException 400 Deletion of aliases is not supported by "
         "DeleteFunction; use DeleteAlias for ."},
        {"3", "ResourceNotFoundException 404 Function not found: " +
                  std::string("arn:aws:lambda:us-east-1:123456789012:function:f:3")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { service_->functions().delete_function(region_, {"f", c.qualifier}); }),
                  c.expected);
    }
    EXPECT_EQ(service_->functions().versions(region_, unqualified("f")).size(), before);
    EXPECT_EQ(background_->submitted, 0);
}

// When the code cannot be removed the caller gets an error, but the deletion itself still holds:
// the record is gone and the background work has been submitted. The same is checked for one
// version and for the whole function.
TEST_F(LambdaLifecycle, FailingCodeStoreStillRetires) {
    service_->functions().create_function(region_, request());
    service_->functions().publish_version(region_, unqualified("f"), "");
    // The update leaves the old directory to version 1 alone. Without it "$LATEST" would share
    // that directory, and deleting version 1 would have no code to discard and nothing to fail on.
    service_->functions().update_code(region_, unqualified("f"),
                                      models::lambda::ZipCode{test_support::kHandlerZip}, false);
    store_->fail();
    EXPECT_EQ(outcome([&] { service_->functions().delete_function(region_, {"f", "1"}); }),
              "InternalFailure 500 Cannot remove the function's code");
    EXPECT_EQ(background_->submitted, 1);
    // What remains is "$LATEST", which the list of versions includes.
    EXPECT_EQ(service_->functions().versions(region_, unqualified("f")).size(), 1u) << "the version is gone";

    EXPECT_EQ(outcome([&] { service_->functions().delete_function(region_, unqualified("f")); }),
              "InternalFailure 500 Cannot remove the function's code");
    EXPECT_EQ(background_->submitted, 2);
    EXPECT_EQ(outcome([&] { service_->resolve(region_, unqualified("f")); }),
              "ResourceNotFoundException 404 Function not found: "
              "arn:aws:lambda:us-east-1:123456789012:function:f");
}

// Holds a deletion in the middle of removing its files and starts a creation of the same name,
// which has to wait until the removal is over.
TEST_F(LambdaLifecycle, CreationWaitsForTheDeletionOfItsName) {
    service_->functions().create_function(region_, request());
    store_->close();
    // The async policy gives the deletion its own thread; with a deferred one it would not start
    // before get(), and the wait for the discard below would never end.
    auto deleting = std::async(std::launch::async,
                               [&] { service_->functions().delete_function(region_, unqualified("f")); });
    // Makes sure the deletion is already at the gate. Otherwise the creation might run first and
    // be refused because the name is still taken.
    store_->wait_for_discard();
    auto creating = std::async(std::launch::async,
                               [&] { return service_->functions().create_function(region_, request()); });
    // The creation cannot store its code while the old tree is being removed.
    EXPECT_EQ(creating.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    store_->open();
    // Rethrows whatever the deletion threw, so a failure there ends the test instead of passing
    // unnoticed.
    deleting.get();
    auto created = creating.get();
    EXPECT_TRUE(fs::exists(
        fs::path(std::get<models::lambda::ZipPackage>(created.code).directory) / "app.py"));
    EXPECT_EQ(service_->functions().publish_version(region_, unqualified("f"), "").version, "1");
}

// Four threads run 25 rounds each of create, look and delete on the same name. They constantly get
// in each other's way, so refusals are expected and ignored; what must not happen is a function
// that is present without its code.
TEST_F(LambdaLifecycle, CreatesAndDeletesOfOneNameKeepTheCode) {
    std::atomic<int> missing{0}, created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 25; ++round) {
                try {
                    service_->functions().create_function(region_, request());
                    ++created;
                } catch (const AwsError&) {
                }
                try {
                    // Present with one revision before and after the test: present throughout.
                    auto first = service_->resolve(region_, unqualified("f"));
                    // Refers into the record that `first` holds, so `first` has to stay alive
                    // while the path is used.
                    const auto& zip = std::get<models::lambda::ZipPackage>(first->code);
                    const bool exists = fs::exists(fs::path(zip.directory) / "app.py");
                    auto again = service_->resolve(region_, unqualified("f"));
                    // If another thread deleted and recreated the function in between, the second
                    // lookup throws or shows another revision, and the absent file is not counted.
                    if (!exists && again->revision_id == first->revision_id) ++missing;
                } catch (const AwsError&) {
                }
                try {
                    service_->functions().delete_function(region_, unqualified("f"));
                } catch (const AwsError&) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Guards against an empty success: had every creation been refused, there would have been no
    // code to miss.
    EXPECT_GT(created, 0);
    EXPECT_EQ(missing, 0);
}

TEST_F(LambdaLifecycle, ConcurrentPublishingOfOneRevisionMakesOneVersion) {
    service_->functions().create_function(region_, request());
    std::vector<std::thread> threads;
    // Sized in advance with one slot per thread, so the threads write to separate strings and need
    // no lock.
    std::vector<std::string> numbers(8);
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            numbers[t] = service_->functions().publish_version(region_, unqualified("f"), "").version;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), "1"), 8);
    // "$LATEST" and version 1: eight calls at once left a single version behind.
    EXPECT_EQ(service_->functions().versions(region_, unqualified("f")).size(), 2u);
}

TEST_F(LambdaLifecycle, ConfigurationUpdates) {
    service_->functions().create_function(region_, request());
    // Copies the record, so the comparisons below are made with the state before the update.
    auto before = *service_->resolve(region_, unqualified("f"));
    auto same = service_->functions().update_configuration(region_, unqualified("f"), {});
    // Even a change that names nothing gives a new revision, while description and code stay the
    // same.
    EXPECT_NE(same.revision_id, before.revision_id);
    EXPECT_EQ(same.description, before.description);
    EXPECT_EQ(same.code, before.code);

    ConfigurationChange bad_role;
    bad_role.role = "arn:aws:iam::123456789012:user/x";
    ConfigurationChange bad_env;
    bad_env.environment = std::map<std::string, std::string>{{"A=B", "x"}};
    ConfigurationChange bad_runtime;
    bad_runtime.runtime = "rt";
    // "g" does not exist and "f" does. Were the lookup done first, "g" would answer
    // "ResourceNo..." and "f" something about the setting. The first ten characters are enough to
    // tell these apart.
    for (const auto* change : {&bad_role, &bad_env, &bad_runtime}) {
        // Settings are checked before the function is looked up.
        EXPECT_EQ(outcome([&] { service_->functions().update_configuration(region_, unqualified("g"), *change); })
                      .substr(0, 10),
                  outcome([&] { service_->functions().update_configuration(region_, unqualified("f"), *change); })
                      .substr(0, 10));
    }
    // The three refused updates of "f" left its revision untouched.
    EXPECT_EQ(service_->resolve(region_, unqualified("f"))->revision_id, same.revision_id);
    EXPECT_EQ(outcome([&] { service_->functions().update_configuration(region_, {"g", "live"}, {}); }),
              "ResourceNotFoundException 404 Function not found: "
              "arn:aws:lambda:us-east-1:123456789012:function:g:live");
}

// Permissions belong to the qualifier they were added under, whereas tags belong to the function
// as a whole.
TEST_F(LambdaLifecycle, PolicyAndTags) {
    service_->functions().create_function(region_, request());
    service_->functions().publish_version(region_, unqualified("f"), "");
    service_->aliases().create_alias(region_, unqualified("f"), "live", "1", "");
    EXPECT_EQ(outcome([&] { service_->policy().document(region_, unqualified("f")); }),
              "ResourceNotFoundException 404 The resource you requested does not exist.");
    service_->policy().add_permission(region_, {"f", "live"},
                             {"s3", "lambda:InvokeFunction", "s3.amazonaws.com",
                              "arn:aws:s3:::logs-*", {}});
    // The statement was added for the alias, so the same call through the unqualified function is
    // not allowed.
    EXPECT_FALSE(service_->allows_service(region_, unqualified("f"), "s3.amazonaws.com",
                                          "arn:aws:s3:::logs-1", "123456789012"));
    EXPECT_TRUE(service_->allows_service(region_, {"f", "live"}, "s3.amazonaws.com",
                                         "arn:aws:s3:::logs-1", "123456789012"));
    EXPECT_FALSE(service_->allows_service(region_, {"f", "live"}, "s3.amazonaws.com",
                                          "arn:aws:s3:::other", "123456789012"));
    // An unknown alias is reported as an error and not as a plain "not allowed".
    EXPECT_EQ(outcome([&] {
                  service_->allows_service(region_, {"f", "dead"}, "s3.amazonaws.com", "", "");
              }),
              "ResourceNotFoundException 404 Cannot find alias arn: "
              "arn:aws:lambda:us-east-1:123456789012:function:f:dead");
    service_->policy().remove_permission(region_, {"f", "live"}, "s3");
    // With its last statement removed, the policy counts as absent, just as before the first one
    // was added.
    EXPECT_EQ(outcome([&] { service_->policy().document(region_, {"f", "live"}); }),
              "ResourceNotFoundException 404 The resource you requested does not exist.");

    service_->functions().tag(region_, "f", {{"a", "1"}, {"b", "2"}});
    // Tagging merges: "a" is overwritten and "b" is kept. Untagging then drops "b" and passes over
    // the key that is not there, which leaves {"a": "3"}.
    service_->functions().tag(region_, "f", {{"a", "3"}});
    service_->functions().untag(region_, "f", {"b", "missing"});
    EXPECT_EQ(service_->functions().tags(region_, "f"), (std::map<std::string, std::string>{{"a", "3"}}));
    // The limits of creation hold for the tags a function ends up with.
    std::map<std::string, std::string> fifty;
    // The fifty new keys, k0 to k49, join the "a" already there and make 51, so the total is what
    // breaks the limit.
    for (int n = 0; n < 50; ++n) fifty["k" + std::to_string(n)] = "v";
    EXPECT_EQ(outcome([&] { service_->functions().tag(region_, "f", fifty); }),
              "InvalidParameterValueException 400 Number of tags exceeds resource tag limit.");
    EXPECT_EQ(outcome([&] { service_->functions().tag(region_, "f", {{"aws:x", "v"}}); }),
              "InvalidParameterValueException 400 Tag keys cannot start with the reserved prefix "
              "aws:");
    // Asking through the alias gives the function's tags, and they are unchanged by the two
    // refused calls above.
    EXPECT_EQ(*service_->functions().function(region_, {"f", "live"}).second,
              (std::map<std::string, std::string>{{"a", "3"}}));
}

}  // namespace
}  // namespace quoravin::services::lambda::lifecycle_test
