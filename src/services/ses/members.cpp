#include "services/ses/members.hpp"

#include <charconv>

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/sns/arns.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

constexpr models::aws::json_members::Rules as_given{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

const json& ses_member(const json& input, std::string_view name) {
    static const json null_value;
    const auto* found = members(input).find(name);
    return found == nullptr ? null_value : *found;
}

bool name_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

AwsError invalid_token() { return bad_request("Invalid pagination token"); }

std::size_t page_size(const json& input) {
    for (const char* name : {"PageSize", "MaxItems", "MaxResults"}) {
        const auto* found = members(input).find(name);
        if (found == nullptr) continue;
        const auto& value = *found;
        std::uint64_t size = 0;
        if (value.is_number_unsigned()) {
            size = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            size = static_cast<std::uint64_t>(value.get<std::int64_t>());
        } else {
            throw bad_request("Invalid page size");
        }
        if (size < 1 || size > 1000) throw bad_request("Page size must be 1 to 1000");
        return static_cast<std::size_t>(size);
    }
    return 100;
}

// What a listing's token is bound to: the region, the operation and the request's IdentityType.
models::aws::paging::Scope page_scope(std::string_view region, std::string_view operation,
                                      const json& identity_type) {
    return {"ses:" + std::string(region) + ":" + std::string(operation) + ":" +
            identity_type.dump()};
}

}  // namespace

models::aws::json_members::Members members(const json& input) { return {input, as_given}; }

AwsError not_found() { return AwsError("NotFoundException", "SES resource does not exist", 404); }
AwsError already_exists() {
    return AwsError("AlreadyExistsException", "SES resource already exists", 409);
}
AwsError bad_request(std::string message) {
    return AwsError("BadRequestException", std::move(message), 400);
}

std::string text(const json& input, std::string_view name) {
    const auto& value = ses_member(input, name);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        throw bad_request(std::string(name) + " must be a nonempty string");
    }
    return value.get<std::string>();
}

std::vector<std::string> strings(const json& input, std::string_view name) {
    const auto& value = ses_member(input, name);
    if (value.is_null()) return {};
    if (!value.is_array()) throw bad_request("Expected a string list");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string()) throw bad_request("List members must be strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string text_any(const json& input, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        const auto& value = ses_member(input, name);
        if (!value.is_string()) continue;
        if (value.get_ref<const std::string&>().empty()) break;
        return value.get<std::string>();
    }
    throw bad_request("Required identity/name is missing");
}

bool boolean_any(const json& input, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        const auto& value = ses_member(input, name);
        if (value.is_boolean()) return value.get<bool>();
    }
    throw bad_request("Required boolean is missing");
}

void validate_name(std::string_view name) {
    bool valid = !name.empty() && name.size() <= 64;
    for (const char c : name) valid = valid && (name_alnum(c) || c == '_' || c == '-');
    if (!valid) throw bad_request("Invalid SES resource name");
}

void validate_topic(std::string_view arn, std::string_view region) {
    if (!arn.starts_with(models::sns::region_prefix(region)))
        throw bad_request("SNS topic must be in the same region");
}

std::map<std::string, std::string> valid_tags(const json& tags) {
    if (!tags.is_array()) throw bad_request("Tags must be a list");
    models::aws::tags::check_count(tags.size(), tag_limits, bad_request("At most 50 tags allowed"));
    std::map<std::string, std::string> out;
    for (const auto& tag : tags) {
        const auto key = text(tag, "Key");
        const auto& value = ses_member(tag, "Value");
        if (!value.is_string()) throw bad_request("Tag value must be a string");
        const auto& text_value = value.get_ref<const std::string&>();
        models::aws::tags::check(key, text_value, tag_limits, bad_request("Invalid tag"));
        out.insert_or_assign(key, text_value);
    }
    return out;
}

json tags_value(const std::map<std::string, std::string>& tags) {
    json out = json::array();
    for (const auto& [key, value] : tags) out.push_back({{"Key", key}, {"Value", value}});
    return out;
}

std::string page_token(std::string_view region, std::string_view operation,
                       const json& identity_type, std::size_t offset) {
    return models::aws::paging::issue(page_scope(region, operation, identity_type), offset);
}

json paginate(const json& items, const json& input, std::string_view member_name,
              std::string_view region, std::string_view operation) {
    const auto size = page_size(input);
    static const models::aws::paging::Refusals refusals{
        invalid_token(), bad_request("Pagination token belongs to a different query"),
        invalid_token(), bad_request("Page size must be 1 to 1000")};
    const auto& token = ses_member(input, "NextToken");
    const auto window = models::aws::paging::window(
        items.size(), static_cast<std::int64_t>(size),
        token.is_string() ? std::optional<std::string>(token.get<std::string>()) : std::nullopt,
        page_scope(region, operation, ses_member(input, "IdentityType")), {100, 1000}, refusals);
    json page = json::array();
    for (auto i = window.offset; i < window.end(items.size()); ++i) page.push_back(items[i]);
    json out{{std::string(member_name), std::move(page)}};
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::ses
