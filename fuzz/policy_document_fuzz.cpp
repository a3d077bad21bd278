// Feeds arbitrary bytes to the policy reader, and a policy that reads to a decision and to the
// context-key listing. Any AwsError is an expected outcome; crashes and leaks are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"

namespace evaluation = quoravin::services::policy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto compiled = evaluation::document::CompiledPolicy::compile(text);
        compiled->statements();
        evaluation::EvaluationRequest request;
        request.action = "s3:GetObject";
        request.resource = "arn:aws:s3:::bucket/home/alice/\xe2\x82\xac?*";
        request.principal = "arn:aws:sts::123456789012:assumed-role/R/s";
        request.context = {{"aws:username", {"alice"}},
                           {"aws:SourceIp", {"10.1.2.3"}},
                           {"aws:CurrentTime", {"2024-01-01T00:00:00Z"}},
                           {"aws:PrincipalArn", {"arn:aws:iam::123456789012:role/R"}},
                           {"n", {"10", "ten", "1e3"}},
                           {"b", {"YQ==", ""}}};
        request.identity_policies.emplace_back("identity", text);
        request.resource_policies.emplace_back("resource", text);
        request.boundary_policies.emplace_back("boundary", text);
        evaluation::PolicyEvaluator().evaluate(request);
        evaluation::document::context_keys({evaluation::PolicyDocument("p", text)});
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
