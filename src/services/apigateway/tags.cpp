/*
 * Finds the record a resource ARN names and reads or changes its "tags" member in place. The list,
 * add and remove functions all go through tags_of, which relies on target to resolve the ARN, so
 * an unknown resource is refused before the tags in the request are looked at. There is no
 * separate tag store: the functions return a copy of the map, while their changes go straight into
 * the given ApiState.
 */
#include "services/apigateway/tags.hpp"

#include <vector>

#include "models/apigateway/arns.hpp"
#include "models/aws/text.hpp"
#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway::tags {

using nlohmann::json;
namespace aws_tags = models::aws::tags;

namespace {

AwsError invalid_tag() {
    return bad_request(
        "Invalid tag: a key must be 1 to 128 characters and not begin with "
        "'aws:', a value at most 256 characters");
}

}  // namespace

void check(const json* tags) {
    if (tags == nullptr || !tags->is_object()) return;
    for (const auto& [key, value] : tags->items()) {
        // The type test must come first, because get_ref throws the JSON library's own error when
        // the value is not a string.
        if (!value.is_string() ||
            !aws_tags::acceptable(key, value.get_ref<const std::string&>(), limits)) {
            throw invalid_tag();
        }
    }
    // The count is checked last, so a map that has both a bad tag and too many tags is reported
    // for the bad tag.
    check_count(tags->size());
}

void check_count(std::size_t count) {
    if (count > limits.most_tags) {
        throw bad_request("Too many tags: a resource may have at most 50");
    }
}

json& target(ApiState& apis, std::string_view region, std::string_view arn) {
    // An empty resource path gives the part shared by the ARNs of this region, so an ARN of
    // another region fails the prefix test.
    const std::string prefix = models::apigateway::resource_arn(region, "");
    if (!arn.starts_with(prefix)) throw not_found();
    auto rest = arn.substr(prefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto parts = models::aws::split(rest, '/');
    // "restapis/abc" gives two parts and names the API, "restapis/abc/stages/prod" gives four and
    // names the stage. Three parts, or more than four, name nothing that has tags here.
    if (parts[0] != "restapis" || (parts.size() != 2 && parts.size() != 4)) throw not_found();
    const auto api = apis.find({std::string(region), std::string(parts[1])});
    if (api == apis.end()) throw not_found();
    if (parts.size() == 2) return api->second.record;
    if (parts[2] != "stages") throw not_found();
    const auto stage = api->second.stages.find(std::string(parts[3]));
    if (stage == api->second.stages.end()) throw not_found();
    return stage->second;
}

namespace {

// The tags of the record the ARN names, made an object when they are none.
json& tags_of(ApiState& apis, std::string_view region, std::string_view arn) {
    // Indexing adds a null "tags" to a record that has none, and the next line makes it an object,
    // so even a plain list can change the stored record.
    auto& tags = target(apis, region, arn)["tags"];
    if (!tags.is_object()) tags = json::object();
    return tags;
}

}  // namespace

json list(ApiState& apis, std::string_view region, std::string_view arn) {
    return {{"tags", tags_of(apis, region, arn)}};
}

json add(ApiState& apis, std::string_view region, std::string_view arn,
         const std::optional<TagMap>& given) {
    auto& tags = tags_of(apis, region, arn);
    if (!given) throw not_found();
    if (!given->all_texts) throw invalid_tag();
    // Every check runs before the first write, so a refused request leaves the stored tags as they
    // were.
    for (const auto& [key, value] : given->texts) {
        if (!aws_tags::acceptable(key, value, limits)) throw invalid_tag();
    }
    check_count(given->texts.size());
    std::size_t added = 0;
    // Only new keys add to the total. With 48 tags stored and 4 given, 2 of them already present,
    // the sum is 48 + 2 = 50 and passes; one more new key makes 51 and is refused.
    for (const auto& [key, value] : given->texts) added += tags.contains(key) ? 0 : 1;
    check_count(tags.size() + added);
    for (const auto& [key, value] : given->texts) tags[key] = value;
    return {{"tags", tags}};
}

json remove(ApiState& apis, std::string_view region, std::string_view arn,
            const std::vector<std::string>& keys) {
    auto& tags = tags_of(apis, region, arn);
    // Erasing a key that is not there does nothing, so unknown and repeated keys are accepted.
    for (const auto& key : keys) tags.erase(key);
    return {{"tags", tags}};
}

}  // namespace quoravin::services::apigateway::tags
