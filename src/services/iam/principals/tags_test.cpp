/*
 * Runs user tagging through the directory against a stored IAM state: each test creates or names a
 * user, changes its tags through `iam`, and reads them back through another open() of the same
 * store. The tests cover merging and ordering, the limit of fifty tags over held and new ones
 * together, and which error wins when several apply.
 */
#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/refusal.hpp"
#include "services/iam/principals/component.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::directory {
namespace {

using models::tag::Tag;
using nlohmann::json;
using test_support::error_of;

class UserTagsTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    // Members are initialised in declaration order, so `stored` has to stay above `iam`, whose
    // initialiser calls it.
    std::shared_ptr<Iam> iam = stored.open();

    void create(const std::vector<Tag>& tags) {
        iam->principals().create_principal("user", "bob", "/", tags, std::nullopt);
    }
    // Goes through a new open() call instead of `iam`, so the expectations do not lean on the
    // object that made the change.
    json tags() { return stored.open()->principals().principal("user", "bob").at("tags"); }
};

json tag(const std::string& key, const std::string& value) {
    return {{"key", key}, {"value", value}};
}

TEST_F(UserTagsTest, TaggingMergesByExactKeyAndSorts) {
    create({{"Team", "a"}, {"Env", "dev"}});
    EXPECT_EQ(tags(), (json{tag("Team", "a"), tag("Env", "dev")}));  // as created
    // Keys match by exact case: "env" joins as a new tag while "Env" changes from "dev" to "live".
    // The sorted result puts upper case before lower case, which is why "env" comes last.
    iam->principals().tag_user("bob", {{"env", "x"}, {"Env", "live"}, {"Note", ""}});
    EXPECT_EQ(tags(),
              (json{tag("Env", "live"), tag("Note", ""), tag("Team", "a"), tag("env", "x")}));
    // "missing" is held by no tag; it is passed over without an error and the other two keys still
    // go.
    iam->principals().untag_user("bob", {"Note", "missing", "Env"});
    EXPECT_EQ(tags(), (json{tag("Team", "a"), tag("env", "x")}));
}

TEST_F(UserTagsTest, TheWholeListStaysWithinFiftyTags) {
    std::vector<Tag> held;
    for (int i = 0; i < 49; ++i) held.push_back({"k" + std::to_string(i), "v"});
    create(held);
    // The two tags are valid by themselves; 49 held plus 2 makes 51, one over the limit.
    const auto error = error_of([&] {
        iam->principals().tag_user("bob", {{"new1", ""}, {"new2", ""}});
    });
    EXPECT_EQ(error.code, "InvalidInput");
    EXPECT_EQ(error.message, "Invalid IAM tags");
    EXPECT_EQ(error.status, 400);
    // Still 49: the refused call added neither tag, not even the one that would have fitted.
    EXPECT_EQ(tags().size(), 49u);
    // This tag brings the list to exactly 50. Changing "k3" afterwards must still work, because
    // replacing a value does not lengthen the list.
    iam->principals().tag_user("bob", {{"new1", ""}});
    EXPECT_NO_THROW(iam->principals().tag_user("bob", {{"k3", "changed"}}));
    EXPECT_EQ(tags().size(), 50u);
}

TEST_F(UserTagsTest, TagChecksComeBeforeTheUserLookup) {
    std::vector<std::string> fifty_one;
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k" + std::to_string(i));
    const std::vector<test_support::RefusalRow> cases = {
        {[&] {
             // The repeated key "a" and the unknown user are both wrong here; the tag error has to
             // win.
             iam->principals().tag_user("nobody", {{"a", "1"}, {"a", "2"}});
         },
         "InvalidInput", "Invalid IAM tags"},
        {[&] { iam->principals().untag_user("nobody", fifty_one); }, "InvalidInput",
         "Invalid IAM tags"},
        {[&] {
             iam->principals().tag_user("nobody", {{"a", "1"}});
         },
         "NoSuchEntity", "The user with name nobody cannot be found."},
        {[&] { iam->principals().untag_user("nobody", {"a"}); }, "NoSuchEntity",
         "The user with name nobody cannot be found."},
        {[&] {
             // The space makes the name itself invalid, so the refusal is about the name and not
             // about a user who cannot be found.
             iam->principals().tag_user("no body", {{"a", "1"}});
         },
         "ValidationError", "Invalid IAM entity name"},
    };
    test_support::expect_refusals(cases);
}

}  // namespace
}  // namespace quoravin::services::iam::directory
