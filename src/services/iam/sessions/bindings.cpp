// The binding validators of directory and access-grant sessions: their slots in the IAM
// directory and the re-validation every load of such a session runs.
#include "models/error.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/principal_arn.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using nlohmann::json;

AwsError refused(const char* message) { return AwsError("InvalidClientTokenId", message, 403); }

const json* member(const json& binding, const char* name) {
    if (!binding.is_object()) return nullptr;
    auto found = binding.find(name);
    return found == binding.end() ? nullptr : &*found;
}

}  // namespace

void Sessions::set_directory_session_validator(
    std::shared_ptr<const invocation::DirectorySessionValidator> validator) {
    std::lock_guard lock(directory_validator_mutex_);
    directory_validator_ = std::move(validator);
}

void Sessions::set_grant_session_validator(
    std::shared_ptr<const grants::GrantSessionValidator> validator) {
    std::lock_guard lock(grant_validator_mutex_);
    grant_validator_ = std::move(validator);
}

std::shared_ptr<const invocation::DirectorySessionValidator> Sessions::directory_validator() const {
    std::lock_guard lock(directory_validator_mutex_);
    if (!directory_validator_) throw refused("Directory provider unavailable");
    return directory_validator_;
}

void Sessions::validate_directory_binding(const json& binding) const {
    // The validator calls back into this directory, so it runs outside the slot's lock.
    directory_validator()->validate(binding);

    const json* caller_arn = member(binding, "caller_arn");
    const json* caller_id = member(binding, "caller_id");
    if (caller_arn == nullptr || caller_id == nullptr || !caller_arn->is_string() ||
        !caller_id->is_string()) {
        throw refused("Invalid directory identity");
    }
    const auto& arn = caller_arn->get_ref<const std::string&>();
    const auto& id = caller_id->get_ref<const std::string&>();
    const auto kind = sessions::classify_arn(arn, state_.account());
    if (kind == sessions::ArnKind::Root) {
        if (id != state_.account()) throw refused("Invalid directory root identity");
        return;
    }
    const auto name = sessions::entity_name(arn);
    if (kind == sessions::ArnKind::User) {
        std::optional<models::iam::User> user;
        try {
            principals::validate("user", name);
            user = state_.catalog().read(
                [&](const catalog::IamState& state) { return catalog::user(state, name); });
        } catch (const AwsError&) {
            throw refused("Directory user no longer exists");
        }
        if (user->arn != arn || user->id != id) throw refused("Directory identity replaced");
        return;
    }
    if (kind == sessions::ArnKind::Role) {
        std::optional<models::iam::Role> role;
        try {
            validation::validate_name(name, 64);
            role = state_.catalog().read(
                [&](const catalog::IamState& state) { return catalog::role(state, name); });
        } catch (const AwsError&) {
            throw refused("Directory role no longer exists");
        }
        if (role->arn != arn || role->id != id) throw refused("Directory identity replaced");
        return;
    }
    throw refused("Invalid directory identity");
}

void Sessions::validate_grant_binding(const json& binding) const {
    std::shared_ptr<const grants::GrantSessionValidator> validator;
    {
        std::lock_guard lock(grant_validator_mutex_);
        validator = grant_validator_;
    }
    if (!validator) throw refused("Access Grants provider is unavailable");
    validator->validate(binding);
}

}  // namespace quoravin::services::iam::directory
