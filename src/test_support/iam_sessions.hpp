// What the tests of IAM's sessions share: a role made through IAM's own operation from its trust
// policy, the role "builder" planted straight into the state and a session of it, the count of
// stored sessions, and a fixture holding a stored directory whose secrets a test can hook.
// Included only by tests; each call works on the directory it is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "models/iam/records.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/role_session.hpp"
#include "services/invocation/directory_sessions.hpp"
#include "test_support/hooked_secrets.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::session_tests {

// Creates the role `name` under `path` with the trust policy and the longest session given.
inline void create_role(directory::Iam& iam, const std::string& name, std::string trust_policy,
                        std::int64_t max_duration = 3600, const std::string& path = "/") {
    models::iam::NewRole input;
    input.name = name;
    input.path = path;
    input.assume_role_policy = std::move(trust_policy);
    input.max_session_duration = max_duration;
    iam.roles().create_role_with_boundary(std::move(input), std::nullopt);
}

// Plants the role "builder" ("AROABUILDER", path "/") of account 123456789012, with the trust
// policy (none when empty) and inline policies given.
inline void plant_builder(directory::Iam& iam, const std::string& trust_policy = "",
                          std::map<std::string, std::string> inline_policies = {}) {
    iam.catalog().transact([&](catalog::IamState& state) {
        models::iam::Role role;
        role.name = "builder";
        role.id = "AROABUILDER";
        role.arn = "arn:aws:iam::123456789012:role/builder";
        role.path = "/";
        role.assume_role_policy = trust_policy;
        role.inline_policies = std::move(inline_policies);
        state.roles.put("builder", role);
    });
}

// A session "ci" of the role "builder" under the access key `key`, ending at `expires`.
inline sessions::RoleSession builder_session(const std::string& key,
                                             models::date_time::Instant expires) {
    sessions::RoleSession session;
    session.key = key;
    session.secret = "session-secret";
    session.token = "the-token";
    session.arn = "arn:aws:sts::123456789012:assumed-role/builder/ci";
    session.role_arn = "arn:aws:iam::123456789012:role/builder";
    session.role_id = "AROABUILDER";
    session.user_id = "AROABUILDER:ci";
    session.expires = expires;
    return session;
}

// How many sessions the directory's state holds.
inline std::size_t stored_sessions(directory::Iam& iam) {
    return iam.catalog().read([](const catalog::IamState& state) { return state.sessions.size(); });
}

// Accepts every directory binding but one whose text member `member` is `refused`, which it
// refuses with "InvalidClientTokenId" (403) `message`.
class RefusingDirectory : public invocation::DirectorySessionValidator {
  public:
    RefusingDirectory(std::string member, std::string refused, std::string message)
        : member_(std::move(member)), refused_(std::move(refused)), message_(std::move(message)) {}

    void validate(const nlohmann::json& binding) const override {
        if (binding.value(member_, "") == refused_) {
            throw AwsError("InvalidClientTokenId", message_, 403);
        }
    }
    models::authorization::ResourceAuthorization authorization(
        const nlohmann::json&) const override {
        return {};
    }

  private:
    std::string member_;
    std::string refused_;
    std::string message_;
};

// A directory over a fresh store whose secrets come from `secrets`, with the helpers above as
// members.
class HookedDirectoryTest : public ::testing::Test {
  protected:
    HookedDirectoryTest() {
        stored.secrets = secrets;
        iam = stored.open();
    }

    void role(const std::string& name, const std::string& trust_policy,
              std::int64_t max_duration = 3600) {
        create_role(*iam, name, trust_policy, max_duration);
    }
    std::size_t stored_sessions() const { return session_tests::stored_sessions(*iam); }

    test_support::StoredIam stored;
    std::shared_ptr<test_support::HookedSecrets> secrets =
        std::make_shared<test_support::HookedSecrets>();
    std::shared_ptr<directory::Iam> iam;
};

}  // namespace quoravin::services::iam::session_tests
