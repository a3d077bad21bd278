// The checks a lifecycle configuration passes against the service before it is stored: the
// archive capability its transitions need, and the Outposts limit to expiration rules.
#include <algorithm>

#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3 {

namespace {

bool transitions(const std::vector<lifecycle::Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const lifecycle::Rule& rule) {
        return !rule.transitions.empty() || !rule.noncurrent_transitions.empty();
    });
}

}  // namespace

void archive::ArchiveLifecycle::validate_lifecycle_provider(std::string_view document) const {
    if (transitions(lifecycle::rules(document)) && !archive_provider_available()) {
        throw AwsError("NotImplemented", "Lifecycle transition worker capability is not configured",
                       501);
    }
}

void archive::ArchiveLifecycle::validate_lifecycle_bucket(std::string_view bucket_name,
                                                          std::string_view document) const {
    const auto record = s3().bucket(bucket_name);
    if (!record->settings.contains("x-quoravin-outposts-arn")) return;
    if (transitions(lifecycle::rules(document))) {
        throw AwsError("NotImplemented", "Outposts storage transitions are unavailable", 501);
    }
}

void archive::ArchiveLifecycle::set_archive_authorizer(
    std::shared_ptr<const archive::ArchiveAuthorizer> authorizer) {
    std::lock_guard lock(archive_mutex_);
    archive_ = std::move(authorizer);
}

bool archive::ArchiveLifecycle::archive_provider_available() const {
    std::lock_guard lock(archive_mutex_);
    return archive_ != nullptr;
}

}  // namespace quoravin::services::s3
