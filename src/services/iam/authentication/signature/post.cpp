/*
 * Checks a POST form step by step: credential, algorithm, date, age, and last the HMAC over the
 * policy text. The key is derived only once the earlier checks have passed, so an expired form is
 * reported as expired even if its signature is wrong too.
 */
#include "services/iam/authentication/signature/post.hpp"

#include <vector>

#include "models/aws/text.hpp"

namespace quoravin::services::iam::authentication::signature {
namespace {

// Both limits are in seconds: 15 minutes ahead of the server's clock and 7 days behind it.
constexpr long long kClockSkew = 900;
constexpr long long kMaxAge = 604800;

const std::string* field(const FormFields& fields, std::string_view name) {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

void post(const FormFields& fields, std::string_view secret, Instant now) {
    const auto* credential = field(fields, "x-amz-credential");
    if (credential == nullptr) throw malformed();
    auto parts = models::aws::split(*credential, '/');
    if (parts.size() != 5 || parts[3] != "s3" || parts[4] != kTerminator) throw malformed();

    const auto* algorithm = field(fields, "x-amz-algorithm");
    if (algorithm == nullptr || *algorithm != kAlgorithm) throw malformed();

    const auto* date = field(fields, "x-amz-date");
    // The credential's day must be the day of the full date, as it goes into the key. A date
    // shorter than eight characters compares unequal.
    if (date == nullptr || parts[1].size() != 8 || date->compare(0, 8, parts[1]) != 0)
        throw malformed();
    auto signed_at = parse_time(*date);
    if (!signed_at) throw malformed();
    long long elapsed = elapsed_seconds(now, *signed_at);
    // Negative means signed in the future. Exactly -900 and exactly 604800 still pass.
    if (elapsed < -kClockSkew || elapsed > kMaxAge)
        throw AwsError("RequestExpired", "POST signing credentials have expired", 403);

    const auto* policy = field(fields, "policy");
    const auto* signature = field(fields, "x-amz-signature");
    if (policy == nullptr || signature == nullptr) throw malformed();
    auto presented = decode_hex(*signature);

    auto key = signing_key(secret, parts[1], parts[2], parts[3]);
    // The HMAC covers the field's text directly, without decoding its base64 first.
    if (!same_digest(hmac(key, *policy), presented))
        throw AwsError("SignatureDoesNotMatch", "POST policy signature does not match", 403);
}

}  // namespace quoravin::services::iam::authentication::signature
