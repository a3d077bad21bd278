/*
 * Refuses malformed IAM names, tags, paths and policy ARNs, and builds entity ids. Names and tags
 * are checked by functions that throw or return nothing, while IamPath and PolicyArn check in
 * their constructors and then keep a copy, so an object built from text holds text that passed.
 * Refusals have status 400, as ValidationError except for tags, which use InvalidInput.
 */
#include "services/iam/validation.hpp"

#include <cctype>
#include <set>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::validation {

namespace {

namespace aws_tags = models::aws::tags;
constexpr std::size_t max_path = 512;
constexpr std::size_t max_policy_arn = 2048;

AwsError invalid_tags() { return AwsError("InvalidInput", "Invalid IAM tags", 400); }

}  // namespace

void validate_name(std::string_view name, std::size_t max_length) {
    static constexpr std::string_view extra = "_+=,.@-";
    bool valid = !name.empty() && name.size() <= max_length;
    for (const char c : name) {
        if (!valid) break;
        // The cast is needed because std::isalnum is undefined for a negative char, which a UTF-8
        // byte can be.
        valid = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                extra.find(c) != std::string_view::npos;
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM entity name", 400);
}

void validate_tags(const std::vector<models::tag::Tag>& tags) {
    if (tags.size() > tag_limits.most_tags) throw invalid_tags();
    // The views point into `tags`, which outlives the set.
    std::set<std::string_view> keys;
    for (const auto& tag : tags) {
        if (!aws_tags::key_fits(tag.key, tag_limits) ||
            !aws_tags::value_fits(tag.value, tag_limits)) {
            throw invalid_tags();
        }
        // insert() reports false for a repeated key. Comparison is by bytes, so "Env" and "env"
        // may stand together.
        if (!keys.insert(tag.key).second) throw invalid_tags();
        if (!aws_tags::allowed_characters(tag.key) || !aws_tags::allowed_characters(tag.value)) {
            throw invalid_tags();
        }
    }
}

IamPath::IamPath(std::string_view text) {
    // A lone "/" passes, being both first and last character.
    bool valid =
        !text.empty() && text.size() <= max_path && text.front() == '/' && text.back() == '/';
    for (const char c : text) {
        if (!valid) break;
        valid = c >= '!' && c <= '~';
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM path", 400);
    text_ = std::string(text);
}

PolicyArn::PolicyArn(std::string_view text) {
    const auto twelve_digits = [](std::string_view account) {
        if (account.size() != 12) return false;
        for (const char c : account) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    const auto arn = models::aws::Arn::parse(text);
    // `arn` is tested before it is dereferenced, so text that does not parse is simply refused.
    const bool valid =
        text.size() <= max_policy_arn && arn && arn->resource.find(':') == std::string_view::npos &&
        arn->partition.starts_with("aws") && arn->service == "iam" && arn->region.empty() &&
        (arn->account == "aws" || twelve_digits(arn->account)) &&
        arn->resource.starts_with("policy/");
    if (!valid) throw AwsError("ValidationError", "Invalid IAM policy ARN", 400);
    text_ = std::string(text);
}

std::string entity_id(const ids::IdSource& ids, std::string_view prefix) {
    std::string_view rest;
    // `rest` views this string, so it must outlive the loop. Drawn "x-0ab" with prefix "P" gives
    // "P0AB".
    const std::string drawn = ids.resource_id("x");
    rest = drawn;
    while (rest.starts_with("x-")) rest.remove_prefix(2);
    std::string out(prefix);
    for (const char c : rest) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace quoravin::services::iam::validation
