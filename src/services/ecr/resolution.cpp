#include "services/ecr/resolution.hpp"

#include "models/ecr/reference.hpp"
#include "services/ecr/ecr.hpp"

namespace quoravin::services::ecr::resolution {

namespace {

// The repository of an ECR reference of this account, once the registry container answers.
Repository repository_of(const Ecr& ecr, const models::ecr::EcrReference& reference) {
    const auto name = RepositoryName::parse(reference.repository);
    const std::string account(reference.account.as_str());
    if (account != ecr.account()) {
        throw AwsError("RepositoryNotFoundException",
                       "The repository with name '" + name.as_str() +
                           "' does not exist in the registry with id '" + account + "'",
                       400);
    }
    return ecr.open(reference.region, name);
}

}  // namespace

EcrImages::EcrImages(std::shared_ptr<const Ecr> ecr) : ecr_(std::move(ecr)) {}

std::string EcrImages::resolve(std::string_view image) const {
    const auto registry = ecr_->own_registry();
    const auto reference = registry.reference(image);
    if (!reference) return std::string(image);
    // On the registry's own port it names the registry already: the pull through the port
    // finds out whether the repository holds it, as it does for any image named there.
    if (reference->local) return registry.local_name(*reference);
    return repository_of(*ecr_, *reference).uri + reference->suffix;
}

std::string EcrImages::pin(std::string_view image) const {
    const auto reference = ecr_->own_registry().reference(image);
    if (!reference) return std::string(image);
    const auto repository = repository_of(*ecr_, *reference);
    models::ecr::RequestedImage requested;
    const std::string_view suffix = reference->suffix;
    if (suffix.starts_with('@')) {
        requested.image_digest = std::string(suffix.substr(1));
    } else {
        requested.image_tag = suffix.empty() ? "latest" : std::string(suffix.substr(1));
    }
    const auto located = ecr_->locate(repository, requested);
    if (const auto* failure = located.failure()) {
        throw ecr_->image_not_found(repository.name, *failure);
    }
    return repository.uri + "@" + located.found()->manifest.digest;
}

}  // namespace quoravin::services::ecr::resolution
