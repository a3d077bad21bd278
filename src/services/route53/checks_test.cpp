/*
 * Drives the health checks end to end through HostedZones: requests go in by operation name, and
 * probe results are fed in by hand as observations. The usual path is create, take a copy from
 * due_checks, hand it back to apply_observation, then read the status or the queued metrics. The
 * clock stands still unless a test advances it, which is what makes due times and metric keys
 * predictable. Restarts are played by stopping the zones and opening new ones over the same store,
 * with a store that holds its load back where the timing matters.
 */
#include "services/route53/checks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "clients/catalog/change_log.hpp"
#include "routes/route53/health_requests.hpp"
#include "services/ids/id_source.hpp"
#include "services/route53/health.hpp"
#include "services/route53/health_checks.hpp"
#include "services/route53/probe.hpp"
#include "services/route53/zones.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::route53::zones {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// FailureThreshold 1 lets a single observation turn the health, and RequestInterval 10 makes a
// check due again ten seconds after one. Tests that need a slower turn raise the threshold
// themselves.
json http_config(int port = 8080) {
    return json{{"Type", "HTTP"},
                {"IPAddress", "127.0.0.1"},
                {"Port", port},
                {"RequestInterval", 10},
                {"FailureThreshold", 1}};
}

// Answers each name from a fixed table; other names resolve to nothing.
class TableResolver final : public probe::Resolver {
  public:
    explicit TableResolver(std::map<std::string, std::string> addresses)
        : addresses_(std::move(addresses)) {}
    // An unknown name gives the string alternative of the result, which is the failure; a known
    // one gives one address with the port passed through.
    probe::Resolved resolve(const std::string& host, std::uint16_t port) const override {
        const auto found = addresses_.find(host);
        if (found == addresses_.end()) return std::string("no such name");
        return std::vector<probe::SocketAddress>{{found->second, port}};
    }

  private:
    std::map<std::string, std::string> addresses_;
};

// A store whose load waits until the test lets it go, as a slow disk makes a load at a restart
// end after the server answers.
class HeldStore final : public clients::catalog::SnapshotStore {
  public:
    explicit HeldStore(std::shared_ptr<clients::catalog::SnapshotStore> stored)
        : stored_(std::move(stored)) {}
    // Can be called once per store, since a promise throws when its value is set a second time. A
    // test that restarts several times therefore makes a new store for each restart.
    void let_go() { released_.set_value(); }
    bool encrypted() const override { return stored_->encrypted(); }
    std::optional<nlohmann::json> load() override {
        // Blocks the loading thread until let_go. The shared future stays ready afterwards, so a
        // later load would pass straight through.
        held_.wait();
        return stored_->load();
    }
    void save(const nlohmann::json& state) override { stored_->save(state); }

  private:
    std::shared_ptr<clients::catalog::SnapshotStore> stored_;
    std::promise<void> released_;
    // Must be declared after released_, because members are initialised in declaration order and
    // this one takes its future from that promise.
    std::shared_future<void> held_ = released_.get_future().share();
};

class HealthCheckOperations : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    // The start time is 2024-05-01T12:00:00 UTC, the "CheckedTime" that the restart test expects
    // word for word.
    HealthCheckOperations() : LoggedStorage(std::chrono::seconds(1'714'564'800)) {}

    // Replaced when a test plays a restart, while the store of the base class stays and carries
    // the state over.
    std::unique_ptr<HostedZones> zones;

    void SetUp() override { zones = open(); }
    // Stops whichever instance the test opened last; a test that restarts stops the earlier one
    // itself.
    void TearDown() override { zones->stop(); }

    std::unique_ptr<HostedZones> open() {
        auto opened = std::make_unique<HostedZones>(clock, std::make_shared<ids::RandomIds>(),
                                                    "000000000000/route53");
        // The store and the log name are the same at each opening, so a second call finds what the
        // first instance saved.
        opened->start(store, change_log("route53", "000000000000/route53", {},
                                        clients::catalog::LogFiles::system()));
        return opened;
    }
    // Opened as the server opens it: loaded on a thread of its own from `from`.
    std::unique_ptr<HostedZones> open_loading(
        std::shared_ptr<clients::catalog::SnapshotStore> from) {
        auto opened = std::make_unique<HostedZones>(clock, std::make_shared<ids::RandomIds>(),
                                                    "000000000000/route53");
        // Returns without waiting for the load. A test with a held store depends on that, as it
        // calls let_go only after this function has returned.
        opened->start_loading(
            std::move(from),
            change_log("route53", "000000000000/route53", {}, clients::catalog::LogFiles::system()),
            {});
        return opened;
    }
    // Operations that do not address one check pass no id. Refusals come out as exceptions, which
    // the tests turn into text with outcome_line.
    json call(std::string_view operation, const std::optional<std::string>& id,
              const json& input = json::object()) {
        return zones->health_checks().health_request(
            routes::route53::health::request_of(operation, id, input));
    }
    // The id of a new check.
    std::string create(const std::string& reference, const json& config = http_config()) {
        return call("CreateHealthCheck", std::nullopt,
                    json{{"CallerReference", reference}, {"HealthCheckConfig", config}})
            .at("HealthCheck")
            .at("Id");
    }
    std::string status(const std::string& id) {
        // A check reports a single local observation, so the first entry is the one to read.
        return call("GetHealthCheckStatus",
                    id)["HealthCheckObservations"][0]["StatusReport"]["Status"];
    }
};

// A repeated CallerReference with an equal configuration returns the first answer, and one with a
// different configuration is refused.
TEST_F(HealthCheckOperations, CreationIsIdempotentByCallerReference) {
    const auto created =
        call("CreateHealthCheck", std::nullopt,
             json{{"CallerReference", "hc1"}, {"HealthCheckConfig", http_config()}});
    const auto check = created.at("HealthCheck");
    EXPECT_EQ(check.at("Id").get<std::string>().size(), 36u);
    EXPECT_EQ(check.at("HealthCheckVersion"), 1);
    EXPECT_EQ(check.at("HealthCheckConfig").at("Inverted"), false);
    EXPECT_EQ(check.at("HealthCheckConfig").at("Disabled"), false);
    // Internal members such as "_healthy" and "_generation" start with an underscore and must not
    // reach a caller.
    for (const auto& [name, value] : check.items()) EXPECT_FALSE(name.starts_with("_")) << name;
    // The same configuration, the defaults spelt out, gives the same check.
    auto spelt = http_config();
    spelt["Inverted"] = false;
    // The whole answer is compared, id included. It can match only if the defaults are filled in
    // before the two configurations are compared, since http_config leaves "Inverted" out.
    EXPECT_EQ(call("CreateHealthCheck", std::nullopt,
                   json{{"CallerReference", "hc1"}, {"HealthCheckConfig", spelt}}),
              created);
    EXPECT_EQ(outcome_line([&] { create("hc1", http_config(8081)); }),
              "HealthCheckAlreadyExists: CallerReference already used with a different "
              "configuration");
    // Neither the repeat nor the refused port 8081 added a second check.
    EXPECT_EQ(call("GetHealthCheckCount", std::nullopt)["HealthCheckCount"], 1);
}

// Every refusal leaves the checks as they were.
TEST_F(HealthCheckOperations, BadInputStoresNothing) {
    // The tag set here gives the later tag refusals something they could wrongly remove.
    const auto id = create("base");
    call("ChangeTagsForResource", id,
         json{{"AddTags", json::array({json{{"Key", "keep"}, {"Value", "v"}}})}});
    // A hold on the state before the refusals, compared with the published state once they have
    // all run.
    const auto before = zones->published();
    auto with = [](json config, const char* name, json value) {
        config[name] = std::move(value);
        return config;
    };
    // One more than the 50 tags allowed, with distinct keys so that none of them can merge with
    // another.
    json fifty_one = json::array();
    for (int i = 0; i < 51; ++i) {
        fifty_one.push_back(json{{"Key", "k" + std::to_string(i)}, {"Value", ""}});
    }
    // Rows with on_check set address the base check; the others pass no id, which is how
    // GetHealthCheck and DeleteHealthCheck come to answer that the check does not exist. The rows
    // run in order against the same state, so one that changed something would show in the
    // comparison at the end.
    const struct {
        std::string operation;
        bool on_check;
        json input;
        std::string expected;
    } cases[] = {
        {"CreateHealthCheck", false,
         json{{"CallerReference", "r"}, {"HealthCheckConfig", with(http_config(), "Regions", "x")}},
         "InvalidInput: Unsupported health check configuration field"},
        {"CreateHealthCheck", false,
         json{{"CallerReference", "r"}, {"HealthCheckConfig", json{{"Type", "HTTP"}}}},
         "InvalidInput: Endpoint checks require IPAddress or FullyQualifiedDomainName"},
        {"CreateHealthCheck", false,
         json{{"CallerReference", "r"},
              {"HealthCheckConfig", with(http_config(), "MeasureLatency", true)}},
         "InvalidInput: Latency measurements are not implemented"},
        {"CreateHealthCheck", false,
         json{{"CallerReference", "r"},
              {"HealthCheckConfig", with(http_config(), "Type", "HTTP_STR_MATCH")}},
         "InvalidInput: String-match checks require SearchString of 1..255 bytes"},
        {"CreateHealthCheck", false,
         json{{"CallerReference", std::string(65, 'r')}, {"HealthCheckConfig", http_config()}},
         "InvalidInput: CallerReference requires 1..64 characters"},
        {"CreateHealthCheck", false, json{{"HealthCheckConfig", http_config()}},
         "InvalidInput: CallerReference requires 1..64 characters"},
        {"UpdateHealthCheck", true, json{{"HealthCheckVersion", 7}, {"FailureThreshold", 2}},
         "HealthCheckVersionMismatch: Health check version does not match"},
        {"UpdateHealthCheck", true, json{{"RequestInterval", 30}},
         "InvalidInput: Type, RequestInterval and MeasureLatency are immutable"},
        {"UpdateHealthCheck", true, json{{"MeasureLatency", false}},
         "InvalidInput: Type, RequestInterval and MeasureLatency are immutable"},
        {"UpdateHealthCheck", true, json{{"Regions", json::array({"us-east-1"})}},
         "InvalidInput: Unsupported health check configuration field"},
        {"UpdateHealthCheck", true, json("text"), "InvalidInput: Invalid update"},
        {"ChangeTagsForResource", true,
         json{{"AddTags", json::array({json{{"Key", "aws:x"}, {"Value", "v"}}})}},
         "InvalidInput: Invalid tag key"},
        {"ChangeTagsForResource", true,
         json{{"RemoveTagKeys", json::array({"keep"})},
              {"AddTags", json::array({json{{"Key", "a"}, {"Value", std::string(257, 'v')}}})}},
         "InvalidInput: Invalid tag value"},
        {"ChangeTagsForResource", true, json{{"AddTags", fifty_one}},
         "InvalidInput: At most 50 tags"},
        {"ListHealthChecks", false, json{{"MaxItems", 0}},
         "InvalidInput: MaxItems requires 1..1000"},
        {"ListHealthChecks", false, json{{"MaxItems", 1001}},
         "InvalidInput: MaxItems requires 1..1000"},
        {"GetHealthCheck", false, json::object(), "NoSuchHealthCheck: Health check does not exist"},
        {"DeleteHealthCheck", false, json::object(),
         "NoSuchHealthCheck: Health check does not exist"},
        {"GetHealthCheckLastFailureReason", true, json::object(),
         "InvalidInput: Unsupported health check operation"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(outcome_line([&] {
                      call(row.operation, row.on_check ? std::optional(id) : std::nullopt,
                           row.input);
                  }),
                  row.expected)
            << row.operation << " " << row.input.dump();
    }
    const auto after = zones->published();
    EXPECT_EQ(after->checks.size(), 1u);
    // The full stored record is compared, internal members and tags included. This covers the row
    // that removes "keep" and adds a value of 257 bytes: the removal must not survive the refusal
    // of the addition.
    EXPECT_EQ(*after->checks.find(id), *before->checks.find(id));
}

// With 200 checks stored, a new reference is refused but the known "r7" still gets its check back,
// so the search for the reference has to come before the quota test.
TEST_F(HealthCheckOperations, TheQuotaLeavesRepeatsAlone) {
    for (int i = 0; i < 200; ++i) create("r" + std::to_string(i));
    EXPECT_EQ(outcome_line([&] { create("r200"); }),
              "TooManyHealthChecks: Local health check quota is 200");
    // The length of the id is returned in place of the id, which is random; a refusal would show
    // as its message.
    EXPECT_EQ(outcome_line([&] { return std::to_string(create("r7").size()); }), "36");
}

// Checks made in one second are probed in the order they were made, whatever their ids, and
// each keeps the principal that made it (a role's sessions counting as the role).
TEST_F(HealthCheckOperations, ChecksMadeInOneSecondAreDueInTheirOrderWithTheirOwners) {
    const std::string role = "arn:aws:iam::000000000000:role/prober";
    const std::string callers[] = {"arn:aws:iam::000000000000:user/narrow",
                                   "arn:aws:sts::000000000000:assumed-role/prober/one",
                                   "arn:aws:sts::000000000000:assumed-role/prober/two",
                                   "arn:aws:iam::000000000000:root"};
    // Pairs of id and expected owner, in the order of creation.
    std::vector<std::pair<std::string, std::string>> made;
    // The callers take turns, so check 5 is made by callers[1], a session of the role. With 24
    // random ids, an order by id would practically never agree with the order of creation, and the
    // clock does not move to tell the checks apart.
    for (int i = 0; i < 24; ++i) {
        const auto& caller = callers[i % 4];
        const auto created = zones->health_checks().health_request(
            routes::route53::health::request_of("CreateHealthCheck", std::nullopt,
                                                json{{"CallerReference", "s" + std::to_string(i)},
                                                     {"HealthCheckConfig", http_config()}}),
            owner_of(caller));
        // Both sessions, "one" and "two", are expected under the ARN of the role they assumed;
        // users and the root keep their own.
        made.emplace_back(created.at("HealthCheck").at("Id"),
                          caller.find("assumed-role") != std::string::npos ? role : caller);
    }
    std::vector<std::pair<std::string, std::string>> due;
    // The limit of 200 is above the 24 checks made, so none is cut off. The copies carry internal
    // members such as "_owner", unlike the answers to callers.
    for (const auto& copy : zones->health_checks().due_checks(zones->now_seconds(), 200)) {
        due.emplace_back(copy.at("Id"), copy.at("_owner"));
    }
    // One comparison checks the number of due checks, their order and their owners.
    EXPECT_EQ(due, made);
}

TEST_F(HealthCheckOperations, ListingPagesByIdAndReadsCommitNothing) {
    std::vector<std::string> ids{create("a"), create("b"), create("c")};
    // Ids are random, so the expected listing order has to be found by sorting.
    std::sort(ids.begin(), ids.end());
    // Taken after the creations, so that any commit made by the reads below would show as a
    // different generation.
    const auto generation = zones->generation();
    const auto first = call("ListHealthChecks", std::nullopt, json{{"MaxItems", 2}});
    EXPECT_EQ(first["HealthChecks"].size(), 2u);
    EXPECT_EQ(first["HealthChecks"][0]["Id"], ids[0]);
    EXPECT_EQ(first["IsTruncated"], true);
    // The marker names the first check of the next page and not the last of this one. Passing it
    // back includes that check, so pages of 2 over three checks hold two and then one.
    EXPECT_EQ(first["NextMarker"], ids[2]);
    // The number given in the request comes back as text, and the default of 100 does too.
    EXPECT_EQ(first["MaxItems"], "2");
    EXPECT_EQ(first["Marker"], "");
    const auto second =
        call("ListHealthChecks", std::nullopt, json{{"MaxItems", 2}, {"Marker", ids[2]}});
    EXPECT_EQ(second["HealthChecks"].size(), 1u);
    EXPECT_EQ(second["IsTruncated"], false);
    EXPECT_FALSE(second.contains("NextMarker"));
    EXPECT_EQ(call("ListHealthChecks", std::nullopt)["MaxItems"], "100");
    call("GetHealthCheck", ids[0]);
    call("GetHealthCheckStatus", ids[0]);
    call("ListTagsForResource", ids[0]);
    call("GetHealthCheckCount", std::nullopt);
    // Covers the listings above as well as the single reads.
    EXPECT_EQ(zones->generation(), generation);
}

TEST_F(HealthCheckOperations, AnUpdateRaisesTheVersionAndRestartsTheProbes) {
    const auto id = create("hc");
    // Kept past the update on purpose: it stands for a probe that was started under the old
    // configuration and ends after it.
    const auto copy = zones->health_checks().due_checks(zones->now_seconds(), 16).at(0);
    // One failure is enough to turn the health, as the threshold of http_config is 1.
    ASSERT_TRUE(zones->health_checks().apply_observation(
        copy, {false, "HTTP connection/response failed"}, zones->now_seconds(), true));
    EXPECT_EQ(status(id), "Failure: HTTP connection/response failed");
    // The observation moved "_next" ten seconds ahead and the clock has not moved.
    EXPECT_TRUE(zones->health_checks().due_checks(zones->now_seconds(), 16).empty());
    const auto updated =
        call("UpdateHealthCheck", id, json{{"HealthCheckVersion", 1}, {"FailureThreshold", 2}});
    EXPECT_EQ(updated["HealthCheck"]["HealthCheckVersion"], 2);
    EXPECT_EQ(updated["HealthCheck"]["HealthCheckConfig"]["FailureThreshold"], 2);
    // The observed health survives; the probe of the old configuration no longer lands.
    EXPECT_EQ(status(id), "Failure: HTTP connection/response failed");
    // The copy was taken before the update, so its result is dropped and reported as false.
    // Landing it would credit the new configuration with an answer to the old one.
    EXPECT_FALSE(zones->health_checks().apply_observation(
        copy, {true, "Endpoint answered successfully"}, zones->now_seconds(), true));
    // Due again within the same second, which shows that the update cleared the wait left by the
    // first observation.
    EXPECT_EQ(zones->health_checks().due_checks(zones->now_seconds(), 16).size(), 1u);
    // Naming the immutable "Type" with its stored value is accepted. The request gives no version,
    // so none is compared, yet the version still rises.
    EXPECT_EQ(
        call("UpdateHealthCheck", id, json{{"Type", "HTTP"}})["HealthCheck"]["HealthCheckVersion"],
        3);
}

// Follows a threshold of 2 in both directions, with the reason changing at each step whether or
// not the health turns.
TEST_F(HealthCheckOperations, ThresholdsTurnHealthBothWays) {
    auto config = http_config();
    config["FailureThreshold"] = 2;
    const auto id = create("hc", config);
    auto observe = [&](bool healthy) {
        // at(0) throws when no check is due, so the helper depends on the clock having moved since
        // the last observation.
        const auto copy = zones->health_checks().due_checks(zones->now_seconds(), 16).at(0);
        ASSERT_TRUE(zones->health_checks().apply_observation(
            copy, {healthy, healthy ? "ok" : "down"}, zones->now_seconds(), true));
        // Equal to the RequestInterval of 10, so the check is due again for the next step and its
        // next metric sample gets a key of its own.
        clock->advance(std::chrono::seconds(10));
    };
    // The lone failure in step 1 is wiped out by the success in step 2, so step 3 counts as a
    // first failure and step 4 as the second, which turns the health. On the way back, the success
    // in step 5 is cancelled by step 6, and the run of two in steps 7 and 8 restores it.
    const std::vector<std::pair<bool, std::string>> steps = {
        {false, "Success: down"}, {true, "Success: ok"}, {false, "Success: down"},
        {false, "Failure: down"}, {true, "Failure: ok"}, {false, "Failure: down"},
        {true, "Failure: ok"},    {true, "Success: ok"},
    };
    for (const auto& [healthy, expected] : steps) {
        observe(healthy);
        EXPECT_EQ(status(id), expected);
    }
    // One queued sample per observation, each naming its check.
    EXPECT_EQ(zones->health_checks().queued_metrics(100).size(), steps.size());
}

// A check named as a child cannot be deleted until its parent is gone, and deletion takes the
// check's queued samples with it.
TEST_F(HealthCheckOperations, DeletionRefusesChecksInUseAndDropsQueuedWork) {
    const auto child = create("child");
    const auto parent = create("parent", json{{"Type", "CALCULATED"},
                                              {"ChildHealthChecks", json::array({child})},
                                              {"HealthThreshold", 1}});
    // The first due check is the child, because a CALCULATED check is not an endpoint and is not
    // probed.
    const auto copy = zones->health_checks().due_checks(zones->now_seconds(), 16).at(0);
    zones->health_checks().apply_observation(copy, {true, "ok"}, zones->now_seconds(), true);
    EXPECT_EQ(zones->health_checks().queued_metrics(100).size(), 1u);
    EXPECT_EQ(outcome_line([&] { call("DeleteHealthCheck", child); }),
              "HealthCheckInUse: Health check is referenced by a DNS record or calculated check");
    // The order matters: once the parent is deleted nothing refers to the child any more.
    call("DeleteHealthCheck", parent);
    call("DeleteHealthCheck", child);
    EXPECT_EQ(call("GetHealthCheckCount", std::nullopt)["HealthCheckCount"], 0);
    EXPECT_TRUE(zones->health_checks().queued_metrics(100).empty());
}

// Stores a configuration, a version and tags, then reads them back from a second instance.
TEST_F(HealthCheckOperations, StatusTagsAndVersionsSurviveARestart) {
    auto config = http_config();
    config["Disabled"] = true;
    config["Inverted"] = true;
    const auto id = create("hc", config);
    // A disabled check counts as healthy and "Inverted" turns that round, so the status is a
    // failure although nothing has been observed. The reason is still the initial one.
    EXPECT_EQ(call("GetHealthCheckStatus", id),
              json::parse(R"({"HealthCheckObservations": [{"Region": "local",
                  "IPAddress": "127.0.0.1", "StatusReport": {"CheckedTime":
                  "2024-05-01T12:00:00+00:00", "Status":
                  "Failure: Initial local health; no observation yet"}}]})"));
    // With the inversion gone, the disabled check reads as healthy, which is the status expected
    // after the restart.
    call("UpdateHealthCheck", id, json{{"Inverted", false}});
    call("ChangeTagsForResource", id,
         json{{"AddTags", json::array({json{{"Key", "a"}, {"Value", "1"}},
                                       json{{"Key", "b"}, {"Value", "2"}}})}});
    // Adding a key again moves it to the end; removing and adding one key keeps the added tag.
    call("ChangeTagsForResource", id,
         json{{"RemoveTagKeys", json::array({"b"})},
              {"AddTags", json::array({json{{"Key", "a"}, {"Value", "3"}},
                                       json{{"Key", "b"}, {"Value", "4"}}})}});
    zones->stop();
    zones = open();
    EXPECT_EQ(status(id), "Success: Initial local health; no observation yet");
    // One for the creation and one for the update; the two tag changes do not raise the version.
    EXPECT_EQ(call("GetHealthCheck", id)["HealthCheck"]["HealthCheckVersion"], 2);
    EXPECT_EQ(call("ListTagsForResource", id),
              json::parse(R"({"ResourceTagSet": {"ResourceType": "healthcheck", "ResourceId": ")" +
                          id + R"(", "Tags": [{"Key": "a", "Value": "3"},
                          {"Key": "b", "Value": "4"}]}})"));
}

// The reads that answer from the published state without a transaction.
const std::vector<std::string> check_reads = {"GetHealthCheck", "GetHealthCheckStatus",
                                              "ListTagsForResource", "ListHealthChecks",
                                              "GetHealthCheckCount"};

TEST_F(HealthCheckOperations, CallsDuringALoadAfterARestartSeeTheStoredChecks) {
    // The first name resolves to this host and the second elsewhere, which gives one accepted and
    // one refused endpoint.
    const auto resolver = std::make_shared<const TableResolver>(
        std::map<std::string, std::string>{{"web.test", "127.0.0.1"}, {"away.test", "10.1.2.3"}});
    // Set before the creation, since the check is given by name and the name has to resolve to a
    // local address.
    zones->with_resolver(resolver);
    const auto id = create(
        "kept", json{{"Type", "TCP"}, {"FullyQualifiedDomainName", "web.test"}, {"Port", 80}});
    call("ChangeTagsForResource", id,
         json{{"AddTags", json::array({json{{"Key", "k"}, {"Value", "v"}}})}});
    std::map<std::string, json> before;
    // The id is passed to the listing and the count too, so one loop can serve all the reads. The
    // same calls after the restart must give the same answers.
    for (const auto& operation : check_reads) before[operation] = call(operation, id);
    zones->stop();
    // Each call is sent as the held load is let go: it answers from the loaded checks, never
    // from the empty state before them.
    for (const auto& operation : check_reads) {
        SCOPED_TRACE(operation);
        // A new held store for each read, as a store can be let go once. Each read is thereby the
        // first call to meet a load that is just ending.
        const auto held = std::make_shared<HeldStore>(store);
        zones = open_loading(held);
        // The new instance does not inherit the resolver of the stopped one, and it is set while
        // the load is still held.
        zones->with_resolver(resolver);
        held->let_go();
        // Answers are compared as text, so a refusal shows up as its message in the failure
        // output.
        EXPECT_EQ(outcome_line([&] { return call(operation, id).dump(); }),
                  before[operation].dump());
        zones->stop();
    }
    // An update resolves the name it sets on the loaded check, and refuses one off this host.
    const auto held = std::make_shared<HeldStore>(store);
    zones = open_loading(held);
    zones->with_resolver(resolver);
    held->let_go();
    // The update names no "Type" or "Port", so it has to be merged with the loaded check before
    // the name can be judged.
    EXPECT_EQ(outcome_line([&] {
                  call("UpdateHealthCheck", id, json{{"FullyQualifiedDomainName", "away.test"}});
              }),
              "InvalidInput: " + std::string(health::off_host_message) +
                  ": away.test resolves to 10.1.2.3");
    // The refused update left the stored version as it was.
    EXPECT_EQ(call("GetHealthCheck", id)["HealthCheck"]["HealthCheckVersion"], 1);
}

TEST_F(HealthCheckOperations, CallsAfterAFailedLoadAnswerItsFailure) {
    const auto id = create("kept");
    zones->stop();
    // Armed after the first instance has stopped and just before the second opens, so the failure
    // meets the load under test.
    store->fail_next_load(AwsError::internal("Invalid Route 53 catalog"));
    zones = open_loading(store);
    for (const auto& operation : check_reads) {
        // Every read has to repeat the load's own error. Answering NoSuchHealthCheck or a count of
        // 0 would pass a failed load off as an empty state.
        EXPECT_EQ(outcome_line([&] { call(operation, id); }),
                  "InternalFailure: Invalid Route 53 catalog")
            << operation;
    }
}

TEST_F(HealthCheckOperations, AFullOutboxRefusesTheObservationWhole) {
    const auto id = create("hc");
    // Fills the queue to exactly the limit in one transaction. The entries name another check, so
    // none of them belongs to the one observed below.
    zones->transact([&](HostedZones::Transaction& txn) {
        for (std::size_t i = 0; i < checks::outbox_limit; ++i) {
            txn.put_metric_work("w" + std::to_string(i), json{{"check", "other"}});
        }
    });
    const auto copy = zones->health_checks().due_checks(zones->now_seconds(), 16).at(0);
    // The observation changes the record and queues a sample in one change, so the refusal of the
    // sample must take the record's change with it.
    EXPECT_EQ(outcome_line([&] {
                  zones->health_checks().apply_observation(copy, {false, "down"},
                                                           zones->now_seconds(), true);
              }),
              "InternalFailure: Health metric outbox is full");
    // At a threshold of 1 this failure would have turned the health, so the initial status shows
    // that nothing of it was kept.
    EXPECT_EQ(status(id), "Success: Initial local health; no observation yet");
    // Still due at the same time, so the probe can be repeated.
    EXPECT_EQ(zones->health_checks().due_checks(zones->now_seconds(), 16).size(), 1u);
    // With the export off nothing is queued, and the observation lands.
    EXPECT_TRUE(zones->health_checks().apply_observation(copy, {false, "down"},
                                                         zones->now_seconds(), false));
}

}  // namespace
}  // namespace quoravin::services::route53::zones
