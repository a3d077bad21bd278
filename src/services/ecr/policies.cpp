// The repository policy, the lifecycle policy and the tags of ECR repositories. The repository
// policy joins the decisions on its repository (the endpoint's authorization hook); the
// lifecycle policy is kept as a document only, never applied.
#include "services/ecr/policies.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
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

// True when a repository policy's document has statements for a decision to read: its
// "Statement" an object or a nonempty array. One without any decides nothing.
bool has_statements(const nlohmann::json& document) {
    const auto found = document.find("Statement");
    return found != document.end() &&
           (found->is_object() || (found->is_array() && !found->empty()));
}

// A repository policy as the decisions on its repository `arn` read it: a statement that names
// no resource (as a repository policy's statements need not) applies to the repository.
std::string scoped(nlohmann::json document, std::string_view arn) {
    const auto scope = [&](nlohmann::json& statement) {
        if (statement.is_object() && !statement.contains("Resource") &&
            !statement.contains("NotResource")) {
            statement["Resource"] = std::string(arn);
        }
    };
    auto& listed = document["Statement"];
    if (listed.is_array()) {
        for (auto& statement : listed) scope(statement);
    } else {
        scope(listed);
    }
    return document.dump();
}

// The text of a policy that passes: JSON, and a "rules" array of a lifecycle policy or an
// object of a repository policy (of the repository `arn`) whose statements, if it has any, read
// as the decisions read them. Nothing else of a lifecycle policy is examined.
void check_policy(bool lifecycle, const std::string& text, std::string_view arn) {
    // Measured before the text is read.
    const auto longest =
        lifecycle ? models::ecr::longest_lifecycle_policy : models::ecr::longest_repository_policy;
    if (models::utf8::length(text) > longest) {
        throw models::ecr::invalid(
            lifecycle ? "LifecyclePolicyText" : "PolicyText",
            "Member must have length less than or equal to " + std::to_string(longest));
    }
    const auto document = policy::resource_policy::read(
        text, [&](std::string_view reason) { return policies::invalid_policy(lifecycle, reason); });
    if (lifecycle) {
        const bool rules =
            document.is_object() && document.contains("rules") && document.at("rules").is_array();
        if (!rules) throw policies::invalid_policy(true, "the policy must contain a 'rules' array");
    } else if (!document.is_object()) {
        throw policies::invalid_policy(false, "the policy must be a JSON object");
    } else if (has_statements(document)) {
        try {
            policy::resource_policy::validate(scoped(document, arn));
        } catch (const AwsError& error) {
            throw policies::invalid_policy(false, error.message);
        }
    }
}

AwsError policy_not_found(bool lifecycle, const RepositoryName& name, const std::string& account) {
    const auto where = "does not exist for the repository with name '" + name.as_str() +
                       "' in the registry with id '" + account + "'";
    return lifecycle
               ? AwsError("LifecyclePolicyNotFoundException", "Lifecycle policy " + where, 400)
               : AwsError("RepositoryPolicyNotFoundException", "Repository policy " + where, 400);
}

AwsError invalid_arn(std::string_view arn) {
    return models::ecr::invalid("resourceArn", "Invalid ARN " + std::string(arn));
}

// The account and catalog key of a repository ARN (models::ecr::repository_arn); none for any
// other text.
std::optional<std::pair<std::string, Key>> named_repository(std::string_view arn) {
    // The resource keeps any further ":".
    const auto parsed = models::aws::Arn::parse(arn);
    if (!parsed || parsed->partition != models::aws::installation_partition ||
        parsed->service != "ecr")
        return std::nullopt;
    constexpr std::string_view prefix = "repository/";
    if (!parsed->resource.starts_with(prefix)) return std::nullopt;
    try {
        auto name = RepositoryName::parse(parsed->resource.substr(prefix.size()));
        return std::pair{std::string(parsed->account),
                         Key{Region(std::string(parsed->region)), std::move(name)}};
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string Policies::put_policy(const Region& region, const RepositoryName& name, bool lifecycle,
                                 const std::string& text) const {
    check_policy(lifecycle, text, models::ecr::repository_arn(region, catalog_.account(), name));
    catalog_.change(region, name, [&](Repository& repository) {
        repository = policies::with_policy(std::move(repository), lifecycle, text);
    });
    return text;
}

std::string Policies::policy(const Region& region, const RepositoryName& name,
                             bool lifecycle) const {
    const auto repository = catalog_.repository(region, name);
    const auto& text = lifecycle ? repository.lifecycle_policy : repository.policy;
    if (!text) throw policy_not_found(lifecycle, name, catalog_.account());
    return *text;
}

std::string Policies::delete_policy(const Region& region, const RepositoryName& name,
                                    bool lifecycle) const {
    auto text = policy(region, name, lifecycle);
    catalog_.change(region, name, [&](Repository& repository) {
        repository = policies::with_policy(std::move(repository), lifecycle, std::nullopt);
    });
    return text;
}

std::optional<std::string> Policies::deciding_policy(std::string_view arn) const {
    const auto named = named_repository(arn);
    if (!named || named->first != catalog_.account()) return std::nullopt;
    std::optional<std::string> text;
    try {
        text = catalog_.repository(named->second.first, named->second.second).policy;
    } catch (const AwsError&) {
        return std::nullopt;  // no such repository
    }
    if (!text) return std::nullopt;
    const auto document = policy::resource_policy::read(*text);
    if (!document || !has_statements(*document)) return std::nullopt;
    return scoped(std::move(*document), arn);
}

Key Policies::resource(const std::string& arn) const {
    auto named = named_repository(arn);
    if (!named) throw invalid_arn(arn);
    if (named->first != catalog_.account())
        throw catalog_.repository_not_found(named->second.second);
    return std::move(named->second);
}

std::vector<models::tag::Tag> Policies::tags(const std::string& arn) const {
    const auto key = resource(arn);
    return catalog_.repository(key.first, key.second).tags;
}

void Policies::tag_resource(const std::string& arn,
                            const std::vector<models::tag::Tag>& tags) const {
    const auto key = resource(arn);
    catalog_.change(key.first, key.second, [&](Repository& repository) {
        auto kept = models::aws::tags::replaced(std::move(repository.tags), tags);
        models::ecr::check_tags(kept);
        repository.tags = std::move(kept);
    });
}

void Policies::untag_resource(const std::string& arn, const std::vector<std::string>& keys) const {
    const auto key = resource(arn);
    catalog_.change(key.first, key.second, [&](Repository& repository) {
        repository.tags = models::aws::tags::without(std::move(repository.tags), keys);
    });
}

}  // namespace quoravin::services::ecr
