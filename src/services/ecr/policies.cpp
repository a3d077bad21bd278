// The repository policy, the lifecycle policy and the tags of ECR repositories. The policies are
// kept as documents only: nothing enforces a repository policy or applies a lifecycle policy.
#include "services/ecr/policies.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "models/json/reader.hpp"
#include "services/ecr/ecr.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::ecr {

namespace policies {

Repository with_policy(Repository repository, bool lifecycle, std::optional<std::string> text) {
    (lifecycle ? repository.lifecycle_policy : repository.policy) = std::move(text);
    return repository;
}

AwsError invalid_policy(bool lifecycle, std::string_view detail) {
    return lifecycle
               ? models::ecr::invalid("LifecyclePolicyText",
                                      "Lifecycle policy validation failure: " + std::string(detail))
               : models::ecr::invalid("PolicyText",
                                      "Invalid repository policy provided: " + std::string(detail));
}

}  // namespace policies

namespace {

// The text of a policy that passes: JSON, and a "rules" array of a lifecycle policy or an
// object of a repository policy. Nothing else of the document is examined.
void check_policy(bool lifecycle, const std::string& text) {
    const auto document = policy::resource_policy::read(
        text, [&](std::string_view reason) { return policies::invalid_policy(lifecycle, reason); });
    if (lifecycle) {
        const bool rules =
            document.is_object() && document.contains("rules") && document.at("rules").is_array();
        if (!rules) throw policies::invalid_policy(true, "the policy must contain a 'rules' array");
    } else if (!document.is_object()) {
        throw policies::invalid_policy(false, "the policy must be a JSON object");
    }
}

AwsError policy_not_found(bool lifecycle, const RepositoryName& name, const std::string& account) {
    const auto where = "does not exist for the repository with name '" + name.as_str() +
                       "' in the registry with id '" + account + "'";
    return lifecycle
               ? AwsError("LifecyclePolicyNotFoundException", "Lifecycle policy " + where, 400)
               : AwsError("RepositoryPolicyNotFoundException", "Repository policy " + where, 400);
}

AwsError invalid_arn(const std::string& arn) {
    return models::ecr::invalid("resourceArn", "Invalid ARN " + arn);
}

}  // namespace

std::string Policies::put_policy(const Region& region, const RepositoryName& name, bool lifecycle,
                                 const std::string& text) const {
    check_policy(lifecycle, text);
    ecr_.change(region, name, [&](Repository& repository) {
        repository = policies::with_policy(std::move(repository), lifecycle, text);
    });
    return text;
}

std::string Policies::policy(const Region& region, const RepositoryName& name,
                             bool lifecycle) const {
    const auto repository = ecr_.repository(region, name);
    const auto& text = lifecycle ? repository.lifecycle_policy : repository.policy;
    if (!text) throw policy_not_found(lifecycle, name, ecr_.account());
    return *text;
}

std::string Policies::delete_policy(const Region& region, const RepositoryName& name,
                                    bool lifecycle) const {
    auto text = policy(region, name, lifecycle);
    ecr_.change(region, name, [&](Repository& repository) {
        repository = policies::with_policy(std::move(repository), lifecycle, std::nullopt);
    });
    return text;
}

Key Policies::resource(const std::string& arn) const {
    // The resource keeps any further ":".
    const auto parsed = models::aws::Arn::parse(arn);
    if (!parsed || parsed->partition != "aws" || parsed->service != "ecr") throw invalid_arn(arn);
    constexpr std::string_view prefix = "repository/";
    if (!parsed->resource.starts_with(prefix)) throw invalid_arn(arn);
    std::optional<RepositoryName> name;
    try {
        name = RepositoryName::parse(parsed->resource.substr(prefix.size()));
    } catch (const AwsError&) {
        throw invalid_arn(arn);
    }
    if (parsed->account != ecr_.account()) throw ecr_.repository_not_found(*name);
    return Key{Region(std::string(parsed->region)), std::move(*name)};
}

std::vector<models::tag::Tag> Policies::tags(const std::string& arn) const {
    const auto key = resource(arn);
    return ecr_.repository(key.first, key.second).tags;
}

void Policies::tag_resource(const std::string& arn,
                            const std::vector<models::tag::Tag>& tags) const {
    const auto key = resource(arn);
    ecr_.change(key.first, key.second, [&](Repository& repository) {
        std::vector<models::tag::Tag> kept;
        for (auto& held : repository.tags) {
            const bool replaced = std::any_of(
                tags.begin(), tags.end(), [&](const auto& added) { return added.key == held.key; });
            if (!replaced) kept.push_back(std::move(held));
        }
        kept.insert(kept.end(), tags.begin(), tags.end());
        repository.tags = std::move(kept);
    });
}

void Policies::untag_resource(const std::string& arn, const std::vector<std::string>& keys) const {
    const auto key = resource(arn);
    ecr_.change(key.first, key.second, [&](Repository& repository) {
        std::erase_if(repository.tags, [&](const auto& held) {
            return std::find(keys.begin(), keys.end(), held.key) != keys.end();
        });
    });
}

}  // namespace quoravin::services::ecr
