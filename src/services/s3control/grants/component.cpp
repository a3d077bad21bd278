#include "services/s3control/grants/component.hpp"

#include <utility>

#include "services/s3control/grants/keys.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;

void AccessGrants::install(IamHandle iam, std::shared_ptr<const IdentityDirectory> directory) {
    iam_ = std::move(iam);
    directory_ = std::move(directory);
}

std::shared_ptr<const IdentityDirectory> AccessGrants::directory() const {
    if (!directory_) throw AwsError("NotImplemented", "Identity directory is unavailable", 501);
    return directory_;
}

json AccessGrants::instance(const std::string& region) const {
    const auto state = state_.snapshot();
    const json* record = state->find(Member::grants, grants::instance_key(region));
    if (!record) throw grants::not_found("instance");
    return *record;
}

json AccessGrants::location(const std::string& region, const std::string& id) const {
    const auto state = state_.snapshot();
    const json* record = state->find(Member::grants, grants::location_key(region, id));
    if (!record) throw grants::not_found("location");
    return *record;
}

}  // namespace quoravin::services::s3control::grants
