// Sends arbitrary bytes as a secret's resource policy through the local subset check, the public
// test of what it accepts and the stored policy's denial check. validate_policy may refuse with
// a 400 AwsError only; is_public never throws; a stored policy's check refuses with the denial
// (400) or, for a text that does not read, InternalFailure, and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "refusal_allowed.hpp"
#include "services/secretsmanager/policy.hpp"

namespace {

namespace secrets = quoravin::services::secretsmanager;

constexpr const char* arn = "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-AbC123";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool accepted = false;
    quoravin::fuzz::refusal_allowed([&] {
        secrets::validate_policy(text, "123456789012");
        accepted = true;
    });
    const bool open = secrets::is_public(text);
    const auto stored = secrets::SecretPolicy::read(text);
    if (stored->text() != text) std::abort();
    for (const char* action :
         {"secretsmanager:GetSecretValue", "secretsmanager:BatchGetSecretValue"}) {
        try {
            stored->check(action, arn);
        } catch (const quoravin::AwsError& error) {
            const bool denial = error.status == 400 && error.code == "AccessDeniedException";
            const bool corrupt = error.status == 500 && !accepted;
            if (!denial && !corrupt) std::abort();
        }
    }
    (void)open;
    return 0;
}
