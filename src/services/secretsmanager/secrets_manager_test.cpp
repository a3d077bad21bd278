/*
 * Runs SecretsManager against test storage and checks replies, refusals by exact code and message,
 * and what a restart brings back. The fixture opens one service over storage and a settable clock
 * taken from its base class, and most tests drive that service by region and name. Reopening stops
 * the running service first and loads a new one from the same storage, which is how durability is
 * tested. Two tests build a manager of their own to start it on storage that must be refused.
 * Helpers turn a refusal into one line of text, so tables can hold a value or a refusal in the
 * same column.
 */
#include "services/secretsmanager/secrets_manager.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>
#include <functional>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "test_support/refusal.hpp"
#include "test_support/secrets_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::secretsmanager::service_tests {
namespace {

using nlohmann::json;
using models::secretsmanager::CreateSecret;
using models::secretsmanager::SecretWrite;

// The ARNs spelled out in the tests contain this account and the region below, so a change here
// has to be made there too.
constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";

// "none", or the refusal's code and message.
std::string failure(const std::function<void()>& call) {
    return test_support::outcome_line(call, {"{code} {message}", "none"});
}

// Without a token the service makes the version id itself; with one, the token becomes the version
// id, which lets a test name the version later.
SecretWrite text(std::string value, std::optional<std::string> token = std::nullopt) {
    SecretWrite write;
    write.secret_string = std::move(value);
    write.client_request_token = std::move(token);
    return write;
}

// With no value the write stays empty, for a caller that fills it in itself, as the retried create
// does to add a token.
CreateSecret named(std::string name, std::optional<std::string> value = std::nullopt) {
    CreateSecret create;
    create.name = std::move(name);
    if (value) create.write = text(*value);
    return create;
}

// The storage base holds what outlives a service: the clock, the id source, the protector, the
// snapshot store and the directory of the log.
class SecretsManagerTest : public ::testing::Test, protected test_support::SecretsStorage {
  protected:
    SecretsManagerTest() { service = open(); }

    // Stopping writes the document if anything was logged since the last one. The old service is
    // released before the next one opens, so that two of them do not work on the same storage. The
    // first call, from the constructor, finds no service and just opens one.
    std::shared_ptr<SecretsManager> open() {
        if (service) service->stop();
        service.reset();
        return opened(account);
    }
    // Asks the service for the ARN, because its ending is made at creation and a test cannot write
    // it down beforehand.
    std::string arn(const std::string& name) {
        return service->describe(region, name)["ARN"].get<std::string>();
    }

    // A member of the derived class is destroyed before its base, so the service goes before the
    // storage it uses.
    std::shared_ptr<SecretsManager> service;
};

// Each half spoils one side: first a store that does not seal with a log that has a protector,
// then a sealing store with a log that has none. Either alone must be enough to refuse the start.
TEST_F(SecretsManagerTest, RefusesStorageThatDoesNotSeal) {
    SecretsManager plain(account, ids, clock, "x/secretsmanager");
    EXPECT_EQ(failure([&] {
                  plain.start(std::make_shared<clients::catalog::MemorySnapshotStore>(false),
                              std::make_shared<clients::catalog::ChangeLog>(
                                  directory.path(), "plain", "x/secretsmanager", protector,
                                  clients::catalog::ChangeLog::Options{}));
              }),
              "InternalFailure Secrets Manager requires encrypted storage");
    // The refused start read nothing, so the same object can be started again and meets the same
    // check.
    EXPECT_EQ(failure([&] {
                  plain.start(std::make_shared<clients::catalog::MemorySnapshotStore>(true),
                              std::make_shared<clients::catalog::ChangeLog>(
                                  directory.path(), "plain", "x/secretsmanager", nullptr,
                                  clients::catalog::ChangeLog::Options{}));
              }),
              "InternalFailure Secrets Manager requires encrypted storage");
}

// The altered document is sealed again under the right name space, so it opens normally and the
// refusal comes from reading its content, not from the seal.
TEST_F(SecretsManagerTest, AStoredDocumentThatRepeatsAMemberDoesNotLoad) {
    const std::string ns = std::string(account) + "/secretsmanager";
    service->create(region, named("db", "x"));
    service->stop();  // writes the document
    auto text = store->document().value();
    // The secret's "name" twice: the reader would keep the last one.
    const auto at = text.find(R"("name":"db")");
    // The search relies on the document being written without spaces between members. If that
    // changes, the test stops here instead of loading an unaltered document.
    ASSERT_NE(at, std::string::npos);
    text.insert(at, R"("name":"other",)");
    test_support::write_file(directory / "catalog.json",
                             R"({"format":1,"namespace":")" + ns + R"(","protected":")" +
                                 protector->protect(text, ns) + R"("})");
    // This manager gets a log directory of its own, apart from the fixture's log, so the document
    // on disk is all it has to load.
    SecretsManager reloaded(account, ids, clock, ns);
    EXPECT_EQ(failure([&] {
                  reloaded.start(std::make_shared<clients::catalog::DiskSnapshotStore>(
                                     directory / "catalog.json", ns, protector),
                                 std::make_shared<clients::catalog::ChangeLog>(
                                     directory / "log", "secretsmanager", ns, protector,
                                     clients::catalog::ChangeLog::Options{}));
              }),
              "InternalFailure Secret catalog is corrupt");
}

// An id is tried as a name first, then as a full ARN, then as a partial ARN, which is the full one
// without its final hyphen and six characters. The secrets are named so that these readings
// compete for the same id.
TEST_F(SecretsManagerTest, ResolvesNamesFullAndPartialArnsInTheirOrder) {
    // A name that reads as an ARN prefix, beside the secrets it would name as one.
    const std::string prefix = "arn:aws:secretsmanager:us-east-1:123456789012:secret:";
    service->create(region, named("db", "a"));
    service->create(region, named("db-x", "b"));
    const auto db = arn("db");
    const auto db_x = arn("db-x");
    const auto looks_like_arn = prefix + "db";
    EXPECT_EQ(failure([&] { service->create(region, named(looks_like_arn, "c")); }),
              "InvalidParameterException Invalid secret name");  // ":" is not a name character
    // Takes the six characters that end db's ARN. If they were "abcdef", this secret is called
    // "db-abcdef", and the prefix followed by that name is both db's full ARN and this secret's
    // partial one.
    service->create(region, named("db-" + db.substr(db.size() - 6), "named like an arn"));
    struct Case {
        std::string id;
        std::string found;  // the value read, or the refusal
    };
    // An ARN of another region or account is answered like an unknown name, even though its last
    // part names a secret that exists here.
    const Case cases[] = {
        {"db", "a"},
        {"db-" + db.substr(db.size() - 6), "named like an arn"},  // a name before any ARN
        {db, "a"},
        {prefix + "db", "a"},  // partial: db-x's ARN is 9 bytes longer
        {db_x, "b"},
        {prefix + "db-x", "b"},
        // The full ARN of db, which is also a partial ARN of the secret named after it: the full
        // reading comes first.
        {prefix + "db-" + db.substr(db.size() - 6), "a"},
        {prefix + "db-zzzzzz", "ResourceNotFoundException Secret or version was not found"},
        {"arn:aws:secretsmanager:eu-west-1:123456789012:secret:db",
         "ResourceNotFoundException Secret or version was not found"},
        {"arn:aws:secretsmanager:us-east-1:999999999999:secret:db",
         "ResourceNotFoundException Secret or version was not found"},
        {"nope", "ResourceNotFoundException Secret or version was not found"},
    };
    for (const auto& c : cases) {
        std::string read;
        const auto refusal = failure([&] {
            read = service->get(region, c.id, std::nullopt, std::nullopt)["SecretString"];
        });
        // A read that succeeds gives its value and a refused one its refusal, so one expected
        // string serves both kinds of case.
        EXPECT_EQ(refusal == "none" ? read : refusal, c.found) << c.id;
    }
    // Looking up an ARN does not throw for an unknown id but answers none. The last check asks for
    // "db" in a region where it was not created.
    EXPECT_EQ(service->arn_of(region, prefix + "db"), db);
    EXPECT_EQ(service->arn_of(region, prefix + "new"), std::nullopt);
    EXPECT_EQ(service->arn_of("eu-west-1", "db"), std::nullopt);
}

// The limits are tested on both sides: 31 and 65 are refused, 32 and 64 are accepted and come back
// unchanged as the version id.
TEST_F(SecretsManagerTest, VersionIdsAreTokensOf32To64Bytes) {
    const std::string refused =
        "InvalidParameterException ClientRequestToken must contain 32 to 64 characters";
    // Each letter takes two bytes in UTF-8, so 20 letters make 40 bytes. It is accepted although
    // 20 is below 32, which shows that the length is counted in bytes despite the wording of the
    // message.
    std::string wide;
    for (int n = 0; n < 20; ++n) wide += "é";
    const std::pair<std::string, std::string> cases[] = {
        {std::string(31, 'a'), refused},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), refused},
        {wide, wide},  // 40 bytes
    };
    for (const auto& [token, expected] : cases) {
        std::string made;
        const auto refusal =
            failure([&] { made = service->catalog().version_id(text("x", token)); });
        EXPECT_EQ(refusal == "none" ? made : refusal, expected) << token;
    }
    // An id made by the service is 36 bytes long, inside the range demanded of tokens.
    EXPECT_EQ(service->catalog().version_id(text("x")).size(), 36u);
}

// The steps build on each other. After the put, AWSCURRENT is on v2, and the refused moves must
// leave it there for the later ones to succeed.
TEST_F(SecretsManagerTest, StageMovesFollowTheirRules) {
    const auto v1 = service->create(region, named("db", "one"))["VersionId"].get<std::string>();
    const auto v2 = service->put(region, "db", text("two"))["VersionId"].get<std::string>();
    const auto move = [&](std::string stage, std::optional<std::string> to,
                          std::optional<std::string> from) {
        return failure([&] { service->move_stage(region, "db", stage, to, from); });
    };
    EXPECT_EQ(move("AWSCURRENT", std::nullopt, std::nullopt),
              "InvalidParameterException Specify MoveToVersionId or RemoveFromVersionId");
    EXPECT_EQ(move("", v1, std::nullopt),
              "InvalidParameterException Specify 1 to 20 nonempty version stages of at most "
              "256 characters");
    // v2 holds AWSCURRENT, so moving it elsewhere has to name v2 as the version that loses it.
    // Naming v1, as the next check does, is refused as well.
    EXPECT_EQ(move("AWSCURRENT", v1, std::nullopt),
              "InvalidParameterException RemoveFromVersionId is required to move an attached "
              "stage");
    EXPECT_EQ(move("AWSCURRENT", v1, v1),
              "InvalidParameterException RemoveFromVersionId does not hold this stage");
    // Nothing holds NEW yet, so naming any holder for it is wrong, even an existing version.
    EXPECT_EQ(move("NEW", v1, v2),
              "InvalidParameterException RemoveFromVersionId does not hold this stage");
    // The holder is right this time, so the refusal is about the unknown target version.
    EXPECT_EQ(move("AWSCURRENT", "missing", v2),
              "ResourceNotFoundException Secret or version was not found");
    EXPECT_EQ(move("NEW", v1, std::nullopt), "none");  // a free label needs no holder
    EXPECT_EQ(move("AWSCURRENT", v2, std::nullopt), "none");  // to its own holder
    EXPECT_EQ(move("AWSCURRENT", v1, v2), "none");
    auto stages = service->describe(region, "db")["VersionIdsToStages"];
    // AWSPREVIOUS follows AWSCURRENT's last holder: the move from v2 to v1 leaves it on v2. The
    // labels of a version are compared in order, so they must come sorted.
    EXPECT_EQ(stages, json({{v1, json::array({"AWSCURRENT", "NEW"})},
                           {v2, json::array({"AWSPREVIOUS"})}}));
    EXPECT_EQ(move("AWSCURRENT", std::nullopt, v1), "none");  // removal alone detaches it
    // A read that names neither id nor stage asks for AWSCURRENT, which no version holds now.
    EXPECT_EQ(failure([&] { service->get(region, "db", std::nullopt, std::nullopt); }),
              "ResourceNotFoundException Secret or version was not found");
    // When both are given they must agree: NEW is on v1, not v2. By id alone v2 can still be read,
    // since moving labels does not touch its value.
    EXPECT_EQ(failure([&] { service->get(region, "db", v2, std::string("NEW")); }),
              "InvalidParameterException VersionId and VersionStage do not refer to the same "
              "version");
    EXPECT_EQ(service->get(region, "db", v2, std::nullopt)["SecretString"], "two");
}

TEST_F(SecretsManagerTest, DeletionWindowsTheSweepAndRestore) {
    service->create(region, named("db", "x"));
    service->create(region, named("old", "y"));
    const auto first = service->delete_secret(region, "db", false, 7)["DeletionDate"];
    // The fixture's clock starts at 1,700,000,000 and seven days are 604,800 seconds, so the date
    // is 1,700,604,800.
    EXPECT_EQ(first.get<double>(), 1'700'000'000.0 + 7 * 86'400);
    // Deleting again does not extend the wait: the first date stays, although 30 days were asked
    // for.
    EXPECT_EQ(service->delete_secret(region, "db", false, 30)["DeletionDate"], first);
    EXPECT_EQ(failure([&] { service->put(region, "db", text("z")); }),
              "InvalidRequestException Secret is scheduled for deletion");
    // A scheduled secret still occupies its name, and the refusal says so instead of reporting
    // that the secret already exists.
    EXPECT_EQ(failure([&] { service->create(region, named("db", "x")); }),
              "InvalidRequestException Secret is scheduled for deletion");
    // Time has to move, or the change time after the restore could equal the one before and the
    // strict comparison would fail.
    clock->advance(std::chrono::seconds(5));
    const auto changed_before = service->describe(region, "old")["LastChangedDate"];
    service->restore(region, "old");  // never scheduled: only its change time moves
    EXPECT_GT(service->describe(region, "old")["LastChangedDate"], changed_before);

    // At its deletion time to the millisecond the next call removes it, and it stays removed.
    clock->set(clock::WallTime(std::chrono::seconds(1'700'000'000 + 7 * 86'400)));
    EXPECT_EQ(failure([&] { service->describe(region, "db"); }),
              "ResourceNotFoundException Secret or version was not found");
    // The removal must itself have been recorded; otherwise the reopened catalog would bring the
    // secret back.
    service = open();
    EXPECT_EQ(failure([&] { service->describe(region, "db"); }),
              "ResourceNotFoundException Secret or version was not found");
    // Once swept, the name is free, where the same create was refused before.
    const auto again = service->create(region, named("db", "x"));
    EXPECT_NE(again["ARN"], first);
    // A forced deletion of a name that no secret has is answered, not refused.
    EXPECT_EQ(service->delete_secret(region, "gone", true, std::nullopt)["Name"], "gone");
}

TEST_F(SecretsManagerTest, EveryAcknowledgedChangeSurvivesARestart) {
    service->create(region, named("db", "one"));
    const auto token = std::string(40, 'k');
    // The 40-byte token becomes the version id, by which the value is read after the restart.
    service->put(region, "db", text("two", token));
    service->update(region, "db", std::string("described"), SecretWrite{});
    // The read gives the secret an access time, which then has to survive both restarts along with
    // the other changes.
    service->get(region, "db", std::nullopt, std::nullopt);
    const auto before = service->describe(region, "db");
    service = open();  // from the log
    EXPECT_EQ(service->describe(region, "db"), before);
    EXPECT_EQ(service->get(region, "db", token, std::nullopt)["SecretString"], "two");
    service->stop();  // writes the document
    service = open();
    auto described = service->describe(region, "db");
    EXPECT_EQ(described["Description"], "described");
    EXPECT_TRUE(described.contains("LastAccessedDate"));
    // A retried create answers the stored version; another value is a conflict.
    const auto create = [&](std::string value) {
        // The fixed token is what makes the second create a retry: same token and value answer the
        // stored version, same token with "w" is refused.
        auto request = named("app");
        request.write = text(std::move(value), std::string(32, 'c'));
        return service->create(region, request);
    };
    const auto made = create("v");
    const auto retried = create("v");
    EXPECT_EQ(retried["VersionId"], made["VersionId"]);
    EXPECT_EQ(retried["VersionStages"], json::array({"AWSCURRENT"}));
    EXPECT_EQ(failure([&] { create("w"); }), "ResourceExistsException Secret already exists");
}

TEST_F(SecretsManagerTest, AReadsRecordBecomesDurableWithoutAnotherChange) {
    service->create(region, named("db", "x"));
    // Adds up the sizes of all files whose names start like the log's, so the count does not
    // depend on how many files the log uses.
    const auto logged = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            if (entry.path().filename().string().starts_with("secretsmanager.log")) {
                bytes += entry.file_size();
            }
        }
        return bytes;
    };
    // The create was durable before it replied, so any growth after this point comes from the
    // read.
    const auto before = logged();
    clock->advance(std::chrono::seconds(1));
    service->get(region, "db", std::nullopt, std::nullopt);
    // The reply did not wait for it; the flush behind it writes it soon.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits on real time, because the flush runs on its own and does not follow the fixture's
    // clock. The loop ends at the first growth; 20 seconds is just the limit before the test
    // fails.
    while (logged() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(logged(), before);
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::service_tests
