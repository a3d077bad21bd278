/*
 * Drives a ParameterStore through its public calls and compares replies and failures as plain
 * values. The fixture owns the clock, the in-memory snapshot store, the log directory, the
 * protector and two recording fakes for KMS and Secrets Manager, so a store can be dropped and
 * opened again over the same data. Failures are turned into text of the form "Code: message",
 * which lets one table column hold either a value or an error. Table rows run top to bottom
 * against the one store of their test, so a row may rely on what earlier puts left behind.
 */
#include "services/ssm/parameter_store.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/invocation/secret_values.hpp"
#include "services/kms/sealing.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ssm {
namespace {

using models::ssm::ParameterFilter;
using models::ssm::PutParameter;
using nlohmann::json;

// Several expectations below spell this account and region out inside literal ARNs, so a change
// here has to be made there too.
constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";
// Ends in the slash that a hierarchical name starts with, so "/app/db" is written as this prefix
// plus "app/db". The names "std" and "/std" therefore share one ARN.
const std::string arn_prefix_text = "arn:aws:ssm:us-east-1:123456789012:parameter/";

// Gives the error as "Code: message", or "none" when the call returns normally; the tables test
// for that word to tell the two outcomes apart.
std::string failure(const std::function<void()>& call) {
    return test_support::failure_text<AwsError>(call, "none");
}

// KMS as the store sees it: every key but the unknown ones, every action but the refused ones;
// it remembers what it was asked.
class Keys final : public invocation::KeyProvider {
  public:
    invocation::GeneratedKey generate(const models::caller::Caller&, std::string_view,
                                      const kms::EncryptionContext&) override {
        // The store is expected to ask for authorization and nothing more, so a call to this
        // method, or to wrap or unwrap, surfaces as an unexpected error in the test that caused
        // it.
        throw AwsError::internal("not used");
    }
    kms::WrappedKey wrap(const models::caller::Caller&, std::string_view, const kms::DataKey&,
                         const kms::EncryptionContext&) override {
        throw AwsError::internal("not used");
    }
    kms::DataKey unwrap(const models::caller::Caller&, const kms::WrappedKey&,
                        const kms::EncryptionContext&) override {
        throw AwsError::internal("not used");
    }
    void authorize(const models::caller::Caller&, std::string_view key_id, std::string_view action,
                   const kms::EncryptionContext& context) override {
        // Recorded before the checks below, so refused requests show up in `asked` too. `at`
        // throws when the context has no PARAMETER_ARN, so an authorization without it cannot pass
        // unnoticed.
        asked.push_back(std::string(action) + " " + std::string(key_id) + " " +
                        context.at("PARAMETER_ARN"));
        // Tested before the refusals: an unknown key answers "not found" even while its action is
        // refused. The k9 case of the KMS test relies on this order.
        if (!known.contains(std::string(key_id))) {
            throw AwsError("NotFoundException", "Key not found", 404);
        }
        if (refused.contains(std::string(action))) {
            throw AwsError("AccessDeniedException", "KMS access denied", 403);
        }
    }
    // A key outside this set is unknown to KMS; "k9" is used for that.
    std::set<std::string> known{"k1", "k2"};
    // Holds action names such as "Decrypt", not keys: a refused action is refused for both known
    // keys.
    std::set<std::string> refused;
    std::vector<std::string> asked;
};

// Secrets Manager as the store sees it: "db" (versions v1, AWSCURRENT, and v2, AWSPREVIOUS),
// "bin" with a binary value, and "gone", scheduled for deletion; it remembers what it was asked.
class Secrets final : public invocation::SecretValues {
  public:
    json get(const std::string&, std::string_view id, const std::optional<std::string>& version,
             const std::optional<std::string>& stage, const models::caller::Caller&) override {
        // Written as "id version stage" with "-" for an absent part, so "db - v2" is a lookup by
        // stage and "db v2 -" one by version.
        asked.push_back(std::string(id) + " " + version.value_or("-") + " " + stage.value_or("-"));
        if (id == "gone")
            throw AwsError::client("InvalidRequestException", "Secret is scheduled for deletion");
        if (id == "bin") return {{"ARN", "arn:bin"}, {"SecretBinary", "AAEC"}};
        // An empty optional compares unequal to any string, so no presence check is needed. Only
        // the matching argument counts: "v2" passed as a stage selects nothing here.
        const bool previous = stage == "AWSPREVIOUS" || version == "v2";
        const bool current = (!stage && !version) || stage == "AWSCURRENT" || version == "v1";
        // A stage named "v2" or "v9" ends here as not found, which is the answer that makes the
        // store ask again with the same text as a version.
        if (id != "db" || (!previous && !current)) {
            throw AwsError::client("ResourceNotFoundException", "Secret or version was not found");
        }
        // The json object keeps its keys sorted, which fixes the text of the SourceResult string
        // expected in the references test.
        return {{"ARN", "arn:db"},
                {"CreatedDate", 1.5},
                {"Name", "db"},
                {"SecretString", previous ? "old" : "new"}};
    }
    std::optional<std::string> arn_of(const std::string&, std::string_view) override {
        // With no ARN known here, `referenced_secret` has to fall back on the ARN built from the
        // secret's identifier.
        return std::nullopt;
    }
    std::optional<std::string> resource_policy(const std::string&, std::string_view) override {
        return std::nullopt;
    }
    std::vector<std::string> asked;
};

class ParameterStoreTest : public ::testing::Test {
  protected:
    // The members declared further down are already initialized when a constructor body runs, so
    // `open` may use the clock, the catalog and the fakes here.
    ParameterStoreTest() { store = open(); }

    // Builds a store over the fixture's shared catalog and log directory. Called a second time, it
    // meets whatever the previous store left in them.
    std::shared_ptr<ParameterStore> open() {
        auto made = std::make_shared<ParameterStore>(account, clock, std::string(account) + "/ssm");
        // The collaborators are attached before `start` and before the pointer is handed out,
        // since attaching is meant for a store not yet shared.
        made->with_protector(protector).with_keys(keys).with_secrets(secrets);
        // The log gets the same "<account>/ssm" text as the store's sealing name space and the
        // same directory at each opening, so a new store finds the earlier one's records.
        made->start(catalog, std::make_shared<clients::catalog::ChangeLog>(
                                 directory.path(), "ssm", std::string(account) + "/ssm", nullptr,
                                 clients::catalog::ChangeLog::Options{}));
        return made;
    }
    // Stops the store (writing its checkpoint when `checkpoint`) and opens it again.
    void reopen(bool checkpoint) {
        // Without the stop, the changes since the last snapshot have to come back from the change
        // log; with it they come back from the checkpoint.
        if (checkpoint) store->stop();
        // The old store is released before the next is built, so that two stores do not hold the
        // same log directory at once.
        store.reset();
        store = open();
    }

    json put(PutParameter request, const std::string& in = region) {
        return store->put(in, std::move(request), caller);
    }
    // Leaves Tier unset, so the region's default-tier setting decides it. With `overwrite` true
    // this also creates a name that does not exist yet, which the loops below use for their first
    // version.
    json put(const std::string& name, const std::string& value, bool overwrite = false,
             const std::string& type = "String") {
        PutParameter request;
        request.name = name;
        request.value = value;
        request.type = type;
        request.overwrite = overwrite;
        return put(std::move(request));
    }
    // Without `decrypt` a SecureString comes back as its sealed text; `value` asks for the clear
    // one.
    json get(const std::string& text, bool decrypt = false) {
        return store->get_with_decryption(region, text, decrypt, caller);
    }
    std::string value(const std::string& text) { return get(text, true)["Value"]; }
    // The names a listing gives in one page.
    template <class List>
    std::vector<std::string> names(const List& listing) {
        std::vector<std::string> out;
        for (const auto& item : listing.items) out.push_back(item["Name"]);
        return out;
    }
    // The window is a start position and a page size, so {0, 50} is the first fifty entries. The
    // lambda may hold it by reference because the store calls it before this call returns.
    Page<json> by_path(const std::string& path, bool recursive,
                       std::vector<ParameterFilter> filters = {}, Window window = {0, 50}) {
        return store->by_path_with_decryption(
            region, path, recursive, filters, false, [&] { return window; }, caller);
    }
    Page<json> describe(std::vector<ParameterFilter> filters, Window window = {0, 50}) {
        return store->describe(region, filters, [&] { return window; });
    }
    // Builds the Policies document with a single Expiration policy at the given Unix time.
    // `json::array` makes the outer braces a list, so that one policy is still an array of one.
    static json expiring_at(std::int64_t seconds) {
        const auto when =
            models::date_time::rfc3339(models::date_time::Instant(std::chrono::seconds(seconds)));
        return json::array(
            {{{"Type", "Expiration"}, {"Version", "1.0"}, {"Attributes", {{"Timestamp", when}}}}});
    }
    // Puts `name` as an Advanced parameter that expires `after` seconds from now.
    void put_expiring(const std::string& name, std::int64_t after) {
        // Advanced is required here because policies on a Standard parameter are refused.
        // Overwrite stays off, so `name` must be unused or expired.
        PutParameter request;
        request.name = name;
        request.value = "e";
        request.type = "String";
        request.tier = "Advanced";
        request.policies = expiring_at(now + after).dump();
        put(std::move(request));
    }
    // Moves the clock and `now` together, because expiry times are computed from `now` and judged
    // by the clock. A test that sets the clock directly has to bring it back to `now` before
    // relying on both.
    void advance(std::int64_t seconds) {
        clock->advance(std::chrono::seconds(seconds));
        now += seconds;
    }

    // Declared first and so destroyed last, after the store that keeps its log in it.
    test_support::TempDirectory directory;
    // Must stay above `clock`, whose initializer reads it.
    std::int64_t now = 1'700'000'000;
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(now)));
    // One fixed key for the whole test, so that a reopened store can open the values its
    // predecessor sealed.
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector = [] {
        std::array<unsigned char, 32> key{};
        key.fill(7);
        return clients::catalog::protection::SecretProtector::from_key(key);
    }();
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::shared_ptr<Secrets> secrets = std::make_shared<Secrets>();
    // Owned by the fixture rather than the store, so the checkpoint written by one store is there
    // for the next.
    std::shared_ptr<clients::catalog::MemorySnapshotStore> catalog =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    models::caller::Caller caller{"arn:aws:iam::123456789012:user/u", "u", "AKIA", ""};
    // Declared last and so destroyed first, while the catalog, the clock and the directory still
    // exist.
    std::shared_ptr<ParameterStore> store;
};

TEST_F(ParameterStoreTest, References) {
    // Three versions holding "v1" to "v3", so the value read back tells which version a selector
    // reached.
    for (int version = 1; version <= 3; ++version)
        put("/app/db", "v" + std::to_string(version), true);
    store->labels(region, "/app/db", 2, {"live"}, false);
    // A name without a leading slash. Its ARN ends in "parameter/appx" and must resolve to "appx",
    // while "parameter/app/db" must resolve to "/app/db".
    put("appx", "literal");
    const std::string not_found = "ParameterNotFound: Parameter was not found";
    const std::string no_version = "ParameterVersionNotFound: Parameter version was not found";
    const struct {
        std::string text;
        std::string expected;  // the value, or the failure
        // Looked at only when the read succeeds. The selector is echoed as written, with its
        // colon: blanks around the text are dropped, but the sign in ":+3" stays although it
        // selects version 3.
        std::optional<std::string> selector;
    } cases[] = {
        {"/app/db", "v3", std::nullopt},
        {"  /app/db:+3  ", "v3", ":+3"},
        {"/app/db:1", "v1", ":1"},
        {"/app/db:live", "v2", ":live"},
        {"/app/db:0", no_version, std::nullopt},
        {"/app/db:7", no_version, std::nullopt},
        {"/app/db:dead", no_version, std::nullopt},
        {"/app/db:", "ValidationException: Selector must not be empty", std::nullopt},
        {arn_prefix_text + "app/db:live", "v2", ":live"},
        {arn_prefix_text + "appx", "literal", std::nullopt},
        {"arn:aws:ssm:us-west-2:123456789012:parameter/app/db", not_found, std::nullopt},
        {"arn:aws:ssm:us-east-1:999999999999:parameter/app/db", not_found, std::nullopt},
        {"/nope", not_found, std::nullopt},
        {"/app//db", "ValidationException: Invalid parameter name or hierarchy", std::nullopt},
    };
    for (const auto& c : cases) {
        json read;
        const auto failed = failure([&] { read = get(c.text); });
        // A row that was expected to fail but did not falls through to the value check, where the
        // failure text cannot match the value read.
        if (failed != "none") {
            EXPECT_EQ(failed, c.expected) << c.text;
            continue;
        }
        EXPECT_EQ(read["Value"], c.expected) << c.text;
        // An absent "Selector" key counts as no selector, so the reply must leave the key out
        // rather than send it empty.
        EXPECT_EQ(
            read.contains("Selector") ? std::optional<std::string>(read["Selector"]) : std::nullopt,
            c.selector)
            << c.text;
    }
    EXPECT_EQ(failure([&] { store->history_with_decryption(region, "/app/db:1", false, caller); }),
              "ValidationException: This operation does not accept version selectors");
    // A missing name and a missing version are reported as invalid instead of failing the call,
    // with the selector kept in the reported text.
    const auto many = store->get_many_with_decryption(
        region, {"/app/db", "/nope", "/app/db:9", "appx", "/app/db"}, false, caller);
    EXPECT_EQ(many["InvalidParameters"], json({"/nope", "/app/db:9"}));
    std::vector<std::string> listed;
    for (const auto& parameter : many["Parameters"]) listed.push_back(parameter["Name"]);
    // A repeated name is returned twice. The order is not that of the request: the second
    // "/app/db" was asked for last but comes before "appx".
    EXPECT_EQ(listed, (std::vector<std::string>{"/app/db", "/app/db", "appx"}));
    // A malformed text, unlike a missing parameter, fails the whole call.
    EXPECT_EQ(
        failure([&] { store->get_many_with_decryption(region, {"/app/db:"}, false, caller); }),
        "ValidationException: Selector must not be empty");
}

TEST_F(ParameterStoreTest, TiersValuesAndPatterns) {
    const auto request = [](std::string name, std::string value) {
        PutParameter out;
        out.name = std::move(name);
        out.value = std::move(value);
        out.type = "String";
        return out;
    };
    // Takes the base request by value, so each row changes its own copy.
    const auto with = [&](PutParameter base, auto change) {
        change(base);
        return base;
    };
    // These three puts are the ground for the overwrite rows: an Advanced parameter, a Standard
    // one, and one whose stored pattern must still bind a later put that names no pattern.
    put(with(request("/adv", "a"), [](auto& r) { r.tier = "Advanced"; }));
    put(request("/std", "s"));
    put(with(request("/pattern", "12"), [](auto& r) { r.allowed_pattern = R"(\d+)"; }));
    const auto invalid = [](std::string message) { return "ValidationException: " + message; };
    const std::string mismatch =
        "ParameterPatternMismatchException: Value does not match AllowedPattern";
    // One hour ahead of a clock that stands still in this test, so the policy is valid in each row
    // that uses it.
    const json expiring = expiring_at(now + 3600);
    const struct {
        // The sizes sit on both sides of the limits: 4096 bytes fit Standard, 4097 need Advanced,
        // and 8193 are refused there. The pattern "a)|(b" is unbalanced alone but would balance if
        // wrapped in a group, as in "(a)|(b)", and could then accept "axyz"; it has to be refused
        // instead.
        PutParameter request;
        std::string expected;  // the tier, or the failure
    } cases[] = {
        {with(request("/it1", std::string(4096, 'x')),
              [](auto& r) { r.tier = "Intelligent-Tiering"; }),
         "Standard"},
        {with(request("/it2", std::string(4097, 'x')),
              [](auto& r) { r.tier = "Intelligent-Tiering"; }),
         "Advanced"},
        {with(request("/it3", "x"),
              [&](auto& r) {
                  // The value is one byte long, so size alone would give Standard; the policy is
                  // what raises the choice to Advanced.
                  r.tier = "Intelligent-Tiering";
                  r.policies = expiring.dump();
              }),
         "Advanced"},
        {with(request("/adv", "b"), [](auto& r) { r.overwrite = true; }), "Advanced"},
        {with(request("/adv", "b"),
              [](auto& r) {
                  // Intelligent-Tiering never lowers the tier of this stored parameter: the
                  // one-byte value would fit Standard, yet the result stays Advanced.
                  r.overwrite = true;
                  r.tier = "Intelligent-Tiering";
              }),
         "Advanced"},
        {with(request("/adv", "b"),
              [](auto& r) {
                  // Asking for Standard outright is an error rather than a silent keep, in
                  // contrast to the row above.
                  r.overwrite = true;
                  r.tier = "Standard";
              }),
         invalid("Advanced parameters cannot be downgraded to Standard")},
        {with(request("/s1", "x"), [&](auto& r) { r.policies = expiring.dump(); }),
         invalid("Parameter policies require the Advanced tier")},
        {request("/s2", std::string(4096, 'x')), "Standard"},
        {request("/s3", std::string(4097, 'x')),
         invalid("Value exceeds the parameter tier size limit or is empty")},
        {request("/s4", ""), invalid("Value exceeds the parameter tier size limit or is empty")},
        {with(request("/a1", std::string(8193, 'x')), [](auto& r) { r.tier = "Advanced"; }),
         invalid("Value exceeds the parameter tier size limit or is empty")},
        {with(request("/t", "x"), [](auto& r) { r.tier = "standard"; }),
         invalid("Tier must be Standard, Advanced or Intelligent-Tiering")},
        {with(request("/l1", "a,b"), [](auto& r) { r.type = "StringList"; }), "Standard"},
        {with(request("/l2", "a,,b"), [](auto& r) { r.type = "StringList"; }),
         invalid("StringList cannot contain empty entries")},
        {with(request("/l3", "a, \t,b"), [](auto& r) { r.type = "StringList"; }),
         invalid("StringList cannot contain empty entries")},
        {with(request("/l4", "a,"), [](auto& r) { r.type = "StringList"; }),
         invalid("StringList cannot contain empty entries")},
        {with(request("/p1", "12a"), [](auto& r) { r.allowed_pattern = R"(\d+)"; }), mismatch},
        {with(request("/pattern", "1x"), [](auto& r) { r.overwrite = true; }), mismatch},
        {with(request("/pattern", "345"), [](auto& r) { r.overwrite = true; }), "Standard"},
        {with(request("/p2", "axyz"), [](auto& r) { r.allowed_pattern = "a)|(b"; }),
         "InvalidAllowedPatternException: AllowedPattern is not a supported regular expression"},
        {with(request("/p3", "b"), [](auto& r) { r.allowed_pattern = "a|b"; }), "Standard"},
        {with(request("/p4", "anything"), [](auto& r) { r.allowed_pattern = ""; }), "Standard"},
        {with(request("/p5", "x"), [](auto& r) { r.allowed_pattern = std::string(1025, 'x'); }),
         invalid("AllowedPattern is too long")},
        {with(request("/k1", "x"), [](auto& r) { r.key_id = "alias/aws/ssm"; }),
         "UnsupportedOperation: Only the local default alias/aws/ssm key is supported for "
         "SecureString"},
        {with(request("/std", "x"),
              [](auto& r) {
                  // "/std" was created as a String, so the overwrite fails on its type.
                  r.type = "SecureString";
                  r.overwrite = true;
              }),
         "HierarchyTypeMismatchException: An existing parameter cannot change its type"},
        {with(request("/d", "x"), [](auto& r) { r.description = std::string(1024, 'd'); }),
         "Standard"},
        {with(request("/d2", "x"), [](auto& r) { r.description = std::string(1025, 'd'); }),
         invalid("Description is too long")},
        {with(request("/n", "x"), [](auto& r) { r.type.reset(); }),
         invalid("Type is required when creating a parameter")},
        {with(request("/APP", "x"), [](auto& r) { r.type = "Text"; }),
         invalid("Type must be String, StringList or SecureString")},
        {with(request("std", "x"), [](auto&) {}),
         invalid("A parameter with this ARN already exists under a different spelling")},
        {with(request("/std", "x"),
              [](auto& r) {
                  // Tags are taken when a parameter is created; on an overwrite they are refused
                  // rather than merged or ignored.
                  r.overwrite = true;
                  r.tags = {{"k", "v"}};
              }),
         invalid("Use AddTagsToResource to tag an existing parameter")},
    };
    for (const auto& c : cases) {
        std::string outcome;
        const auto failed = failure([&] { outcome = put(c.request)["Tier"]; });
        // An unexpected failure shows its own text in the mismatch, and the parameter's name tells
        // which row it was.
        EXPECT_EQ(failed == "none" ? outcome : failed, c.expected) << c.request.name;
    }
    // The same name in another region is another parameter.
    EXPECT_EQ(put(request("std", "x"), "us-west-2")["Version"], 1);
    // A description of 1024 characters of two bytes each is not too long.
    EXPECT_EQ(put(with(request("/wide", "x"),
                       [](auto& r) {
                           std::string text;
                           for (int n = 0; n < 1024; ++n) text += "\xc3\xa9";
                           r.description = text;
                       }))["Version"],
              1);
    // Under the default tier Advanced, an overwrite of a Standard parameter without a tier is
    // Advanced.
    store->change_setting(region, "/ssm/parameter-store/default-parameter-tier", "Advanced");
    EXPECT_EQ(put("/std", "s2", true)["Tier"], "Advanced");
    // A new name without a tier follows the setting as well. These checks come last because the
    // setting would change the outcome of the tierless rows above.
    EXPECT_EQ(put("/fresh", "f")["Tier"], "Advanced");
}

TEST_F(ParameterStoreTest, VersionsLabelsAndTheOldestVersion) {
    // Fills the parameter to its limit of 100 versions.
    for (int n = 1; n <= 100; ++n) put("/v", "v" + std::to_string(n), true);
    // A label on the oldest version protects it from being dropped, so the next put has to be
    // refused instead of losing a labelled version.
    store->labels(region, "/v", 1, {"first"}, false);
    EXPECT_EQ(
        failure([&] { put("/v", "v101", true); }),
        "ParameterMaxVersionLimitExceeded: Move labels off the oldest version before updating");
    // The refused put neither added a version nor dropped one.
    EXPECT_EQ(store->history_with_decryption(region, "/v", false, caller).size(), 100u);
    // Moving the label to version 2 frees the oldest version: the 101st put drops it.
    EXPECT_EQ(store->labels(region, "/v", 2, {"first", "1bad", "AWSx"}, false),
              json({{"InvalidLabels", {"1bad", "AWSx"}}, {"ParameterVersion", 2}}));
    // Numbers go on rising when old versions are dropped: the parameter now holds versions 2 to
    // 101, again 100 of them.
    EXPECT_EQ(put("/v", "v101", true)["Version"], 101);
    const auto history = store->history_with_decryption(region, "/v", false, caller);
    EXPECT_EQ(history.front()["Version"], 2);
    // A label belongs to one version at a time, so setting "first" on version 2 took it off
    // version 1. The two invalid labels of that call did not stop the valid one.
    EXPECT_EQ(history.front()["Labels"], json({"first"}));
    EXPECT_EQ(failure([&] { get("/v:1"); }),
              "ParameterVersionNotFound: Parameter version was not found");

    std::vector<std::string> ten;
    // Labels l0 to l9 bring version 5 exactly to its limit of ten.
    for (int n = 0; n < 10; ++n) ten.push_back("l" + std::to_string(n));
    store->labels(region, "/v", 5, ten, false);
    EXPECT_EQ(failure([&] { store->labels(region, "/v", 5, {"l10"}, false); }),
              "ParameterVersionLabelLimitExceeded: A version can have at most 10 labels");
    // Setting a label the version already has adds nothing, so it passes even with the version
    // full.
    EXPECT_EQ(store->labels(region, "/v", 5, {"l3"}, false)["InvalidLabels"], json::array());
    // Without a version the latest one is labelled, here 101.
    EXPECT_EQ(store->labels(region, "/v", std::nullopt, {"top"}, false)["ParameterVersion"], 101);
    // Removal is judged entry by entry. "top" sits on version 101 and not on 5, the second "l1"
    // finds the label already gone, and "9x" is not a valid label, so these three are reported
    // while the first "l1" is removed.
    EXPECT_EQ(store->labels(region, "/v", 5, {"top", "l1", "l1", "9x"}, true),
              json({{"InvalidLabels", {"top", "l1", "9x"}}, {"RemovedLabels", {"l1"}}}));
    // The failed removal through version 5 left the label on version 101.
    EXPECT_EQ(get("/v:top")["Version"], 101);
    EXPECT_EQ(failure([&] { store->labels(region, "/v", 500, {"x"}, false); }),
              "ParameterVersionNotFound: Parameter version was not found");
    // The limit counts the entries sent, not the distinct labels: eleven copies of "x" are too
    // many.
    EXPECT_EQ(
        failure([&] { store->labels(region, "/v", 5, std::vector<std::string>(11, "x"), false); }),
        "ValidationException: Specify 1 to 10 labels");
    // A selector in the name is refused even when it agrees with the version argument.
    EXPECT_EQ(failure([&] { store->labels(region, "/v:5", 5, {"x"}, false); }),
              "ValidationException: This operation does not accept version selectors");

    // Everything survives a restart from the log, and one from the checkpoint.
    for (const bool checkpoint : {false, true}) {
        reopen(checkpoint);
        EXPECT_EQ(get("/v:first")["Version"], 2);
        // Of version 5's labels "l9" was not removed, so both ways of restoring must bring it
        // back.
        EXPECT_EQ(get("/v:l9")["Version"], 5);
        EXPECT_EQ(store->history_with_decryption(region, "/v", false, caller).size(), 100u);
    }
}

TEST_F(ParameterStoreTest, ExpiredParametersAreAbsentAndSweptByTheNextChange) {
    put_expiring("/e/soon", 10);
    put_expiring("/e/later", 100);
    put("/e/plain", "p");
    EXPECT_EQ(get("/e/soon")["Value"], "e");
    // The clock now stands exactly on the expiry time of "/e/soon", and a parameter counts as
    // expired from that instant on.
    advance(10);
    EXPECT_EQ(failure([&] { get("/e/soon"); }), "ParameterNotFound: Parameter was not found");
    EXPECT_EQ(names(by_path("/e", false)), (std::vector<std::string>{"/e/later", "/e/plain"}));
    EXPECT_EQ(names(describe({})), (std::vector<std::string>{"/e/later", "/e/plain"}));
    EXPECT_EQ(failure([&] { store->tags(region, "/e/soon"); }),
              "ParameterNotFound: Parameter was not found");
    // A delete is a change, but this one fails, so the sweep that would come with it must not
    // last; the read with the clock set back shows that it did not.
    EXPECT_EQ(failure([&] { store->delete_parameter(region, "/e/soon"); }),
              "ParameterNotFound: Parameter was not found");
    // No change swept it: with the clock set back it is there again.
    clock->set(clock::WallTime(std::chrono::seconds(now - 5)));
    // Reads hide an expired parameter by comparing times and do not remove it, so an earlier clock
    // shows it again.
    EXPECT_EQ(get("/e/soon")["Value"], "e");
    clock->set(clock::WallTime(std::chrono::seconds(now)));
    // A change of another parameter sweeps it, for good.
    put("/other", "o");
    // Before the expiry time again, so the failure below can come only from the parameter having
    // been removed, not from its being hidden.
    clock->set(clock::WallTime(std::chrono::seconds(now - 5)));
    EXPECT_EQ(failure([&] { get("/e/soon"); }), "ParameterNotFound: Parameter was not found");
    // The sweep has to be in the stored state too, or the parameter would come back after the
    // restart.
    reopen(true);
    EXPECT_EQ(failure([&] { get("/e/soon"); }), "ParameterNotFound: Parameter was not found");
    // Brings the clock back in step with `now` before `advance` moves both.
    clock->set(clock::WallTime(std::chrono::seconds(now)));
    // A name that expired starts again at version 1, also without Overwrite.
    advance(100);
    // "/e/later" was due 100 seconds after the start and the clock is now at 110, so the put meets
    // a free name rather than an existing parameter.
    EXPECT_EQ(put("/e/later", "new")["Version"], 1);
}

TEST_F(ParameterStoreTest, PagesSkipExpiredParametersWhereverTheyLie) {
    std::vector<std::string> active;
    for (int n = 0; n < 10; ++n) {
        const auto name = "/l/p" + std::to_string(n);
        // Expired entries lie at the start, side by side in the middle and at the end, so that
        // windows begin on them, span them and end at them. Six active names remain: p1, p2, p3,
        // p6, p7 and p8.
        if (n == 0 || n == 4 || n == 5 || n == 9) {
            put_expiring(name, 10);
        } else {
            put(name, "v");
            active.push_back(name);
        }
    }
    // One name lies deeper and one outside "/l"; the one-level listings must leave both out.
    put("/l/deeper/x", "v");
    put("/m", "v");
    // No put follows this, so the expired parameters are still stored and the listings themselves
    // have to skip them.
    advance(10);
    // Every parameter here is a String, so the filter excludes nothing; it is there to make the
    // listing judge entries one by one.
    const ParameterFilter strings{"Type", std::nullopt, {"String"}};
    // Runs one position past the end of the six active names, from 0 to 7, so that an empty last
    // page and a start beyond the list are both covered.
    for (std::uint64_t start = 0; start <= active.size() + 1; ++start) {
        for (std::uint64_t size = 1; size <= 3; ++size) {
            std::vector<std::string> expected;
            for (auto n = start; n < std::min<std::uint64_t>(active.size(), start + size); ++n) {
                expected.push_back(active[n]);
            }
            // Starting exactly at the end is an empty page and not an error: with six names, start
            // 6 is within bounds and start 7 is beyond.
            const bool beyond = start > active.size();
            // Counts active names only. Start 2 with size 3 ends at 5 of 6, so more follow; start
            // 3 with size 3 ends at 6 and nothing does, although the expired "/l/p9" is still
            // stored behind it.
            const bool more = start + size < active.size();
            const Window window{start, size};
            // Positions (no filter) and the walk (a filter every parameter passes) agree.
            for (const auto& page :
                 {by_path("/l", false, {}, window), by_path("/l/", false, {strings}, window),
                  describe({{"Path", "OneLevel", {"/l"}}}, window),
                  describe({{"Path", "OneLevel", {"/l"}}, {"Type", std::nullopt, {"String"}}},
                           window)}) {
                EXPECT_EQ(names(page), beyond ? std::vector<std::string>{} : expected)
                    << start << " " << size;
                EXPECT_EQ(page.beyond, beyond) << start << " " << size;
                EXPECT_EQ(page.more, more && !beyond) << start << " " << size;
            }
        }
    }
    auto all = active;
    // Names come in text order, and "/l/deeper/x" sorts before "/l/p1".
    all.insert(all.begin(), "/l/deeper/x");
    EXPECT_EQ(names(by_path("/l", true)), all);
    // A trailing slash on the path changes nothing, as with "/l/" in the one-level listings above.
    EXPECT_EQ(names(describe({{"Path", "Recursive", {"/l/"}}})), all);
    // The expired /l/p0 lies between the first and the second: the page starts after it.
    EXPECT_EQ(names(by_path("/", true, {}, {1, 3})),
              (std::vector<std::string>{"/l/p1", "/l/p2", "/l/p3"}));
    // One level below the root is "/m" alone; everything else lies under "/l".
    EXPECT_EQ(names(by_path("/", false)), (std::vector<std::string>{"/m"}));
}

TEST_F(ParameterStoreTest, ListingFilters) {
    put("/f/a", "a");
    // No KeyId is given, so this value is kept under the default alias, which the KeyId filters
    // below look for.
    put("/f/b", "b", false, "SecureString");
    PutParameter keyed;
    keyed.name = "/f/c";
    keyed.value = "c";
    keyed.type = "SecureString";
    keyed.key_id = "k1";
    put(keyed);
    // Versions 2 and 3 follow, so that the labels "old" and "new" can sit on different versions of
    // one parameter.
    put("/f/a", "a2", true);
    put("/f/a", "a3", true);
    store->labels(region, "/f/a", 1, {"old"}, false);
    store->labels(region, "/f/a", 3, {"new"}, false);
    store->change_tags(region, "/f/b", {{"team", "core"}}, {});
    // Shows each item as "name:version", since a label filter picks versions and the name alone
    // would not tell which.
    const auto versions = [](const Page<json>& page) {
        std::vector<std::string> out;
        for (const auto& item : page.items) {
            out.push_back(item["Name"].get<std::string>() + ":" +
                          std::to_string(item["Version"].get<int>()));
        }
        return out;
    };
    using Names = std::vector<std::string>;
    // The values of one filter are alternatives, and each matching version is an entry of its own,
    // so the same parameter appears twice.
    EXPECT_EQ(versions(by_path("/f", false, {{"Label", "Equals", {"old", "new"}}})),
              (Names{"/f/a:1", "/f/a:3"}));
    // Separate filters must all hold for the same version. Versions 1 and 3 each carry one of the
    // labels but neither carries both, so nothing is listed.
    EXPECT_EQ(versions(by_path("/f", false,
                               {{"Label", "Equals", {"old"}}, {"Label", "Equals", {"new"}}})),
              Names{});
    // The default alias is matched like a named key. "/f/a" is a plain String and has no key to
    // match.
    EXPECT_EQ(names(by_path("/f", false, {{"KeyId", std::nullopt, {"alias/aws/ssm"}}})),
              Names{"/f/b"});
    EXPECT_EQ(names(by_path("/f", false, {{"Type", "BeginsWith", {"Secure"}}})),
              (Names{"/f/b", "/f/c"}));
    EXPECT_EQ(names(describe({{"KeyId", std::nullopt, {"alias/aws/ssm"}}})), Names{"/f/b"});
    EXPECT_EQ(names(describe({{"KeyId", std::nullopt, {"k1"}}})), Names{"/f/c"});
    EXPECT_EQ(names(describe({{"tag:team", std::nullopt, {"core"}}})), Names{"/f/b"});
    // One matching value is enough for "Contains", so the two names are found through different
    // values.
    EXPECT_EQ(names(describe({{"Name", "Contains", {"f/a", "f/c"}}})), (Names{"/f/a", "/f/c"}));
    EXPECT_EQ(names(describe({{"Tier", std::nullopt, {"Advanced"}}})), Names{});
    EXPECT_EQ(failure([&] {
                  by_path("/f", false, {{"Label", "BeginsWith", {"x"}}});
              }),
              "InvalidFilterKey: Unsupported parameter filter or option");
    // The path needs its leading slash, and an empty level as in "/a//b" is refused with the same
    // message.
    EXPECT_EQ(failure([&] { by_path("f", false); }),
              "ValidationException: Path must be an absolute parameter hierarchy");
    EXPECT_EQ(failure([&] { by_path("/a//b", false); }),
              "ValidationException: Path must be an absolute parameter hierarchy");
    // Another region lists nothing of these.
    EXPECT_TRUE(store->describe("us-west-2", {}, [] { return Window{0, 50}; }).items.empty());
}

TEST_F(ParameterStoreTest, KmsKeysAreAskedForTheCaller) {
    // The name's leading slash is the one after "parameter", so it is not doubled in the ARN.
    const std::string arn = arn_prefix_text + "s";
    PutParameter request;
    request.name = "/s";
    request.value = "clear";
    request.type = "SecureString";
    request.key_id = "k1";
    put(request);
    // KMS is asked for permission under the action "GenerateDataKey" but generates nothing: the
    // fake's `generate` would have thrown.
    EXPECT_EQ(keys->asked, (std::vector<std::string>{"GenerateDataKey k1 " + arn}));
    EXPECT_TRUE(get("/s")["Value"].get<std::string>().starts_with("quoravin:v1:"));
    // Reading the sealed text needs no permission on the key, so the count has not moved.
    EXPECT_EQ(keys->asked.size(), 1u);
    EXPECT_EQ(value("/s"), "clear");
    // The clear value is given only after KMS has been asked about "Decrypt" for the key the
    // version was stored under.
    EXPECT_EQ(keys->asked.back(), "Decrypt k1 " + arn);
    // An overwrite without KeyId keeps the key; the default alias asks nothing.
    EXPECT_EQ(put("/s", "two", true, "SecureString")["Version"], 2);
    EXPECT_EQ(keys->asked.back(), "GenerateDataKey k1 " + arn);
    EXPECT_EQ(store->history_with_decryption(region, "/s", false, caller).back()["KeyId"], "k1");
    request.overwrite = true;
    request.key_id = "alias/aws/ssm";
    request.value = "three";
    // Remembered so that the put and the decrypting read under the default alias can be shown to
    // add no request.
    const auto asked = keys->asked.size();
    put(request);
    EXPECT_EQ(value("/s"), "three");
    EXPECT_EQ(keys->asked.size(), asked);
    // Each version keeps the key it was written with: version 1 still opens under k1 although
    // version 3 uses the default alias.
    EXPECT_EQ(get("/s:1", true)["Value"], "clear");
    // KMS's refusals pass through and store nothing; an unknown key is no KeyId.
    keys->refused = {"Decrypt"};
    EXPECT_EQ(failure([&] { get("/s:2", true); }), "AccessDeniedException: KMS access denied");
    keys->refused = {"GenerateDataKey"};
    // k2 is a known key, so this put reaches the refused action and KMS's own error comes through
    // unchanged.
    request.key_id = "k2";
    EXPECT_EQ(failure([&] { put(request); }), "AccessDeniedException: KMS access denied");
    // The action is still refused here, but the fake reports an unknown key first, and the store
    // turns that "not found" into InvalidKeyId.
    request.key_id = "k9";
    EXPECT_EQ(failure([&] { put(request); }), "InvalidKeyId: KeyId does not name a KMS key");
    // Version 3 is still the latest, so neither refused put left a version behind.
    EXPECT_EQ(get("/s")["Version"], 3);
    keys->refused.clear();
    reopen(false);
    // The sealed value came back through the change log and opens with the same protector key.
    EXPECT_EQ(value("/s:2"), "two");
}

TEST_F(ParameterStoreTest, DeletionAndTags) {
    put("/a", "a");
    put("/b", "b");
    // Names are handled in turn: the first "/a" is deleted, so the second no longer finds it and
    // is reported with the missing "/c".
    EXPECT_EQ(store->delete_many(region, {"/a", "/a", "/c"}),
              json({{"DeletedParameters", {"/a"}}, {"InvalidParameters", {"/a", "/c"}}}));
    // A selector anywhere in the list fails the whole call. "/b" stands before the bad entry and
    // must still survive, which the read below confirms.
    EXPECT_EQ(failure([&] {
                  store->delete_many(region, {"/b", "/b:1"});
              }),
              "ValidationException: This operation does not accept version selectors");
    // Repeated names count one by one towards the limit of ten.
    EXPECT_EQ(failure([&] { store->delete_many(region, std::vector<std::string>(11, "/b")); }),
              "ValidationException: Specify 1 to 10 names");
    EXPECT_EQ(get("/b")["Value"], "b");
    std::vector<models::tag::Tag> fifty;
    // Keys k0 to k49 bring the parameter exactly to its limit of 50 tags.
    for (int n = 0; n < 50; ++n) fifty.push_back({"k" + std::to_string(n), "v"});
    store->change_tags(region, "/b", fifty, {});
    EXPECT_EQ(failure([&] {
                  store->change_tags(region, "/b", {{"extra", "x"}}, {});
              }),
              "ValidationException: At most 50 tags are supported per resource");
    // The limit is judged on the outcome: 50 tags plus "extra" minus "k0" is 50 again, and "k1" is
    // only replaced. Removing a key that is not there is no error.
    store->change_tags(region, "/b", {{"extra", "x"}, {"k1", "new"}}, {"k0", "absent"});
    const auto tags = store->tags(region, "/b")["TagList"];
    EXPECT_EQ(tags.size(), 50u);
    // Tags come sorted by key, so "extra" leads although it was added last, and "k1" follows
    // because "k0" is gone.
    EXPECT_EQ(tags[0], json({{"Key", "extra"}, {"Value", "x"}}));
    EXPECT_EQ(tags[1], json({{"Key", "k1"}, {"Value", "new"}}));
    EXPECT_EQ(failure([&] {
                  store->change_tags(region, "/b", {{"aws:x", "v"}}, {});
              }),
              "ValidationException: Invalid tag key or value");
    // Deleting by ARN reaches the parameter stored as "/b", as the next call by name shows.
    store->delete_parameter(region, arn_prefix_text + "b");
    EXPECT_EQ(failure([&] { store->delete_parameter(region, "/b"); }),
              "ParameterNotFound: Parameter was not found");
    // Created again, it starts at version 1 without its tags.
    EXPECT_EQ(put("/b", "again")["Version"], 1);
    // The tags went with the deleted parameter; the new one under the same name does not inherit
    // them.
    EXPECT_EQ(store->tags(region, "/b")["TagList"], json::array());
}

TEST_F(ParameterStoreTest, TheDefaultTierSetting) {
    const std::string id = "/ssm/parameter-store/default-parameter-tier";
    // The id starts with a slash, which is why none stands between "servicesetting" and it.
    const std::string arn = "arn:aws:ssm:us-east-1:123456789012:servicesetting" + id;
    // Reads the setting by id or ARN and gives "value status". The SettingId in the reply must be
    // the plain id in both cases.
    const auto shown = [&](const std::string& in, const std::string& named) {
        const auto setting = store->setting(in, named)["ServiceSetting"];
        EXPECT_EQ(setting["SettingId"], id);
        return setting["SettingValue"].get<std::string>() + " " +
               setting["Status"].get<std::string>();
    };
    EXPECT_EQ(shown(region, id), "Standard Default");
    // Set through the ARN and read through the id: both name the same setting, which is kept for
    // each region apart.
    store->change_setting(region, arn, "Advanced");
    EXPECT_EQ(shown(region, id), "Advanced Customized");
    EXPECT_EQ(shown("us-west-2", id), "Standard Default");
    reopen(false);
    EXPECT_EQ(shown(region, arn), "Advanced Customized");
    store->change_setting(region, id, "Standard");
    // Choosing the value that is also the default still counts as customized; only a reset brings
    // the status back to Default.
    EXPECT_EQ(shown(region, id), "Standard Customized");
    store->change_setting(region, id, std::nullopt);
    // Resetting a region that was never customized is accepted and does nothing visible.
    store->change_setting("us-west-2", id, std::nullopt);
    EXPECT_EQ(shown(region, id), "Standard Default");
    // Values are case-sensitive, so "standard" is not "Standard".
    EXPECT_EQ(failure([&] { store->change_setting(region, id, "standard"); }),
              "ValidationException: Unsupported default parameter tier");
    // The second id is the right setting under another region's ARN, which is refused like an
    // unknown setting.
    for (const auto& other :
         {std::string("/ssm/other"), "arn:aws:ssm:us-west-2:123456789012:servicesetting" + id}) {
        EXPECT_EQ(
            failure([&] { store->setting(region, other); }),
            "UnsupportedOperation: Only the Parameter Store default tier setting is supported");
    }
}

TEST_F(ParameterStoreTest, SecretsManagerReferences) {
    const std::string prefix = "/aws/reference/secretsmanager/";
    // Decryption is not asked for, yet the Value is clear: the secret is read from Secrets Manager
    // and there is no sealed parameter to show.
    const auto read = get(prefix + "db", false);
    // The reply mixes both sources: the ARN is the secret's, the Name is the one asked for, the
    // date comes from the secret's CreatedDate, and Version is 0 because no stored version stands
    // behind it.
    EXPECT_EQ(read,
              json({{"ARN", "arn:db"},
                    {"DataType", "text"},
                    {"LastModifiedDate", 1.5},
                    {"Name", prefix + "db"},
                    {"SourceResult",
                     R"({"ARN":"arn:db","CreatedDate":1.5,"Name":"db","SecretString":"new"})"},
                    {"Type", "SecureString"},
                    {"Value", "new"},
                    {"Version", 0}}));
    const struct {
        std::string text;
        std::string expected;  // the value, or the failure
        // The lookups in order. A selector is tried as a stage first, and as a version only after
        // "not found"; the error for "gone" is of another kind and is not retried. An invalid
        // selector is refused before anything is asked.
        std::vector<std::string> asked;
    } cases[] = {
        {"db:AWSPREVIOUS", "old", {"db - AWSPREVIOUS"}},
        {"db:v2", "old", {"db - v2", "db v2 -"}},
        {"db:v9",
         "ResourceNotFoundException: Secret or version was not found",
         {"db - v9", "db v9 -"}},
        {"db:bad!",
         "ValidationException: Secret reference selector contains invalid characters",
         {}},
        {"db:", "ValidationException: Secret reference selector contains invalid characters", {}},
        {"bin",
         "UnsupportedOperation: Binary secrets cannot be returned as parameters",
         {"bin - -"}},
        {"gone:AWSCURRENT",
         "InvalidRequestException: Secret is scheduled for deletion",
         {"gone - AWSCURRENT"}},
    };
    for (const auto& c : cases) {
        // Emptied for each row so that the comparison sees this row's lookups alone.
        secrets->asked.clear();
        std::string outcome;
        const auto failed = failure([&] { outcome = get(prefix + c.text, true)["Value"]; });
        EXPECT_EQ(failed == "none" ? outcome : failed, c.expected) << c.text;
        EXPECT_EQ(secrets->asked, c.asked) << c.text;
    }
    EXPECT_EQ(get(prefix + "db:AWSCURRENT")["Selector"], ":AWSCURRENT");
    // A missing secret is no missing parameter: it fails the whole GetParameters.
    EXPECT_EQ(
        failure([&] {
            // "/nope" alone would be listed as invalid; the secret's failure is passed on instead
            // and takes the whole call with it.
            store->get_many_with_decryption(region, {"/nope", prefix + "other"}, false, caller);
        }),
        "ResourceNotFoundException: Secret or version was not found");
    // The selector is no part of the secret's identity and is left out. The ARN is built from the
    // identifier because the fake knows none for it.
    EXPECT_EQ(store->referenced_secret(region, prefix + "db:AWSCURRENT"),
              "arn:aws:secretsmanager:us-east-1:123456789012:secret:db");
    EXPECT_EQ(store->referenced_secret(region, "/app/db"), std::nullopt);
}

TEST_F(ParameterStoreTest, SecureStringsWithoutAProtector) {
    // No collaborators and no `start`: each call below has to be refused before it needs the
    // stored state.
    ParameterStore bare(account, clock, "x/ssm");
    PutParameter request;
    request.name = "/s";
    request.value = "v";
    request.type = "SecureString";
    EXPECT_EQ(failure([&] { bare.put(region, request, caller); }),
              "UnsupportedOperation: SecureString requires the planned secret protection backend");
    EXPECT_EQ(failure([&] {
                  bare.get_with_decryption(region, "/aws/reference/secretsmanager/db", false,
                                           caller);
              }),
              "UnsupportedOperation: Secrets Manager reference backend is not configured");
    // The identifier is checked before the backend: this store has no Secrets Manager either, yet
    // the empty identifier is what is reported.
    EXPECT_EQ(failure([&] {
                  bare.get_with_decryption(region, "/aws/reference/secretsmanager/", false, caller);
              }),
              "ValidationException: Secret reference must contain a secret identifier");
    // Without its trailing slash the prefix is a name, refused as such.
    EXPECT_EQ(failure([&] {
                  bare.get_with_decryption(region, "/aws/reference/secretsmanager", false, caller);
              }),
              "ValidationException: Invalid parameter name or hierarchy");
}

}  // namespace
}  // namespace quoravin::services::ssm
