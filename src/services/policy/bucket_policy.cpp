/*
 * Reads bucket policy texts, checks them before they are stored and decides whether they open
 * their resource to anyone. Both the check and the public test take their statements from
 * `statements`, which settles the outer shape only, so each looks at the single statements itself.
 * The check reports every refusal as the one `malformed()` error, while the public test turns that
 * error into false.
 */
#include "services/policy/bucket_policy.hpp"

#include <algorithm>
#include <cstddef>

#include "models/aws/arn.hpp"
#include "models/json/reader.hpp"
#include "models/s3/arns.hpp"
#include "models/utf8.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::policy::bucket {
namespace {

namespace engine = services::policy;

// As deep as the policy engine reads.
constexpr std::size_t max_depth = 128;

// A string counts as a list of one; the strings of an array (others skipped); else nothing.
std::vector<std::string> strings_of(const nlohmann::json& value) {
    std::vector<std::string> found;
    if (value.is_string()) {
        found.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (element.is_string()) found.push_back(element.get<std::string>());
        }
    }
    return found;
}

// False for a missing member, an empty array and an array without any string, such as [1, 2].
bool has_strings(const nlohmann::json& statement, std::string_view name) {
    const auto member = statement.find(name);
    return member != statement.end() && !strings_of(*member).empty();
}

// The "/" test keeps a longer bucket name from passing as a child: under "arn:aws:s3:::photos",
// ".../a" after the name passes but "arn:aws:s3:::photos-old" does not. The size test comes first
// so that the index stays within the text.
bool under(std::string_view resource, std::string_view prefix) {
    return resource == prefix || (resource.size() > prefix.size() && resource.starts_with(prefix) &&
                                  resource[prefix.size()] == '/');
}

bool statement_valid(const nlohmann::json& statement, const std::vector<std::string>& prefixes) {
    // NotResource names everything except its list, which could not be shown to lie under the
    // prefixes.
    if (!statement.is_object() || statement.contains("NotResource")) return false;
    const auto effect = statement.find("Effect");
    if (effect == statement.end() || !effect->is_string() ||
        (*effect != "Allow" && *effect != "Deny")) {
        return false;
    }
    if (!statement.contains("Principal") && !statement.contains("NotPrincipal")) return false;
    if (!has_strings(statement, "Resource")) return false;
    if (!has_strings(statement, "Action") && !has_strings(statement, "NotAction")) return false;
    const auto resources = strings_of(statement.at("Resource"));
    // all_of accepts an empty list, so this relies on the has_strings check above. The comparison
    // is literal, so a wildcard within the bucket name, as in "arn:aws:s3:::*", is refused.
    return std::all_of(resources.begin(), resources.end(), [&](const std::string& resource) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const std::string& prefix) { return under(resource, prefix); });
    });
}

bool anyone(const nlohmann::json& statement) {
    // NotPrincipal covers everyone but those it lists, so it counts as anyone whatever it holds.
    if (statement.contains("NotPrincipal")) return true;
    const auto principal = statement.find("Principal");
    if (principal == statement.end()) return false;
    if (principal->is_string()) return *principal == "*";
    if (!principal->is_object()) return false;
    // Only the "AWS" member can name everyone here; a principal object with just other members is
    // not anyone.
    const auto aws = principal->find("AWS");
    if (aws == principal->end()) return false;
    if (aws->is_string()) return *aws == "*";
    return aws->is_array() && std::find(aws->begin(), aws->end(), "*") != aws->end();
}

// Wildcards and "$", which begins a policy variable, would let the value stand for more than one
// ARN.
bool exact_arn(const std::string& value) {
    return models::aws::installation_arn(value) && value.find_first_of("*?$") == std::string::npos;
}

bool account_id(const std::string& value) {
    return value.size() == 12 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a condition ties the statement to one exact source or principal.
bool narrowed(const nlohmann::json& statement) {
    const auto condition = statement.find("Condition");
    if (condition == statement.end() || !condition->is_object()) return false;
    // One narrowing key is enough, since all entries of a Condition must hold together.
    for (const auto& [operation, block] : condition->items()) {
        // Exact operator names only. A form such as "StringEqualsIfExists" also passes when the
        // key is absent and so ties the statement to nothing.
        if (operation != "ArnLike" && operation != "ArnEquals" && operation != "StringEquals") {
            continue;
        }
        if (!block.is_object()) continue;
        for (const auto& [key, value] : block.items()) {
            const auto values = strings_of(value);
            // Without this an empty list would satisfy all_of below and count as narrowing.
            if (values.empty()) continue;
            if (key == "aws:SourceArn" || key == "aws:PrincipalArn") {
                // The values are alternatives, so a single one with a wildcard leaves the
                // statement open.
                if (std::all_of(values.begin(), values.end(), exact_arn)) return true;
            } else if (key == "aws:SourceAccount" || key == "aws:PrincipalAccount") {
                if (std::all_of(values.begin(), values.end(), account_id)) return true;
            }
        }
    }
    return false;
}

}  // namespace

models::error::AwsError malformed() {
    return models::error::AwsError("MalformedPolicy", "Invalid or unsupported bucket policy", 400);
}

std::vector<nlohmann::json> statements(std::string_view text) {
    nlohmann::json document;
    try {
        models::json::ReadOptions options;
        options.max_depth = max_depth;
        document = models::json::parse(text, options);
    } catch (const models::json::SyntaxError&) {
        throw malformed();
    }
    if (!document.is_object()) throw malformed();
    const auto list = document.find("Statement");
    if (list == document.end()) throw malformed();
    // A lone object is returned as a list of one, so callers handle a single form.
    if (list->is_object()) return {*list};
    if (!list->is_array() || list->empty()) throw malformed();
    // The elements may be of any JSON type; callers test for objects before looking up members.
    return list->get<std::vector<nlohmann::json>>();
}

void validate_with_prefixes(std::string_view document, const std::vector<std::string>& prefixes) {
    if (!models::utf8::valid(document)) throw malformed();
    try {
        // Called only for its exception: the keys are thrown away, and a document the policy
        // engine cannot read is refused here.
        engine::document::context_keys({engine::PolicyDocument("bucket", std::string(document))});
    } catch (const models::error::AwsError&) {
        throw malformed();
    }
    for (const auto& statement : statements(document)) {
        if (!statement_valid(statement, prefixes)) throw malformed();
    }
}

void validate(std::string_view document, std::string_view bucket) {
    validate_with_prefixes(document, {models::s3::bucket_arn(bucket)});
}

bool is_public(std::string_view document) {
    std::vector<nlohmann::json> read;
    try {
        read = statements(document);
    } catch (const models::error::AwsError&) {
        return false;
    }
    for (const auto& statement : read) {
        // The text need not have passed validate, so every member is checked again before use.
        if (!statement.is_object() || !anyone(statement) || narrowed(statement)) continue;
        const auto effect = statement.find("Effect");
        // The first public Allow decides; a Deny elsewhere in the document does not change the
        // answer.
        if (effect != statement.end() && *effect == "Allow") return true;
    }
    return false;
}

}  // namespace quoravin::services::policy::bucket
