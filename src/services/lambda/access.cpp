/*
 * Builds the policy statements of a Lambda function and decides from such statements whether an
 * AWS service may invoke it. Both sides spell the JSON members and condition keys as literal text,
 * so a change to one must be made in the other. A decision takes the statements in turn and ends
 * at the first that allows; a statement with another effect is passed over and cannot veto. Source
 * ARNs go through a wildcard matcher that lets wildcards consume whole UTF-8 characters.
 */
#include "services/lambda/access.hpp"

#include <algorithm>

#include "models/iam/arns.hpp"

namespace quoravin::services::lambda {

namespace access {

namespace {

// Bytes of the UTF-8 character that starts with `lead`; a stray byte counts as one character.
std::size_t character_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The length is cut at the end of the text, so a three-byte lead in the last position advances by
// 1 and not past the end. `at` must be less than the size.
std::size_t step(std::string_view text, std::size_t at) {
    return std::min(character_length(static_cast<unsigned char>(text[at])), text.size() - at);
}

// Giving null for a non-object lets callers descend step by step. The pointer refers into `object`
// and must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The string at Condition.{test}.{key}, or none when any step is missing or not that type.
const std::string* condition(const nlohmann::json& statement, std::string_view test,
                             std::string_view key) {
    const auto* conditions = member(statement, "Condition");
    const auto* tests = conditions ? member(*conditions, test) : nullptr;
    const auto* value = tests ? member(*tests, key) : nullptr;
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_account(std::string_view principal) {
    if (principal.size() != 12) return false;
    for (char c : principal) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool allows_one(const nlohmann::json& statement, std::string_view service,
                std::string_view source_arn, std::string_view source_account) {
    const auto* effect = member(statement, "Effect");
    if (!effect || *effect != "Allow") return false;
    const auto* principal = member(statement, "Principal");
    if (!principal) return false;
    // A "Service" principal must equal `service` exactly. Statements made for an account or an ARN
    // have only an "AWS" member and so do not pass.
    if (!(principal->is_string() && *principal == "*")) {
        const auto* named = member(*principal, "Service");
        if (!named || !named->is_string() || named->get_ref<const std::string&>() != service) {
            return false;
        }
    }
    const auto* action = member(statement, "Action");
    if (!action || !action->is_string()) return false;
    const auto& action_text = action->get_ref<const std::string&>();
    if (action_text != "*" && action_text != "lambda:*" && action_text != "lambda:InvokeFunction") {
        return false;
    }
    // An absent condition sets no limit; when both are present, both must hold.
    if (const auto* account = condition(statement, "StringEquals", "AWS:SourceAccount")) {
        if (*account != source_account) return false;
    }
    if (const auto* pattern = condition(statement, "ArnLike", "AWS:SourceArn")) {
        if (!source_matches(*pattern, source_arn)) return false;
    }
    return true;
}

}  // namespace

nlohmann::json statement(const models::lambda::Permission& permission, std::string_view resource) {
    nlohmann::json principal;
    const auto& who = permission.principal;
    // The order of tests decides the form: twelve digits become the account's root ARN, text
    // starting with "arn:" is kept as it is, and what is left is taken for a service name.
    if (who == "*") {
        principal = "*";
    } else if (is_account(who)) {
        principal = nlohmann::json{{"AWS", models::iam::root_arn(who)}};
    } else if (who.starts_with("arn:")) {
        principal = nlohmann::json{{"AWS", who}};
    } else {
        principal = nlohmann::json{{"Service", who}};
    }
    nlohmann::json result{{"Action", permission.action},
                          {"Effect", "Allow"},
                          {"Principal", std::move(principal)},
                          {"Resource", resource},
                          {"Sid", permission.statement_id}};
    if (permission.source_account || permission.source_arn) {
        // Although added last, "Condition" comes out between "Action" and "Effect", because the
        // JSON object sorts its members by name.
        auto& conditions = result["Condition"] = nlohmann::json::object();
        if (permission.source_account) {
            conditions["StringEquals"] = {{"AWS:SourceAccount", *permission.source_account}};
        }
        if (permission.source_arn) conditions["ArnLike"] = {{"AWS:SourceArn", *permission.source_arn}};
    }
    return result;
}

bool source_matches(std::string_view pattern, std::string_view value) {
    std::size_t p = 0, v = 0;
    // Where the last "*" was and where its run would end if extended by one more character.
    std::size_t star = std::string_view::npos, resume = 0;
    // With "a*c" and "abcc" the star first takes nothing, and "b" fails against "c". It then takes
    // "b", but the first "c" ends the pattern too early. Grown to "bc", it leaves the final "c" to
    // end both texts.
    while (v < value.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = v;
        } else if (p < pattern.size() && pattern[p] == '?' && value[v] != '\n') {
            ++p;
            v += step(value, v);
        } else if (p < pattern.size() && pattern[p] != '?' && pattern[p] == value[v]) {
            ++p;
            ++v;
        } else if (star != std::string_view::npos) {
            // Positions stay on character boundaries: the run grows by one whole character.
            resume += step(value, resume);
            v = resume;
            p = star + 1;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Leftover stars match the empty run, so "ab*" accepts "ab", while "ab?" does not: its "?"
    // still needs a character.
    return p == pattern.size();
}

bool allows(const std::vector<nlohmann::json>& statements, std::string_view service,
            std::string_view source_arn, std::string_view source_account) {
    for (const auto& one : statements) {
        if (allows_one(one, service, source_arn, source_account)) return true;
    }
    return false;
}

std::string document(const std::vector<nlohmann::json>& statements) {
    const nlohmann::json policy{{"Id", "default"}, {"Statement", statements}, {"Version", "2012-10-17"}};
    // Replacing invalid UTF-8 keeps `dump` from throwing when a stored text has broken bytes.
    return policy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace access

}  // namespace quoravin::services::lambda
