#include "services/logs/names.hpp"

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/logs/arns.hpp"
#include "services/logs/book.hpp"

namespace quoravin::services::logs {

namespace {

bool group_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == '#';
}

}  // namespace

AwsError invalid_parameter(std::string message) {
    return AwsError::client("InvalidParameterException", std::move(message));
}

AwsError unsupported_operation(std::string message) {
    return AwsError::client("UnsupportedOperationException", std::move(message));
}

void validate_group(std::string_view name) {
    bool valid = !name.empty() && name.size() <= 512 && !name.starts_with("aws/");
    for (const char c : name) valid = valid && group_character(c);
    if (!valid) throw invalid_parameter("Invalid logGroupName");
}

void validate_stream(std::string_view name) {
    if (name.empty() || name.size() > 512 || name.find_first_of(":*") != std::string_view::npos) {
        throw invalid_parameter("Invalid logStreamName");
    }
}

std::string group_name(const Text& log_group_name) {
    auto name = *log_group_name;
    validate_group(name);
    return name;
}

bool delivery_only(std::string_view group) { return group.starts_with(own_group_prefix); }

AwsError delivery_only_refusal(std::string_view group) {
    return AwsError::client(
        "AccessDeniedException",
        "The log group " + std::string(group) + " is written only by the server's own delivery");
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::map<std::string, std::string> tags(const TagMap& tags) {
    const auto& given = *tags;
    const auto refused = invalid_parameter("Invalid tags");
    models::aws::tags::check_count(given.size(), tag_limits, refused);
    for (const auto& [key, value] : given)
        models::aws::tags::check(key, value, tag_limits, refused);
    return given;
}

std::string group_arn_prefix(std::string_view region, std::string_view account) {
    return models::logs::log_group_arn(region, account, "");
}

std::string producer_key(std::string_view region, std::string_view group, std::string_view id) {
    std::string key;
    key.reserve(region.size() + group.size() + id.size() + 2);
    key.append(region).append("|").append(group).append("|").append(id);
    return key;
}

}  // namespace quoravin::services::logs
