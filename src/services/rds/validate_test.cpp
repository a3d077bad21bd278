/*
 * Tests the RDS creation and subnet group rules by calling them directly and comparing the refusal
 * with the expected code, message and status. Most creation cases start from one valid request and
 * spoil a single field, so the refusal can come only from that field. Limits are tested on both
 * sides, with the last accepted value next to the first refused one. The expected messages are
 * written out here, so a change of wording in the validator has to be repeated in this file.
 */
#include "services/rds/validate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/refusal.hpp"

namespace quoravin::services::rds::validate {
namespace {

using models::rds::NewDbInstance;
using test_support::Refusal;

// The baseline that creation() admits for either engine. Storage sits at the lower limit of 20,
// and port and tags are left unset, so a test that needs them must add them.
NewDbInstance valid_request(const std::string& engine = "postgres") {
    NewDbInstance request;
    request.identifier = "orders";
    request.engine = engine;
    request.instance_class = "db.t3.micro";
    request.allocated_storage = 20;
    request.master_username = "admin1";
    request.master_password = "S3cret-pw";
    return request;
}

// Builds the expected refusal, not an error to throw. Code and status are the same for nearly all
// the rules, so rows give only the message; a missing class is the exception and spells out its
// own Refusal.
Refusal invalid(const std::string& message) { return {"InvalidParameterValue", message, 400}; }

// Names DBInstanceIdentifier because that is the parameter name creation() passes to identifier().
const std::string identifier_message =
    "The parameter DBInstanceIdentifier is not a valid identifier. Identifiers must begin with a "
    "letter; must contain only ASCII letters, digits, and hyphens; and must not end with a hyphen "
    "or contain two consecutive hyphens.";
const std::string length_message =
    "The parameter MasterUserPassword is not a valid password because it is shorter than 8 "
    "characters or longer than 41 characters.";
const std::string character_message =
    "The parameter MasterUserPassword is not a valid password. Only printable ASCII characters "
    "besides '/', '@', '\"', ' ' may be used.";

// One row of the table: a label shown on failure, an edit applied to a valid request, and the
// expected outcome. A row ending in {} has no refusal and so must be admitted.
struct Case {
    const char* what;
    // The rows pass lambdas taking auto&, which this type fixes to a NewDbInstance reference.
    std::function<void(NewDbInstance&)> change;
    std::optional<Refusal> refusal;  // none: admitted
};

TEST(RdsCreationValidation, RulesApplyInOrderAndTheFirstFailingOneAnswers) {
    // The limit is a parameter because the message quotes the engine's own maximum: 63 for
    // postgres here, 16 for mysql in the next test.
    const auto user_message = [](int max) {
        return "MasterUsername must be 1 to " + std::to_string(max) +
               " letters, digits or underscores, starting with a letter.";
    };
    // Rows follow the order in which creation() checks the fields. Lengths are built as one
    // leading letter plus a filler: "a" and 62 times "b" make 63 characters and pass, while one
    // more makes 64 and fails.
    const std::vector<Case> cases = {
        {"63 characters", [](auto& r) { r.identifier = "a" + std::string(62, 'b'); }, {}},
        {"64 characters", [](auto& r) { r.identifier = "a" + std::string(63, 'b'); },
         invalid(identifier_message)},
        {"one letter", [](auto& r) { r.identifier = "a"; }, {}},
        {"leading digit", [](auto& r) { r.identifier = "1db"; }, invalid(identifier_message)},
        {"trailing hyphen", [](auto& r) { r.identifier = "db-"; }, invalid(identifier_message)},
        {"double hyphen", [](auto& r) { r.identifier = "db--x"; }, invalid(identifier_message)},
        {"underscore", [](auto& r) { r.identifier = "db_x"; }, invalid(identifier_message)},
        {"empty", [](auto& r) { r.identifier = ""; }, invalid(identifier_message)},
        // The identifier is checked before the engine.
        {"both bad",
         [](auto& r) {
             r.identifier = "1db";
             // On its own this engine would be refused with "Invalid DB engine: oracle", so
             // getting the identifier message shows which check ran first.
             r.engine = "oracle";
         },
         invalid(identifier_message)},
        {"engine case", [](auto& r) { r.engine = "MySQL"; },
         invalid("Invalid DB engine: MySQL (engines served: mysql, postgres)")},
        {"engine not served", [](auto& r) { r.engine = "mariadb"; },
         invalid("Invalid DB engine: mariadb (engines served: mysql, postgres)")},
        {"no class", [](auto& r) { r.instance_class.reset(); },
         Refusal{"MissingParameter", "The request must contain the parameter DBInstanceClass",
                 400}},
        {"port 1149", [](auto& r) { r.port = 1149; },
         invalid("Invalid port number: 1149. Valid ports are 1150-65535.")},
        {"port 1150", [](auto& r) { r.port = 1150; }, {}},
        {"port 65535", [](auto& r) { r.port = 65535; }, {}},
        {"port 65536", [](auto& r) { r.port = 65536; },
         invalid("Invalid port number: 65536. Valid ports are 1150-65535.")},
        {"negative port", [](auto& r) { r.port = -5432; },
         invalid("Invalid port number: -5432. Valid ports are 1150-65535.")},
        {"no storage", [](auto& r) { r.allocated_storage.reset(); },
         invalid("Invalid storage size for engine name postgres and storage type gp2: 0")},
        {"storage 19", [](auto& r) { r.allocated_storage = 19; },
         invalid("Invalid storage size for engine name postgres and storage type gp2: 19")},
        {"storage 65537", [](auto& r) { r.allocated_storage = 65537; },
         invalid("Invalid storage size for engine name postgres and storage type gp2: 65537")},
        {"storage 65536", [](auto& r) { r.allocated_storage = 65536; }, {}},
        {"no user", [](auto& r) { r.master_username.reset(); },
         invalid("The parameter MasterUsername must be provided and must not be blank.")},
        {"empty user", [](auto& r) { r.master_username = ""; },
         invalid("The parameter MasterUsername must be provided and must not be blank.")},
        {"leading underscore", [](auto& r) { r.master_username = "_admin"; },
         invalid(user_message(63))},
        {"hyphen in user", [](auto& r) { r.master_username = "ad-min"; },
         invalid(user_message(63))},
        {"postgres user of 63",
         [](auto& r) { r.master_username = "u" + std::string(62, 'x'); },
         {}},
        {"postgres user of 64", [](auto& r) { r.master_username = "u" + std::string(63, 'x'); },
         invalid(user_message(63))},
        {"no password", [](auto& r) { r.master_password.reset(); },
         invalid("The parameter MasterUserPassword must be provided and must not be blank.")},
        {"empty password", [](auto& r) { r.master_password = ""; }, invalid(length_message)},
        // Length before characters.
        {"7 bytes with @", [](auto& r) { r.master_password = "abc@def"; }, invalid(length_message)},
        {"42 bytes", [](auto& r) { r.master_password = std::string(42, 'p'); },
         invalid(length_message)},
        {"8 bytes", [](auto& r) { r.master_password = "abcdefgh"; }, {}},
        {"41 bytes", [](auto& r) { r.master_password = std::string(41, '~'); }, {}},
        {"at-sign", [](auto& r) { r.master_password = "has@sign1"; }, invalid(character_message)},
        {"slash", [](auto& r) { r.master_password = "has/sign1"; }, invalid(character_message)},
        {"quote", [](auto& r) { r.master_password = "has\"sign1"; }, invalid(character_message)},
        {"space", [](auto& r) { r.master_password = "has sign1"; }, invalid(character_message)},
        {"tab", [](auto& r) { r.master_password = "has\tsign1"; }, invalid(character_message)},
        {"non-ASCII", [](auto& r) { r.master_password = "p\xC3\xA4sswort"; },
         invalid(character_message)},
    };
    for (const auto& row : cases) {
        // A fresh request for each row keeps one row's edit from leaking into the next.
        auto request = valid_request();
        row.change(request);
        if (row.refusal) {
            // Compares the whole refusal, so a right message with a wrong code or status also
            // fails.
            EXPECT_EQ(test_support::refusal_of([&] { creation(request); }), *row.refusal)
                << row.what;
        } else {
            EXPECT_NO_THROW(creation(request)) << row.what;
        }
    }
}

// The table above runs on postgres only, so the rules that vary with the engine are repeated here.
// One letter plus 15 makes the 16 characters mysql allows, and one plus 16 makes 17, which is
// refused although postgres would take it.
TEST(RdsCreationValidation, MysqlNamesItsEngineAndAllowsSixteenCharacterUsers) {
    auto request = valid_request("mysql");
    request.master_username = "u" + std::string(15, 'x');
    EXPECT_NO_THROW(creation(request));
    request.master_username = "u" + std::string(16, 'x');
    EXPECT_EQ(test_support::refusal_of([&] { creation(request); }),
              invalid("MasterUsername must be 1 to 16 letters, digits or underscores, starting "
                      "with a letter."));
    // Starting over drops the 17-character user name and leaves the storage size as the only bad
    // value.
    request = valid_request("mysql");
    request.allocated_storage = 19;
    EXPECT_EQ(test_support::refusal_of([&] { creation(request); }),
              invalid("Invalid storage size for engine name mysql and storage type gp2: 19"));
}

TEST(RdsCreationValidation, AnAdmissionCarriesTheRequestsValues) {
    // Admission defaults its engine to postgres, so a mysql request shows that the engine is
    // really carried over.
    auto request = valid_request("mysql");
    request.port = 15432;
    const auto admission = creation(request);
    EXPECT_EQ(admission.engine, DbEngine::mysql);
    EXPECT_EQ(admission.instance_class, "db.t3.micro");
    EXPECT_EQ(admission.master_username, "admin1");
    EXPECT_EQ(admission.master_password, "S3cret-pw");
    EXPECT_EQ(admission.allocated_storage, 20);
    EXPECT_EQ(admission.port, std::optional<std::uint16_t>(15432));
    // Without a port in the request the admission's port stays empty; validation does not fill in
    // an engine default.
    EXPECT_FALSE(creation(valid_request()).port);
}

TEST(RdsSubnetGroupValidation, NamesAndSubnets) {
    // The default of one subnet lets the name cases reach a verdict on the name alone. The last
    // member, the tags, is empty.
    const auto group = [](std::string name, std::vector<std::string> subnets = {"subnet-1"}) {
        return models::rds::NewSubnetGroup{std::move(name), "d", std::move(subnets), {}};
    };
    // One name covers the four punctuation characters allowed besides letters and digits: space,
    // dot, underscore and hyphen.
    EXPECT_NO_THROW(subnet_group(group("my group.1_a-b")));
    EXPECT_NO_THROW(subnet_group(group(std::string(255, 'g'))));
    // Each element is spelled as std::string because a braced list in a range-for needs one common
    // type. The names fail for length (256), the reserved word, emptiness and a forbidden slash,
    // in that order.
    for (const auto& name :
         {std::string(256, 'g'), std::string("default"), std::string(""), std::string("a/b")}) {
        EXPECT_EQ(test_support::refusal_of([&] { subnet_group(group(name)); }),
                  invalid("Invalid DB subnet group name: " + name));
    }
    // The name "g" is valid, so the check gets as far as the empty subnet list.
    EXPECT_EQ(test_support::refusal_of([&] { subnet_group(group("g", {})); }).code,
              "DBSubnetGroupDoesNotCoverEnoughAZs");
}

}  // namespace
}  // namespace quoravin::services::rds::validate
