// What S3 needs of S3 Control for every request: the account-level public access flags. S3
// Control implements it and the assembly hands it to S3; implementations must be safe to call
// from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::invocation {

class PublicAccessFlags {
  public:
    virtual ~PublicAccessFlags() = default;
    // Whether the account's flag `name` ("BlockPublicAcls", "IgnorePublicAcls",
    // "RestrictPublicBuckets", "BlockPublicPolicy") is set.
    virtual bool flag(std::string_view name) const = 0;
};

}  // namespace quoravin::services::invocation
