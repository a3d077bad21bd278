/*
 * Answers lookups in the fixed EC2 tables and turns describe tokens into offsets and back. Both
 * directions of paging use the same scope, which is what lets offset() accept what token() issued.
 * The image and instance type lookups search ordered maps for an exact name and throw an AwsError
 * that quotes the name when it is absent.
 */
#include "models/ec2/catalog.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/aws/paging.hpp"
#include "models/ec2/instance.hpp"
#include "models/error.hpp"

namespace quoravin::models::ec2::catalog {
namespace {

// Describe tokens name an offset and are bound to no request: a token of one describe call
// pages any other, as before.
const aws::paging::Scope describe_scope{"DescribeEc2"};

}  // namespace

std::uint64_t PageRequest::offset() const {
    if (!next_token) return 0;
    // Built before decoding because the message quotes the token as the client sent it.
    const AwsError invalid("InvalidPaginationToken", "The token '" + *next_token + "' is invalid.",
                           400);
    // The same error fills all four refusal slots, so the client gets one answer whatever is wrong
    // with the token.
    return aws::paging::offset(next_token, describe_scope, {invalid, invalid, invalid, invalid});
}

std::string PageRequest::token(std::uint64_t offset) {
    return aws::paging::issue(describe_scope, offset);
}

// For example, vpc_not_found("vpc-1") gives "The vpc ID 'vpc-1' does not exist". The error is
// returned, not thrown; that is up to the caller.
AwsError NotFound::operator()(std::string_view id) const {
    return AwsError(std::string(code),
                    "The " + std::string(what) + " '" + std::string(id) + "' does not exist", 404);
}

AwsError image_not_found(std::string_view image_id) {
    return AwsError("InvalidAMIID.NotFound",
                    "The image id '[" + std::string(image_id) + "]' does not exist", 404);
}

ImageCatalog::ImageCatalog(std::map<std::string, std::string> images, std::string architecture)
    : images_(images.begin(), images.end()), architecture_(std::move(architecture)) {}

MachineImage ImageCatalog::image(const std::string& image_id, const std::string& source) const {
    return MachineImage{image_id, source, architecture_};
}

MachineImage ImageCatalog::resolve(std::string_view image_id) const {
    // The map's std::less<> comparator allows a search by string_view without building a
    // std::string. The match is exact, including case.
    const auto found = images_.find(image_id);
    if (found == images_.end()) throw image_not_found(image_id);
    return image(found->first, found->second);
}

std::vector<MachineImage> ImageCatalog::images() const {
    std::vector<MachineImage> result;
    result.reserve(images_.size());
    for (const auto& [image_id, source] : images_) result.push_back(image(image_id, source));
    return result;
}

// The map sorts by name, so the order of the rows here has no effect: c5.large comes first in
// types(). A repeated name would be dropped silently, the earlier row winning.
InstanceTypes::InstanceTypes()
    : types_{
          {"m1.small", {1, 1740}},    {"t2.nano", {1, 512}},    {"t2.micro", {1, 1024}},
          {"t2.small", {1, 2048}},    {"t2.medium", {2, 4096}}, {"t2.large", {2, 8192}},
          {"t3.nano", {2, 512}},      {"t3.micro", {2, 1024}},  {"t3.small", {2, 2048}},
          {"t3.medium", {2, 4096}},   {"t3.large", {2, 8192}},  {"t3.xlarge", {4, 16384}},
          {"t3.2xlarge", {8, 32768}}, {"m5.large", {2, 8192}},  {"m5.xlarge", {4, 16384}},
          {"m5.2xlarge", {8, 32768}}, {"c5.large", {2, 4096}},  {"c5.xlarge", {4, 8192}},
          {"r5.large", {2, 16384}},
      } {}

// Returns a copy of the size, so the result does not depend on the lifetime of this table.
instance::InstanceSize InstanceTypes::size(std::string_view name) const {
    const auto found = types_.find(name);
    if (found == types_.end()) {
        throw AwsError("InvalidParameterValue",
                       "Invalid value '" + std::string(name) + "' for InstanceType.", 400);
    }
    return found->second;
}

}  // namespace quoravin::models::ec2::catalog
