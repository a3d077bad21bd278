// Policies: the repository policy, the lifecycle policy and the tags of ECR repositories, and the
// repository an ARN names. A component of the Ecr service (ecr.hpp), which owns it and the
// catalog (catalog.hpp) it works on; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/ecr/catalog.hpp"

namespace quoravin::services::ecr {

class Policies {
  public:
    explicit Policies(const Catalog& catalog) : catalog_(catalog) {}
    Policies(const Policies&) = delete;
    Policies& operator=(const Policies&) = delete;

    // `lifecycle` selects the lifecycle policy, else the repository policy. The stored text is
    // the client's, byte for byte. A repository policy with statements must read as the policy
    // language reads it for decisions.
    std::string put_policy(const Region& region, const RepositoryName& name, bool lifecycle,
                           const std::string& text) const;
    std::string policy(const Region& region, const RepositoryName& name, bool lifecycle) const;
    // The text that was deleted.
    std::string delete_policy(const Region& region, const RepositoryName& name,
                              bool lifecycle) const;
    // The repository policy that joins a decision on `arn`: the stored policy of the repository
    // it names, when it has statements, each statement that names no resource applying to that
    // repository (as "Resource" `arn`); none for any other ARN ("*", another account's, a
    // missing repository).
    std::optional<std::string> deciding_policy(std::string_view arn) const;
    // The catalog key of a repository ARN (models::ecr::repository_arn).
    Key resource(const std::string& arn) const;
    std::vector<models::tag::Tag> tags(const std::string& arn) const;
    // Tags with a key already present replace it and move to the end.
    void tag_resource(const std::string& arn, const std::vector<models::tag::Tag>& tags) const;
    // Keys that match nothing are ignored.
    void untag_resource(const std::string& arn, const std::vector<std::string>& keys) const;

  private:
    const Catalog& catalog_;
};

// Policy helpers of policies.cpp.
namespace policies {

// A copy with the selected policy set or cleared.
Repository with_policy(Repository repository, bool lifecycle, std::optional<std::string> text);
// "InvalidParameterException" (400) at 'PolicyText' ("Invalid repository policy provided:
// {detail}") or at 'LifecyclePolicyText' ("Lifecycle policy validation failure: {detail}").
AwsError invalid_policy(bool lifecycle, std::string_view detail);

}  // namespace policies

}  // namespace quoravin::services::ecr
