/*
 * Turns a list of tags into a map, checking each tag on the way in and the number of keys at the
 * end, so a bad tag is reported ahead of an excess count.
 */
#include "services/resource_tags/resource_tags.hpp"

#include "models/aws/tags.hpp"
#include "models/error.hpp"

namespace quoravin::services::resource_tags {

namespace {

namespace aws_tags = models::aws::tags;

// Keys and values measured in characters, the prefix reserved in any letter case.
constexpr aws_tags::Limits limits{.measure = aws_tags::Measure::characters,
                                  .prefix = aws_tags::PrefixCase::any};

AwsError invalid(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

}  // namespace

TagMap validated_tags(const std::vector<models::tag::Tag>& tags) {
    TagMap out;
    const auto refused = invalid("Invalid tag key or value");
    for (const auto& tag : tags) {
        aws_tags::check(tag.key, tag.value, limits, refused);
        out[tag.key] = tag.value;
    }
    // Counts the map, not the list: 51 tags of which two share a key make 50.
    aws_tags::check_count(out.size(), limits, invalid("At most 50 tags are supported per resource"));
    return out;
}

}  // namespace quoravin::services::resource_tags
