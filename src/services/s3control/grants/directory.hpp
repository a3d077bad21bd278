// The identity directories of S3 Access Grants: whether a grantee may be stored
// (`validate_subject`), whether a directory ARN may be associated with an instance
// (`validate_directory`) and whether a grantee names the calling principal (`matches`). Two
// exist: LocalIamDirectory over IAM users and roles only, used without a configured directory,
// and LocalIdentityDirectory, whose users and groups come from `s3.access_grants_directory`,
// each user acting as an IAM user or role. Built once at start, read-only afterwards and shared;
// safe from any thread (each IAM lookup takes the IAM catalog's lock for its own read).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller_authority.hpp"
#include "models/config/grants_directory_config.hpp"
#include "models/error.hpp"
#include "services/invocation/access_grants_iam.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::grants {

using models::caller_authority::VerifiedIdentity;
using IamHandle = invocation::AccessGrantsIamHandle;

class IdentityDirectory {
  public:
    virtual ~IdentityDirectory() = default;
    // Throws the AwsError that refuses `arn` as the instance's associated directory.
    virtual void validate_directory(std::string_view arn) const = 0;
    // Throws the AwsError that refuses the grantee (`type`, `identifier`) on an instance
    // associated with `directory` (none: not associated).
    virtual void validate_subject(const std::optional<std::string>& directory,
                                  std::string_view type, std::string_view identifier) const = 0;
    // Whether the grantee names `caller`; false for an IAM principal that no longer exists.
    // Throws validate_subject's other refusals and IAM's.
    virtual bool matches(const std::optional<std::string>& directory, std::string_view type,
                         std::string_view identifier, const VerifiedIdentity& caller) const = 0;
};

class LocalIamDirectory final : public IdentityDirectory {
  public:
    explicit LocalIamDirectory(IamHandle iam) : iam_(std::move(iam)) {}
    // Always "NotImplemented" (501) "No local Identity Center directory is configured".
    void validate_directory(std::string_view arn) const override;
    // Type "IAM" with the exact ARN of a stored user or role of the account; IAM's name check
    // and "NoSuchEntity" (404), else "AccessDenied" (403) "Access denied".
    void validate_subject(const std::optional<std::string>& directory, std::string_view type,
                          std::string_view identifier) const override;
    bool matches(const std::optional<std::string>& directory, std::string_view type,
                 std::string_view identifier, const VerifiedIdentity& caller) const override;
    // The ARN whose policies govern `caller`: its session's role, else its own ARN.
    std::string principal(const VerifiedIdentity& caller) const;

  private:
    IamHandle iam_;
};

class LocalIdentityDirectory final : public IdentityDirectory {
  public:
    using Users = std::map<std::string, std::string>;                // id -> IAM ARN
    using Groups = std::map<std::string, std::vector<std::string>>;  // id -> user ids

    // Checks the form: the ARN begins "arn:<partition>:sso:::instance/ssoins-" and has 30 to 256
    // bytes, user and group ids are UUIDs, group members are users of the map. "InvalidRequest"
    // (400) "Invalid local directory ARN", "Directory user IDs must be UUIDs", "Directory group
    // IDs must be UUIDs", "Unknown directory group member". The mapped principals are not looked
    // up here (see `missing_principals`).
    static std::shared_ptr<LocalIdentityDirectory> make(IamHandle iam, std::string directory_arn,
                                                        Users users, Groups groups);

    // Success only for the configured ARN; else "AccessDenied" (403) "Access denied".
    void validate_directory(std::string_view arn) const override;
    void validate_subject(const std::optional<std::string>& directory, std::string_view type,
                          std::string_view identifier) const override;
    bool matches(const std::optional<std::string>& directory, std::string_view type,
                 std::string_view identifier, const VerifiedIdentity& caller) const override;

    // The configured users, in id order, whose mapped principal IAM does not accept as an "IAM"
    // grantee, each with IAM's refusal. Such a user stays and matches nobody while it lasts.
    std::vector<std::pair<std::string, AwsError>> missing_principals() const;

    const std::string& directory_arn() const { return directory_arn_; }

  private:
    LocalIdentityDirectory(IamHandle iam, std::string directory_arn, Users users, Groups groups)
        : iam_directory_(iam),
          directory_arn_(std::move(directory_arn)),
          users_(std::move(users)),
          groups_(std::move(groups)) {}

    LocalIamDirectory iam_directory_;
    std::string directory_arn_;
    Users users_;
    Groups groups_;
};

// The local directory of `s3.access_grants_directory` over `iam`: LocalIdentityDirectory::make
// with its three members.
struct DirectoryConfig {
    static std::shared_ptr<LocalIdentityDirectory> build(
        const models::config::GrantsDirectoryConfig& config, IamHandle iam);
};

// The name an IAM principal ARN ends in: the text after its last "/" (all of it when there is
// none).
std::string principal_name(std::string_view arn);

}  // namespace quoravin::services::s3control::grants
