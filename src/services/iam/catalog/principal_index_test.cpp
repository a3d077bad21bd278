#include "services/iam/catalog/principal_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quoravin::services::iam::evaluation::principal {
namespace {

using nlohmann::json;

std::string arn_of(const char* kind, unsigned number) {
    return "arn:aws:iam::123456789012:" + std::string(kind) + "/n" + std::to_string(number);
}

// Puts into `table` a Record named `name` holding the `kind` ARN numbered `number`.
template <class Record, class Table>
void put_named(Table& table, const char* kind, const std::string& name, unsigned number) {
    Record record;
    record.name = name;
    record.arn = arn_of(kind, number);
    table.put(name, record);
}

// An index made change by change from the previous state's answers like one made from scratch:
// the first holder of an ARN in key order (several keys may hold one ARN), groups by name and
// the groups listing each user.
TEST(PrincipalIndex, BuiltFromThePreviousStateAnswersAsOneBuiltAnew) {
    std::mt19937 random(28);
    catalog::IamState state;
    state.index = PrincipalIndex::build(state, nullptr);
    for (int step = 0; step < 1500; ++step) {
        catalog::IamState next = state;
        next.index.reset();
        for (int change = 0; change < 1 + static_cast<int>(random() % 5); ++change) {
            const unsigned key = random() % 300;
            const unsigned arn = random() % 150;  // about two keys per ARN
            const std::string name = "k" + std::to_string(key);
            switch (random() % 7) {
                case 0:
                    put_named<models::iam::User>(next.users, "user", name, arn);
                    break;
                case 1: {
                    models::iam::Group group;
                    group.name = "g" + std::to_string(key % 20);
                    group.arn = arn_of("group", arn % 20);
                    group.users = {name, "k" + std::to_string(arn)};
                    next.groups.put(group.name, group);
                    break;
                }
                case 2:
                    put_named<models::iam::Role>(next.roles, "role", name, arn);
                    break;
                case 3:
                    next.users.erase(name);
                    break;
                case 4: {
                    models::iam::ManagedPolicy policy;
                    policy.arn = arn_of("policy", arn);
                    policy.document = R"({"Statement":[]})";
                    next.policies.put(policy.arn, policy);
                    break;
                }
                case 5:
                    next.policies.erase(arn_of("policy", arn));
                    break;
                default:
                    next.roles.erase(name);
                    next.groups.erase("g" + std::to_string(key % 20));
            }
        }
        next.index = PrincipalIndex::build(next, &state);
        state = next;
        const auto fresh = PrincipalIndex::build(state, nullptr);
        for (unsigned arn = 0; arn < 150; ++arn) {
            const auto* user = state.index->user_by_arn(arn_of("user", arn));
            const auto* expected_user = fresh->user_by_arn(arn_of("user", arn));
            ASSERT_EQ(user ? user->key : "-", expected_user ? expected_user->key : "-")
                << "step " << step;
            const auto* role = state.index->role_by_arn(arn_of("role", arn));
            const auto* expected_role = fresh->role_by_arn(arn_of("role", arn));
            ASSERT_EQ(role ? role->key : "-", expected_role ? expected_role->key : "-")
                << "step " << step;
            ASSERT_EQ(state.index->managed(arn_of("policy", arn)) != nullptr,
                      fresh->managed(arn_of("policy", arn)) != nullptr);
            const std::string member = "k" + std::to_string(arn);
            ASSERT_EQ(state.index->groups_listing(member), fresh->groups_listing(member));
        }
        for (unsigned group = 0; group < 20; ++group) {
            const auto name = "g" + std::to_string(group);
            ASSERT_EQ(state.index->group(name) != nullptr, fresh->group(name) != nullptr);
            const auto* by_arn = state.index->group_by_arn(arn_of("group", group));
            const auto* expected = fresh->group_by_arn(arn_of("group", group));
            ASSERT_EQ(by_arn ? by_arn->key : "-", expected ? expected->key : "-");
        }
    }
}

}  // namespace
}  // namespace quoravin::services::iam::evaluation::principal
