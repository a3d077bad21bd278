// Feeds arbitrary bytes to the three ACL readers: as the value of each grant header (and of
// "x-amz-acl"), as the AccessControlPolicy body of a PutObjectAcl, and as a stored ACL. Any
// AwsError is an expected outcome; crashes and leaks are not.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "models/error.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/access_control/headers.hpp"

namespace acl = quoravin::services::s3::acl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const auto owner = acl::canonical_id("000000000000");
    for (const char* header : {"x-amz-acl", "x-amz-grant-read", "x-amz-grant-full-control",
                               "x-amz-grant-unknown"}) {
        try {
            acl::parse_headers({{header, text}}, owner, size % 2 == 0);
        } catch (const quoravin::AwsError&) {
        }
    }
    try {
        acl::parse_request({}, text, owner, true);
    } catch (const quoravin::AwsError&) {
    }
    try {
        acl::Acl::decode(text, owner);
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
