// Feeds arbitrary bytes to policy generation's readers: the text is read as the route reads a
// request body and, when it is JSON, handed to GenerationRequest::parse and folded into the
// evidence as if it were an audit record of the role. Any outcome but a crash or an error other
// than the readers' own is a failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/policy_generation.hpp"
#include "services/iam/policy_generation/policy_generation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json body;
    try {
        body = quoravin::models::json::parse(text);
    } catch (const quoravin::models::json::SyntaxError&) {
        return 0;
    }
    try {
        (void)quoravin::models::policy_generation::GenerationRequest::parse(body);
    } catch (const quoravin::AwsError&) {
    }
    quoravin::services::iam::policy_generation::Evidence evidence;
    evidence.fold(body, "arn:aws:iam::123456789012:role/r", "AROAEXAMPLE");
    // The same body as a record of the role's own sessions, so that every later step is reached.
    if (body.is_object()) {
        body["userIdentity"] = {{"sessionContext",
                                 {{"sessionIssuer",
                                   {{"arn", "arn:aws:iam::123456789012:role/r"},
                                    {"principalId", "AROAEXAMPLE"}}}}}};
        evidence.fold(body, "arn:aws:iam::123456789012:role/r", "AROAEXAMPLE");
    }
    for (const auto granularity : {quoravin::models::policy_generation::ResourceGranularity::Exact,
                                   quoravin::models::policy_generation::ResourceGranularity::ServiceWildcard}) {
        // A resource cut inside a character would not dump.
        (void)quoravin::services::iam::policy_generation::statements(evidence.pairs, granularity)
            .dump();
    }
    return 0;
}
