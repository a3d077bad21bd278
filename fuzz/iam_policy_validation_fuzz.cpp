// Feeds arbitrary bytes to the IAM document checks (identity and trust rules, and the ceiling
// of any policy text, passed by repeating the input), to the description rule and, split at the
// first newline, to the name, path, ARN and tag checks. Any AwsError is an expected outcome;
// crashes and leaks are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace validation = quoravin::services::iam::validation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto attempt = [](auto check) {
        try {
            check();
        } catch (const quoravin::AwsError&) {
        }
    };
    attempt([&] { validation::PolicyDocument::validate_identity(text, 6144); });
    attempt([&] { validation::PolicyDocument::validate_trust(text, 2048); });
    attempt([&] { validation::policy_size(text); });
    attempt([&] { quoravin::services::iam::role_extensions::validate_description(text); });
    if (!text.empty()) {
        // Repeated past the ceiling of any policy text in characters: refused before parsing.
        const std::size_t copies =
            validation::max_policy_text / quoravin::models::utf8::length(text) + 1;
        std::string wide;
        wide.reserve(copies * text.size());
        for (std::size_t i = 0; i < copies; ++i) wide += text;
        attempt([&] { validation::PolicyDocument::validate_trust(wide, 2048); });
    }
    const auto newline = text.find('\n');
    const std::string key = text.substr(0, newline);
    const std::string value = newline == std::string::npos ? "" : text.substr(newline + 1);
    attempt([&] { validation::validate_name(key, 128); });
    attempt([&] { validation::IamPath{key}; });
    attempt([&] { validation::PolicyArn{key}; });
    attempt([&] { validation::validate_tags({{key, value}, {value, key}}); });
    return 0;
}
