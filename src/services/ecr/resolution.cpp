#include "services/ecr/resolution.hpp"

#include "models/ecr/reference.hpp"
#include "services/ecr/ecr.hpp"

namespace quoravin::services::ecr::resolution {

EcrImages::EcrImages(std::shared_ptr<const Ecr> ecr) : ecr_(std::move(ecr)) {}

std::string EcrImages::resolve(std::string_view image) const {
    const auto reference = models::ecr::EcrReference::parse(image);
    if (!reference) return std::string(image);
    const auto name = RepositoryName::parse(reference->repository);
    const std::string account(reference->account.as_str());
    if (account != ecr_->account()) {
        throw AwsError("RepositoryNotFoundException",
                       "The repository with name '" + name.as_str() +
                           "' does not exist in the registry with id '" + account + "'",
                       400);
    }
    return ecr_->open(reference->region, name).uri + reference->suffix;
}

}  // namespace quoravin::services::ecr::resolution
