// LocalDirectoryValidator: the S3 side of directory sessions. IAM asks it whether a session's
// binding still names the same live directory bucket in an enabled zone, and for that bucket's
// policy and context keys. Holds the S3 service weakly (it does not keep it alive); IAM owns it;
// safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/invocation/directory_sessions.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::directory {

// True for the binding of a session fetched for a bucket about to be created ("creating"
// true): its "incarnation" is the token the bucket keeps as its creator when that session
// creates it, and it holds while no bucket of its name exists.
bool creating(const nlohmann::json& binding);
// What the binding's "incarnation" must equal on the bucket: the bucket's incarnation, or for a
// creating binding the creator token the bucket keeps (none: nothing matches).
std::optional<std::string> scope_token(const nlohmann::json& binding, const DirectoryBucket& facts);

class LocalDirectoryValidator final : public invocation::DirectorySessionValidator {
  public:
    explicit LocalDirectoryValidator(std::weak_ptr<const S3Components> s3) : s3_(std::move(s3)) {}

    // A creating binding whose bucket does not exist passes while its zone is enabled for its
    // region. Throws "InvalidClientTokenId" (403) "Directory provider unavailable", "Directory bucket no
    // longer exists", "Local zone provider unavailable" or "Directory session no longer valid",
    // "InvalidRequest" (400) "Not a directory bucket", or a corrupt bucket's "InternalFailure".
    void validate(const nlohmann::json& binding) const override;
    // After `validate`: the bucket policy (source "directory-policy/<bucket>") when there is
    // one, and "s3express:SessionMode" with the binding's mode.
    models::authorization::ResourceAuthorization authorization(
        const nlohmann::json& binding) const override;

  private:
    std::weak_ptr<const S3Components> s3_;
};

}  // namespace quoravin::services::s3::directory
