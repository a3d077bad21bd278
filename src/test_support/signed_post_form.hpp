// signed_post_form: the fields of a browser POST upload signed with a key pair on 2026-03-14 in
// us-east-1, the one signed request shape that needs no body. For unit tests only.
#pragma once

#include <string>

#include "services/iam/authentication/signature/post.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::test_support {

inline services::iam::authentication::signature::FormFields signed_post_form(
    const std::string& key_id, const std::string& secret) {
    namespace signature = services::iam::authentication::signature;
    signature::FormFields fields{
        {"x-amz-credential", key_id + "/20260314/us-east-1/s3/aws4_request"},
        {"x-amz-algorithm", "AWS4-HMAC-SHA256"},
        {"x-amz-date", "20260314T150000Z"},
        {"policy", "eyJjb25kaXRpb25zIjogW119"}};
    const auto key = signature::signing_key(secret, "20260314", "us-east-1", "s3");
    fields["x-amz-signature"] = signature::hex(signature::hmac(key, fields["policy"]));
    return fields;
}

}  // namespace quoravin::test_support
