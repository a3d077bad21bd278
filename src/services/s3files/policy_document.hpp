// The file-system policy: a resource policy a file system may carry, read by the request
// authorization of the store and by the NFS side. Pure functions; safe from any thread.
#pragma once

#include <string>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::s3files {

// The name that statements of the file-system policy cite.
inline constexpr const char* policy_source = "filesystem-policy";

// `text` as a PolicyDocument named "filesystem-policy", after the policy engine has read it.
// Throws "ValidationException" "Invalid filesystem policy" (400) for a text it does not read.
policy::PolicyDocument policy_document(std::string text);

}  // namespace quoravin::services::s3files
