#include "services/lambda/validation.hpp"

#include <string>
#include <vector>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/json/writer.hpp"
#include "models/violations.hpp"
#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda::validation {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string value_error(std::string_view value, std::string_view member,
                        std::string_view constraint) {
    return models::violations::detected({models::violations::violation(value, member, constraint)});
}

}  // namespace

void check_role(std::string_view role) {
    if (const auto arn = models::aws::Arn::parse(role);
        arn && arn->service == "iam" && arn->resource.starts_with("role/")) {
        return;
    }
    throw errors::validation(value_error(
        role, "role",
        "Member must satisfy regular expression pattern: "
        "arn:(aws[a-zA-Z-]*)?:iam::\\d{12}:role/?[a-zA-Z_0-9+=,.@\\-_/]+"));
}

void check_limits(std::optional<std::uint32_t> timeout, std::optional<std::uint32_t> memory_size) {
    if (timeout && (*timeout < 1 || *timeout > 900)) {
        throw errors::validation(value_error(std::to_string(*timeout), "timeout",
                                             "Member must have value between 1 and 900"));
    }
    if (memory_size && (*memory_size < 128 || *memory_size > 10240)) {
        throw errors::validation(value_error(std::to_string(*memory_size), "memorySize",
                                             "Member must have value between 128 and 10240"));
    }
}

void check_runtime(std::string_view runtime, const Runtimes& runtimes) {
    if (runtimes.find(std::string(runtime)) != runtimes.end()) return;
    std::string joined;
    for (const auto& [name, image] : runtimes) {  // the map is in byte order
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    throw errors::invalid_parameter("The runtime parameter of " + std::string(runtime) +
                                    " is not supported by this installation. Configured "
                                    "runtimes: [" +
                                    joined + "]");
}

void check_alias_name(std::string_view name) {
    bool valid = !name.empty() && name.size() <= 128;
    bool digits_only = true;
    for (char c : name) {
        if (!ascii_digit(c)) digits_only = false;
        if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '_') valid = false;
    }
    if (valid && !digits_only) return;
    throw errors::validation(value_error(
        name, "name",
        "Member must satisfy regular expression pattern: (?!^[0-9]+$)([a-zA-Z0-9-_]+)"));
}

void check_environment(const std::map<std::string, std::string>& variables) {
    for (const auto& [name, value] : variables) {
        bool valid = name.size() >= 2 && ascii_letter(name.front()) &&
                     value.find('\0') == std::string::npos;
        for (std::size_t i = 1; valid && i < name.size(); ++i) {
            valid = ascii_letter(name[i]) || ascii_digit(name[i]) || name[i] == '_';
        }
        if (!valid) {
            throw errors::validation(models::violations::detected({models::violations::unshown(
                "environment.variables",
                "Map keys must satisfy constraint: [Member must satisfy regular expression "
                "pattern: [a-zA-Z]([a-zA-Z0-9_])+]")}));
        }
    }
    std::string measured = "{";
    for (const auto& [name, value] : variables) {
        if (measured.size() > 1) measured += ',';
        models::json::append_string(measured, name);
        measured += ':';
        models::json::append_string(measured, value);
    }
    measured += '}';
    if (measured.size() <= environment_bytes) return;
    // The variables themselves stay out of the message: they often hold secrets, and refusals
    // are kept in the audit trail.
    throw errors::invalid_parameter(
        "Lambda was unable to configure your environment variables because the environment "
        "variables you have provided exceeded the 4KB limit. Bytes measured: " +
        std::to_string(measured.size()));
}

namespace {

// Keys and values are measured in characters, not bytes.
constexpr models::aws::tags::Limits tag_limits{.measure = models::aws::tags::Measure::characters};

}  // namespace

void check_tags(const std::map<std::string, std::string>& tags) {
    models::aws::tags::check_count(
        tags.size(), tag_limits,
        errors::invalid_parameter("Number of tags exceeds resource tag limit."));
    for (const auto& [key, value] : tags) {
        if (!models::aws::tags::key_fits(key, tag_limits)) {
            throw errors::validation(models::violations::detected({models::violations::unshown(
                "tags",
                "Map keys must satisfy constraint: [Member must have length less than or equal "
                "to 128, Member must have length greater than or equal to 1]")}));
        }
        if (!models::aws::tags::value_fits(value, tag_limits)) {
            throw errors::validation(models::violations::detected({models::violations::unshown(
                "tags",
                "Map value must satisfy constraint: [Member must have length less than or "
                "equal to 256]")}));
        }
        if (models::aws::tags::reserved(key)) {
            throw errors::invalid_parameter("Tag keys cannot start with the reserved prefix aws:");
        }
    }
}

void check_new(const models::lambda::NewFunction& function, const Runtimes& runtimes) {
    const auto& name = function.function_name;
    bool valid = !name.empty() && name.size() <= 64;
    for (char c : name) {
        if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '_') valid = false;
    }
    if (!valid) {
        throw errors::validation(value_error(
            name, "functionName",
            "Member must satisfy regular expression pattern: [a-zA-Z0-9-_]{1,64}"));
    }
    check_role(function.role);
    check_limits(function.timeout, function.memory_size);
    check_environment(function.environment);
    check_tags(function.tags);
    if (std::holds_alternative<models::lambda::ImageCode>(function.code)) {
        if (function.runtime) check_runtime(*function.runtime, runtimes);
        return;
    }
    if (!function.runtime || !function.handler) {
        throw errors::invalid_parameter(
            "Runtime and Handler are mandatory parameters for functions created with deployment "
            "packages.");
    }
    check_runtime(*function.runtime, runtimes);
}

}  // namespace quoravin::services::lambda::validation
