#include "services/iam/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "services/observability/observability.hpp"
#include "test_support/internal_failure.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::iam::catalog {
namespace {

using clients::catalog::DiskSnapshotStore;
using clients::catalog::protection::SecretProtector;
using nlohmann::json;

constexpr const char* account = "123456789012";

std::shared_ptr<const SecretProtector> test_protector() {
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(7);
    return SecretProtector::from_key(key);
}

models::iam::Role role(const std::string& name) {
    models::iam::Role role;
    role.name = name;
    role.id = "AROA" + name;
    role.arn = std::string("arn:aws:iam::") + account + ":role/" + name;
    role.path = "/";
    role.assume_role_policy = "{}";
    return role;
}

json user(const std::string& name) {
    return {{"arn", std::string("arn:aws:iam::") + account + ":user/" + name}, {"path", "/"}};
}

// A catalog over the real sealed catalog file, and the journal its events reach.
class IamCatalogTest : public ::testing::Test {
  protected:
    std::shared_ptr<DiskSnapshotStore> store() {
        return std::make_shared<DiskSnapshotStore>(directory / "iam.json",
                                                   std::string(account) + "/iam", protector);
    }

    std::unique_ptr<IamCatalog> open() {
        auto catalog = std::make_unique<IamCatalog>(account, IamState{});
        catalog->with_store(store());
        return catalog;
    }

    // The plain text of the stored document, opened from the file as anyone with the key would.
    std::string stored_text() {
        const auto envelope = json::parse(test_support::read_file(directory / "iam.json"));
        return protector->unprotect(envelope.at("protected").get<std::string>(),
                                    std::string(account) + "/iam");
    }

    std::vector<json> events() {
        std::vector<json> out;
        for (const auto& record : journal->records()) out.push_back(record->payload);
        return out;
    }

    test_support::TempDirectory directory;
    std::shared_ptr<const SecretProtector> protector = test_protector();
    std::shared_ptr<observability::journal::Journal> journal =
        observability::journal::Journal::memory(account, 10'000'000);
    std::shared_ptr<observability::Observability> hub = observability::Observability::create(
        {}, account, RegionCatalog({Region("us-east-1")}), std::make_shared<clock::ManualClock>(),
        std::make_shared<ids::SequentialIds>(), journal);
    observability::ObserverScope scope{hub};
};

TEST_F(IamCatalogTest, StoredDocumentKeepsByteOrderedSectionsAndTheIntegerSchema) {
    auto catalog = open();
    EXPECT_FALSE(std::filesystem::exists(directory / "iam.json"));  // nothing until a commit
    catalog->transact([](IamState& state) {
        state.roles.put("alpha", role("alpha"));
        state.roles.put("Zeta", role("Zeta"));
    });
    const std::string text = stored_text();
    EXPECT_EQ(text.rfind(std::string(R"({"account":")") + account +
                             R"(","schema":1,"state":{"account_settings":{},"credentials":{},)"
                             R"("groups":{},"instance_profiles":{},"policies":{},)"
                             R"("policy_metadata":{},"providers":{},"role_metadata":{},)"
                             R"("roles":{"Zeta":{"arn":)",
                         0),
              0u)
        << text;
    EXPECT_LT(text.find(R"("Zeta":)"), text.find(R"("alpha":)"));
    EXPECT_NE(text.find(R"("sessions":{},"users":{}}})"), std::string::npos) << text;

    // A second catalog over the same file reads the same state back.
    auto reopened = open();
    EXPECT_EQ(reopened->read([](const IamState& state) { return state.roles.size(); }), 2u);
    EXPECT_EQ(reopened->read([](const IamState& state) { return *state.roles.find("Zeta"); }),
              role("Zeta"));
}

TEST_F(IamCatalogTest, FailingTransactionLeavesTheFileByteIdenticalAndReportsNothing) {
    auto catalog = open();
    catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    const std::string before = test_support::read_file(directory / "iam.json");
    const auto reported = journal->records().size();

    struct Case {
        const char* name;
        std::function<void(IamState&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"service error",
         [](IamState& state) {
             state.users.put("bob", user("bob"));
             throw AwsError("LimitExceeded", "too many", 409);
         },
         "too many"},
        {"any other exception",
         [](IamState& state) {
             state.users.erase("alice");
             throw std::runtime_error("boom");
         },
         "IAM catalog lock failed"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        try {
            catalog->transact(item.change);
            ADD_FAILURE() << "the transaction succeeded";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, item.message);
        }
        EXPECT_EQ(test_support::read_file(directory / "iam.json"), before);
        EXPECT_EQ(journal->records().size(), reported);
        EXPECT_TRUE(catalog->read([](const IamState& state) {
            return state.users.contains("alice") && !state.users.contains("bob");
        }));
    }
}

TEST_F(IamCatalogTest, ReportsOneEventNamingTheChangedEntities) {
    auto catalog = open();
    const auto result = catalog->transact([](IamState& state) {
        state.users.put("alice", user("alice"));
        return 42;
    });
    EXPECT_EQ(result, 42);
    ASSERT_EQ(journal->records().size(), 1u);
    const json event = events().back();
    EXPECT_EQ(event["source"], "quoravin.iam");
    EXPECT_EQ(event["detail-type"], "IAM Configuration Changed");
    EXPECT_EQ(event["region"], "us-east-1");
    EXPECT_EQ(event["account"], account);
    EXPECT_EQ(event["resources"], json::array({"arn:aws:iam::123456789012:user/alice"}));
    EXPECT_EQ(event["detail"], (json{{"committed", true}}));

    // Changes outside the six reported sections, and no change at all, report nothing.
    catalog->transact([](IamState& state) {
        state.credentials.put("AKIAEXAMPLE", {{"kind", "access"}});
        state.account_settings.put("alias", "example");
    });
    catalog->transact([](IamState&) {});
    EXPECT_EQ(journal->records().size(), 1u);

    // A changed role and a new policy in section order; a removed user by its name.
    catalog->transact([](IamState& state) {
        state.roles.put("r", role("r"));
        models::iam::ManagedPolicy policy;
        policy.name = "p";
        policy.arn = "arn:aws:iam::123456789012:policy/p";
        state.policies.put(policy.arn, policy);
        state.users.erase("alice");
    });
    EXPECT_EQ(events().back()["resources"],
              json::array({"arn:aws:iam::123456789012:role/r", "arn:aws:iam::123456789012:policy/p",
                           "alice"}));
}

TEST_F(IamCatalogTest, TransactionOutsideARequestCommitsWithoutReporting) {
    auto catalog = open();
    observability::ObserverScope outside{nullptr};
    catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    EXPECT_TRUE(journal->records().empty());
    EXPECT_TRUE(open()->read([](const IamState& state) { return state.users.contains("alice"); }));
}

TEST_F(IamCatalogTest, FailedSaveKeepsTheOldState) {
    auto memory = std::make_shared<clients::catalog::MemorySnapshotStore>();
    IamCatalog catalog(account, IamState{});
    catalog.with_store(memory);
    memory->fail_next_save(AwsError::internal("Catalog exceeds storage limit"));
    const auto error = test_support::internal_failure_of([&] {
        catalog.transact([](IamState& state) { state.users.put("alice", user("alice")); });
    });
    EXPECT_EQ(error, "Catalog exceeds storage limit");
    EXPECT_TRUE(catalog.read([](const IamState& state) { return state.users.empty(); }));
    EXPECT_TRUE(journal->records().empty());
    EXPECT_FALSE(memory->document());
}

TEST_F(IamCatalogTest, StoredDocumentsThatDoNotLoad) {
    const json good_state = {{"users", json::object()}};
    const json good_role = json(role("r"));
    struct Case {
        const char* name;
        json document;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"schema 1.0",
         {{"account", account}, {"schema", 1.0}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"schema \"1\"",
         {{"account", account}, {"schema", "1"}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"schema 2",
         {{"account", account}, {"schema", 2}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"no schema",
         {{"account", account}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"another account",
         {{"account", "111111111111"}, {"schema", 1}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"not an object", json::array({account, 1}),
         "IAM catalog schema or account does not match"},
        {"no state", {{"account", account}, {"schema", 1}}, "IAM catalog is corrupt"},
        {"users null",
         {{"account", account}, {"schema", 1}, {"state", {{"users", nullptr}}}},
         "IAM catalog is corrupt"},
        {"users an array",
         {{"account", account}, {"schema", 1}, {"state", {{"users", json::array()}}}},
         "IAM catalog is corrupt"},
        {"role without arn",
         {{"account", account},
          {"schema", 1},
          {"state",
           {{"roles",
             {{"r",
               [&] {
                   json r = good_role;
                   r.erase("arn");
                   return r;
               }()}}}}}},
         "IAM catalog is corrupt"},
        {"role a string",
         {{"account", account}, {"schema", 1}, {"state", {{"roles", {{"r", "r"}}}}}},
         "IAM catalog is corrupt"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        store()->save(item.document);
        IamCatalog catalog(account, IamState{});
        EXPECT_EQ(test_support::internal_failure_of([&] { catalog.with_store(store()); }), item.message);
    }
}

TEST_F(IamCatalogTest, LenientReadingOfWhatTheOwnersKeep) {
    // Unknown members are dropped at the next save; free records keep any JSON type.
    store()->save({{"account", account},
                   {"schema", 1},
                   {"state", {{"users", {{"odd", "just a string"}}}, {"future", {{"x", 1}}}}}});
    auto catalog = open();
    EXPECT_EQ(catalog->read([](const IamState& state) { return *state.users.find("odd"); }),
              "just a string");
    catalog->transact([](IamState&) {});
    const std::string text = stored_text();
    EXPECT_EQ(text.find("future"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("users":{"odd":"just a string"})"), std::string::npos) << text;
}

}  // namespace
}  // namespace quoravin::services::iam::catalog
