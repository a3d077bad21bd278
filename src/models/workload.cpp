/*
 * Converts workload kinds and bindings to and from JSON, and builds the errors that explain why a
 * workload gets no credentials. Reading is strict: a value of the wrong shape throws
 * std::invalid_argument with a message naming what was expected. The binding reader locates and
 * checks its members first, then hands the kind to the kind reader through the JSON library. Each
 * error factory composes its display text and passes it to the private constructor.
 */
#include "models/workload.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quoravin::models::workload {

namespace {

// Writes on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// library's default would throw, so an odd ARN can't make writing fail.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

[[noreturn]] void unknown_variant(const std::string& name) {
    throw std::invalid_argument("unknown variant `" + name + "`, expected `lambda` or `ecs-task`");
}

}  // namespace

void to_json(nlohmann::json& j, WorkloadKind kind) {
    j = kind == WorkloadKind::Lambda ? "lambda" : "ecs-task";
}

void from_json(const nlohmann::json& j, WorkloadKind& kind) {
    std::string name;
    if (j.is_string()) {
        name = j.get<std::string>();
    } else if (j.is_object() && j.size() == 1) {
        // Only the key counts; the value beneath it is not looked at. {"lambda": null} therefore
        // reads as Lambda, while an object with no keys or two keys falls to the type error below.
        name = j.begin().key();
    } else {
        throw std::invalid_argument("invalid type: " + std::string(j.type_name()) +
                                    ", expected enum WorkloadKind");
    }
    if (name == "lambda") {
        kind = WorkloadKind::Lambda;
    } else if (name == "ecs-task") {
        kind = WorkloadKind::EcsTask;
    } else {
        unknown_variant(name);
    }
}

// Assembled by hand because the library's default object sorts its keys, which would put "arn"
// ahead of "kind". Both values still pass through dump, so quotes and backslashes are escaped.
std::string to_json_text(const WorkloadBinding& binding) {
    return R"({"kind":)" + dump(nlohmann::json(binding.kind)) + R"(,"arn":)" +
           dump(nlohmann::json(binding.arn)) + "}";
}

void to_json(nlohmann::json& j, const WorkloadBinding& binding) {
    j = nlohmann::json{{"kind", binding.kind}, {"arn", binding.arn}};
}

void from_json(const nlohmann::json& j, WorkloadBinding& binding) {
    // These point into j and copy nothing; null means the member has not been found. An array such
    // as ["lambda"] leaves arn null and reports "invalid length 1".
    const nlohmann::json* kind = nullptr;
    const nlohmann::json* arn = nullptr;
    if (j.is_array()) {
        if (j.size() > 0) kind = &j[0];
        if (j.size() > 1) arn = &j[1];
        if (!kind || !arn) {
            throw std::invalid_argument("invalid length " + std::to_string(j.size()) +
                                        ", expected struct WorkloadBinding with 2 elements");
        }
    } else if (j.is_object()) {
        if (auto it = j.find("kind"); it != j.end()) kind = &*it;
        if (auto it = j.find("arn"); it != j.end()) arn = &*it;
        if (!kind) throw std::invalid_argument("missing field `kind`");
        if (!arn) throw std::invalid_argument("missing field `arn`");
    } else {
        throw std::invalid_argument("invalid type: " + std::string(j.type_name()) +
                                    ", expected struct WorkloadBinding");
    }
    // Checked before binding is touched. The kind is converted next and throws before its
    // assignment, so refused input leaves the caller's binding as it was.
    if (!arn->is_string()) {
        throw std::invalid_argument("invalid type: " + std::string(arn->type_name()) +
                                    ", expected a string");
    }
    binding.kind = kind->get<WorkloadKind>();
    binding.arn = arn->get<std::string>();
}

WorkloadCredentialError WorkloadCredentialError::missing_role(std::string role_arn) {
    // The text must be composed before role_arn is moved into the error on the next line;
    // afterwards the string could be empty.
    std::string text = "Role " + role_arn + " does not exist";
    return {Kind::MissingRole, std::move(role_arn), std::move(text)};
}

WorkloadCredentialError WorkloadCredentialError::untrusted_role(std::string role_arn) {
    std::string text = "Role " + role_arn + " does not trust the workload service";
    return {Kind::UntrustedRole, std::move(role_arn), std::move(text)};
}

WorkloadCredentialError WorkloadCredentialError::replaced_role(std::string role_arn) {
    std::string text = "Role " + role_arn + " was replaced since the workload was configured";
    return {Kind::ReplacedRole, std::move(role_arn), std::move(text)};
}

WorkloadCredentialError WorkloadCredentialError::quota() {
    return {Kind::Quota, {}, "The account has reached its active session quota"};
}

WorkloadCredentialError WorkloadCredentialError::other(std::string message) {
    return {Kind::Other, {}, std::move(message)};
}

}  // namespace quoravin::models::workload
