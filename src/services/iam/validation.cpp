#include "services/iam/validation.hpp"

#include <cctype>
#include <set>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::validation {

namespace {

using nlohmann::json;

namespace aws_tags = models::aws::tags;
constexpr std::size_t max_path = 512;
constexpr std::size_t max_policy_arn = 2048;

AwsError malformed() {
    return AwsError("MalformedPolicyDocument", "Invalid IAM policy document", 400);
}

AwsError invalid_tags() { return AwsError("InvalidInput", "Invalid IAM tags", 400); }

// A non-empty string, or a non-empty array of non-empty strings.
bool text_or_texts(const json& value) {
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (!value.is_array() || value.empty()) return false;
    for (const json& element : value) {
        if (!element.is_string() || element.get_ref<const std::string&>().empty()) return false;
    }
    return true;
}

bool has(const json& statement, const char* name) { return statement.contains(name); }

// Exactly one of the two members, with a value of the Action form.
void exactly_one(const json& statement, const char* name, const char* negated) {
    const bool plain = has(statement, name);
    if (plain == has(statement, negated)) throw malformed();
    if (!text_or_texts(statement.at(plain ? name : negated))) throw malformed();
}

// The statements of a document that passed PolicyDocument::validate, as a list.
std::vector<json> statements_of(const json& document) {
    const json& statement = document.at("Statement");
    if (statement.is_object()) return {statement};
    return statement.get<std::vector<json>>();
}

AwsError too_large() {
    return AwsError("LimitExceeded", "Policy document exceeds size limit", 409);
}

json checked_document(std::string_view text, std::size_t limit) {
    // Before parsing: white space does not count against `limit`, so without a ceiling one
    // request could store megabytes that every later save of the document rewrites.
    if (text.size() > max_policy_text && models::utf8::length(text) > max_policy_text) {
        throw too_large();
    }
    json document;
    try {
        document = models::json::parse(text);
    } catch (const models::json::SyntaxError&) {
        throw malformed();
    }
    if (policy_size(text) > limit) throw too_large();
    if (!document.is_object()) throw malformed();
    if (const auto version = document.find("Version"); version != document.end()) {
        if (!version->is_string() || (*version != "2012-10-17" && *version != "2008-10-17")) {
            throw malformed();
        }
    }
    const auto statement = document.find("Statement");
    if (statement == document.end()) throw malformed();
    if (statement->is_array()) {
        if (statement->empty()) throw malformed();
        for (const json& each : *statement) validate_statement(each);
    } else if (statement->is_object()) {
        validate_statement(*statement);
    } else {
        throw malformed();
    }
    return document;
}

}  // namespace

void validate_name(std::string_view name, std::size_t max_length) {
    static constexpr std::string_view extra = "_+=,.@-";
    bool valid = !name.empty() && name.size() <= max_length;
    for (const char c : name) {
        if (!valid) break;
        valid = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                extra.find(c) != std::string_view::npos;
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM entity name", 400);
}

void validate_tags(const std::vector<models::tag::Tag>& tags) {
    if (tags.size() > tag_limits.most_tags) throw invalid_tags();
    std::set<std::string_view> keys;
    for (const auto& tag : tags) {
        if (!aws_tags::key_fits(tag.key, tag_limits) ||
            !aws_tags::value_fits(tag.value, tag_limits)) {
            throw invalid_tags();
        }
        if (!keys.insert(tag.key).second) throw invalid_tags();
        if (!aws_tags::allowed_characters(tag.key) || !aws_tags::allowed_characters(tag.value)) {
            throw invalid_tags();
        }
    }
}

IamPath::IamPath(std::string_view text) {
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
    const bool valid =
        text.size() <= max_policy_arn && arn && arn->resource.find(':') == std::string_view::npos &&
        arn->partition.starts_with("aws") && arn->service == "iam" && arn->region.empty() &&
        (arn->account == "aws" || twelve_digits(arn->account)) &&
        arn->resource.starts_with("policy/");
    if (!valid) throw AwsError("ValidationError", "Invalid IAM policy ARN", 400);
    text_ = std::string(text);
}

std::size_t policy_size(std::string_view text) {
    std::size_t count = 0;
    for (const char32_t c : models::utf8::decode_lossy(text)) {
        if (!models::utf8::white_space(c)) ++count;
    }
    return count;
}

void PolicyDocument::validate(std::string_view text, std::size_t limit) {
    checked_document(text, limit);
}

void PolicyDocument::validate_identity(std::string_view text, std::size_t limit) {
    for (const json& statement : statements_of(checked_document(text, limit))) {
        if (has(statement, "Principal") || has(statement, "NotPrincipal")) throw malformed();
    }
}

void PolicyDocument::validate_trust(std::string_view text, std::size_t limit) {
    for (const json& statement : statements_of(checked_document(text, limit))) {
        if (!has(statement, "Principal") || has(statement, "NotPrincipal") ||
            has(statement, "Resource") || has(statement, "NotResource")) {
            throw malformed();
        }
    }
}

void validate_statement(const json& statement) {
    if (!statement.is_object()) throw malformed();
    const auto effect = statement.find("Effect");
    if (effect == statement.end() || (*effect != "Allow" && *effect != "Deny")) throw malformed();
    exactly_one(statement, "Action", "NotAction");
    const bool principal = has(statement, "Principal");
    const bool not_principal = has(statement, "NotPrincipal");
    if (principal && not_principal) throw malformed();
    if (principal || not_principal) {
        validate_principal(statement.at(principal ? "Principal" : "NotPrincipal"));
    } else {
        validate_alternative(statement);
    }
}

void validate_principal(const json& principal) {
    if (principal.is_string() && principal == "*") return;
    if (!principal.is_object() || principal.empty()) throw malformed();
    for (const auto& [name, value] : principal.items()) {
        if (name != "AWS" && name != "Service" && name != "Federated" && name != "CanonicalUser") {
            throw malformed();
        }
        if (!text_or_texts(value)) throw malformed();
    }
}

void validate_alternative(const json& statement) {
    exactly_one(statement, "Resource", "NotResource");
}

std::string entity_id(const ids::IdSource& ids, std::string_view prefix) {
    std::string_view rest;
    const std::string drawn = ids.resource_id("x");
    rest = drawn;
    while (rest.starts_with("x-")) rest.remove_prefix(2);
    std::string out(prefix);
    for (const char c : rest) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace quoravin::services::iam::validation
