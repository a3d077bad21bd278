// Feeds arbitrary bytes to the bucket policy checks: validation for the bucket "b", with the
// single prefix and with two prefixes, and the public-policy test, which never fails. Any
// AwsError of validation is an expected outcome; crashes and leaks are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "services/s3/access_control/policy.hpp"

namespace policy = quoravin::services::s3::policy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        policy::validate(text, "b");
    } catch (const quoravin::AwsError&) {
    }
    try {
        policy::validate_with_prefixes(
            text, {"arn:aws:s3:::b", "arn:aws:s3express:us-east-1:000000000000:bucket/b"});
    } catch (const quoravin::AwsError&) {
    }
    static_cast<void>(policy::is_public(text));
    return 0;
}
