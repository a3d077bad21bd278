#include "services/s3control/grants/directory.hpp"

#include <fmt/format.h>

#include "models/config/refusal.hpp"
#include "models/s3control/arns.hpp"
#include "models/uuid.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

namespace {

constexpr std::size_t max_directory_arn_bytes = 256;

// validate_subject's answer, except that a grantee whose IAM principal no longer exists
// stands for nobody (false) rather than failing every caller.
bool subject_stands(const IdentityDirectory& directory, const std::optional<std::string>& arn,
                    std::string_view type, std::string_view identifier) {
    try {
        directory.validate_subject(arn, type, identifier);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchEntity") return false;
        throw;
    }
    return true;
}

}  // namespace

std::string principal_name(std::string_view arn) {
    const auto slash = arn.rfind('/');
    return std::string(slash == std::string_view::npos ? arn : arn.substr(slash + 1));
}

void LocalIamDirectory::validate_directory(std::string_view) const {
    throw AwsError("NotImplemented", "No local Identity Center directory is configured", 501);
}

void LocalIamDirectory::validate_subject(const std::optional<std::string>&, std::string_view type,
                                         std::string_view identifier) const {
    if (type != "IAM") throw access_denied();
    const auto base = models::s3control::iam_account_arn(iam_->principal_account());
    if (identifier.starts_with(base + ":user/")) {
        if (iam_->stored_user(principal_name(identifier)).arn != identifier) throw access_denied();
        return;
    }
    if (identifier.starts_with(base + ":role/")) {
        if (iam_->stored_role(principal_name(identifier)).arn != identifier) throw access_denied();
        return;
    }
    throw access_denied();
}

std::string LocalIamDirectory::principal(const VerifiedIdentity& caller) const {
    return iam_->identity_policy_arn(caller);
}

bool LocalIamDirectory::matches(const std::optional<std::string>& directory, std::string_view type,
                                std::string_view identifier, const VerifiedIdentity& caller) const {
    if (!subject_stands(*this, directory, type, identifier)) return false;
    return principal(caller) == identifier;
}

std::shared_ptr<LocalIdentityDirectory> LocalIdentityDirectory::make(IamHandle iam,
                                                                     std::string directory_arn,
                                                                     Users users, Groups groups) {
    // Built from `s3.access_grants_directory`: each refusal names the member it refuses.
    using models::config::refusal;
    const std::string key = "s3.access_grants_directory";
    if (!directory_arn.starts_with(models::s3control::identity_center_instance_prefix()) ||
        directory_arn.size() > max_directory_arn_bytes) {
        throw invalid_request(
            refusal(key + ".directory_arn",
                    fmt::format("an Identity Center instance ARN ({}…) of at most {} bytes",
                                models::s3control::identity_center_instance_prefix(),
                                max_directory_arn_bytes)));
    }
    for (const auto& [id, arn] : users) {
        if (!models::uuid::matches(id, models::uuid::Form::hyphenated))
            throw invalid_request(refusal(key + ".users key `" + id + "`", "a UUID"));
    }
    for (const auto& [id, members] : groups) {
        if (!models::uuid::matches(id, models::uuid::Form::hyphenated))
            throw invalid_request(refusal(key + ".groups key `" + id + "`", "a UUID"));
        for (const auto& member : members) {
            if (!users.contains(member)) {
                throw invalid_request(refusal(key + ".groups." + id + " member `" + member + "`",
                                              "a user id of " + key + ".users"));
            }
        }
    }
    return std::shared_ptr<LocalIdentityDirectory>(new LocalIdentityDirectory(
        std::move(iam), std::move(directory_arn), std::move(users), std::move(groups)));
}

void LocalIdentityDirectory::validate_directory(std::string_view arn) const {
    if (arn != directory_arn_) throw access_denied();
}

void LocalIdentityDirectory::validate_subject(const std::optional<std::string>& directory,
                                              std::string_view type,
                                              std::string_view identifier) const {
    if (type == "IAM") {
        iam_directory_.validate_subject(directory, type, identifier);
        return;
    }
    if (!directory || *directory != directory_arn_) throw access_denied();
    const std::string id(identifier);
    if (type == "DIRECTORY_USER" && users_.contains(id)) return;
    if (type == "DIRECTORY_GROUP" && groups_.contains(id)) return;
    throw access_denied();
}

bool LocalIdentityDirectory::matches(const std::optional<std::string>& directory,
                                     std::string_view type, std::string_view identifier,
                                     const VerifiedIdentity& caller) const {
    if (!subject_stands(*this, directory, type, identifier)) return false;
    if (type == "IAM") return iam_directory_.matches(directory, type, identifier, caller);
    const auto principal = iam_directory_.principal(caller);
    const auto maps_to_principal = [&](const std::string& user) {
        const auto found = users_.find(user);
        return found != users_.end() && found->second == principal;
    };
    bool matched = false;
    if (type == "DIRECTORY_USER") {
        matched = maps_to_principal(std::string(identifier));
    } else {
        const auto& members = groups_.at(std::string(identifier));
        for (const auto& member : members) {
            if (maps_to_principal(member)) {
                matched = true;
                break;
            }
        }
    }
    if (!matched) return false;
    iam_directory_.validate_subject(std::nullopt, "IAM", principal);
    return true;
}

std::vector<std::pair<std::string, AwsError>> LocalIdentityDirectory::missing_principals() const {
    std::vector<std::pair<std::string, AwsError>> out;
    for (const auto& [id, arn] : users_) {
        try {
            iam_directory_.validate_subject(std::nullopt, "IAM", arn);
        } catch (const AwsError& error) {
            out.emplace_back(id, error);
        }
    }
    return out;
}

std::shared_ptr<LocalIdentityDirectory> DirectoryConfig::build(
    const models::config::GrantsDirectoryConfig& config, IamHandle iam) {
    return LocalIdentityDirectory::make(std::move(iam), config.directory_arn, config.users,
                                        config.groups);
}

}  // namespace quoravin::services::s3control::grants
