#include "services/iam/sessions/store.hpp"

#include <algorithm>

#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::sessions {

namespace {

using nlohmann::json;

std::string associated_data(std::string_view key) {
    return std::string(session_label) + std::string(key);
}

}  // namespace

SealedSession seal(const clients::catalog::protection::SecretProtector& protector,
                   const RoleSession& session) {
    return SealedSession{session.key,
                         protector.protect(to_json_text(session), associated_data(session.key)),
                         session.expires};
}

RoleSession open(const clients::catalog::protection::SecretProtector& protector,
                 std::string_view key, const json& entry) {
    std::string sealed;
    if (entry.is_object()) {
        auto found = entry.find("encrypted");
        if (found != entry.end() && found->is_string()) sealed = found->get<std::string>();
    }
    const std::string opened = protector.unprotect(sealed, associated_data(key));
    try {
        return from_json_text(opened);
    } catch (const UnreadableSession&) {
        throw AwsError("InternalFailure", "Corrupt STS session", 500);
    }
}

void store(catalog::IamState& state, const clock::Clock& clock, const SealedSession& sealed,
           const StoreMessages& messages,
           const std::function<void(const catalog::IamState&)>& recheck) {
    // Each entry's expiry was read when it was stored or loaded. Below the limit a store looks
    // at a few entries from the new key on (keys are random, so every entry comes up now and
    // then) and sweeps the ones no longer live; a store into a full store sweeps them all, so the
    // limit counts live sessions while a store's cost does not follow the number kept.
    const auto now = clock.now();
    std::vector<std::string> expired;
    if (state.sessions.size() >= session_limit) {
        for (const auto& [key, entry] : state.sessions) {
            if (!entry->live(now)) expired.push_back(key);
        }
    } else {
        const std::size_t looked = std::min(sweep_batch, state.sessions.size());
        auto next = state.sessions.lower_bound(sealed.key);
        for (std::size_t seen = 0; seen < looked; ++seen, ++next) {
            if (next == state.sessions.end()) next = state.sessions.begin();
            if (!next->second->live(now)) expired.push_back(next->first);
        }
    }
    for (const auto& key : expired) state.sessions.erase(key);
    if (state.sessions.size() >= session_limit) {
        throw AwsError("LimitExceeded",
                       messages.limit + ": the account holds at most " +
                           std::to_string(session_limit) + " active sessions",
                       400);
    }
    if (state.sessions.contains(sealed.key)) {
        throw AwsError("InternalFailure", messages.collision, 500);
    }
    if (recheck) recheck(state);
    state.sessions.put(sealed.key, json{{"encrypted", sealed.encrypted},
                                        {"expires", models::date_time::rfc3339(sealed.expires)}});
}

std::string access_key_text(std::string_view drawn) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string key = "ASIA";
    for (unsigned char byte : drawn) key.push_back(alphabet[byte % 32]);
    return key;
}

RoleSession drawn_session(const credentials::SecretSource& secrets, const clock::Clock& clock,
                          std::string_view account, const models::iam::Role& role,
                          std::string_view session_name, std::int64_t duration) {
    RoleSession issued;
    issued.key = access_key_text(secrets.bytes(16));
    issued.secret = models::base64::encode(secrets.bytes(30));
    issued.token = models::base64::encode(secrets.bytes(96));
    issued.expires = clock.now() + std::chrono::seconds(duration);
    issued.issued = clock.now();
    issued.arn = models::iam::assumed_role_arn(account, role.name, session_name);
    issued.role_arn = role.arn;
    issued.role_id = role.id;
    issued.user_id = role.id + ":" + std::string(session_name);
    return issued;
}

void store_issued(catalog::IamCatalog& catalog, const clock::Clock& clock,
                  const clients::catalog::protection::SecretProtector& protector,
                  const RoleSession& issued, std::string_view role_name,
                  const IssueMessages& messages) {
    std::optional<SealedSession> sealed;
    try {
        sealed = seal(protector, issued);
    } catch (const AwsError&) {
        throw;
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", messages.encoding, 500);
    }
    catalog.transact([&](catalog::IamState& state) {
        store(state, clock, *sealed, messages.store, [&](const catalog::IamState& current) {
            const auto* still = current.roles.find(role_name);
            if (still == nullptr || still->id != issued.role_id) throw messages.role_gone;
        });
    });
}

std::string role_name(std::string_view role_arn) {
    const auto slash = role_arn.rfind('/');
    return std::string(slash == std::string_view::npos ? role_arn : role_arn.substr(slash + 1));
}

}  // namespace quoravin::services::iam::sessions

namespace quoravin::services::iam::directory {

using nlohmann::json;

std::optional<sessions::RoleSession> Sessions::session(std::string_view access_key_id) const {
    // Copy the entry under the lock; open and check it after leaving it.
    const auto entry =
        state_.catalog().read([&](const catalog::IamState& state) -> std::optional<json> {
            const auto* found = state.sessions.find(access_key_id);
            if (found == nullptr) return std::nullopt;
            return found->stored;
        });
    if (!entry) return std::nullopt;
    auto session = sessions::open(*state_.protector(), access_key_id, *entry);

    if (session.directory_binding) {
        validate_directory_binding(*session.directory_binding);
    } else {
        const auto name = sessions::role_name(session.role_arn);
        const AwsError gone("InvalidClientTokenId", "Role session no longer exists", 403);
        try {
            validation::validate_name(name, 64);
        } catch (const AwsError&) {
            throw gone;
        }
        const bool same_role = state_.catalog().read([&](const catalog::IamState& state) {
            const auto* role = state.roles.find(name);
            return role != nullptr && role->id == session.role_id;
        });
        if (!same_role) throw gone;
    }
    if (session.grant_binding) validate_grant_binding(*session.grant_binding);
    return session;
}

}  // namespace quoravin::services::iam::directory
