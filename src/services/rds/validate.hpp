// The validation rules of RDS requests, shared by creation and the other instance and catalog
// operations. Pure functions; each throws the AwsError (400) of the first rule that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/aws/tags.hpp"
#include "models/rds/records.hpp"
#include "models/rds/requests.hpp"
#include "models/tag.hpp"

namespace quoravin::services::rds::validate {

using models::rds::DbEngine;

// What a valid CreateDBInstance yields.
struct Admission {
    std::string instance_class;
    std::string master_username;
    std::string master_password;
    std::int64_t allocated_storage = 0;
    std::optional<std::uint16_t> port;
    DbEngine engine = DbEngine::postgres;
};

// A resource's tags: at most 50, keys of 1 to 128 characters, values of at most 256.
inline constexpr models::aws::tags::Limits tag_limits{.measure =
                                                          models::aws::tags::Measure::characters};

// The request's identifier must already be lower-cased; its tags pass tags().
Admission creation(const models::rds::NewDbInstance& request);
// 1 to 63 ASCII letters, digits and hyphens, a letter first, no hyphen last, no "--".
void identifier(std::string_view parameter, std::string_view value);
// 20 to 65536 GiB; absent counts as 0.
std::int64_t storage(DbEngine engine, std::optional<std::int64_t> size);
// 8 to 41 bytes of printable ASCII but "/", "@", '"' and the space.
std::string password(const std::optional<std::string>& password);
// The group's name must already be lower-cased; its tags pass tags().
void subnet_group(const models::rds::NewSubnetGroup& group);
// A key of 1 to 128 characters not beginning "aws:" or "rds:", a value of at most 256, both of
// Unicode letters, digits, white space and "_.:/=+-@"; else "InvalidParameterValue".
void tag(const models::tag::Tag& tag);
// "TagQuotaPerResourceExceeded" when a resource would hold more than 50 tags.
void tag_count(std::size_t count);
// tag() on each, then tag_count() on their number.
void tags(const std::vector<models::tag::Tag>& tags);

}  // namespace quoravin::services::rds::validate
