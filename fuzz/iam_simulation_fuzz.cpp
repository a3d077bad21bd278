// Feeds arbitrary form-encoded parameters to the policy simulation actions: the first byte picks
// the action, the rest is the request's form (input policies, context entries, markers, page
// sizes, source ARNs). A user with inline, group and managed policies and a boundary stands as
// a policy source. Any outcome but a crash or an error other than AwsError is a failure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/query.hpp"
#include "routes/iam/simulation/simulation.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"

namespace {

using quoravin::services::iam::directory::Iam;

std::shared_ptr<Iam> directory() {
    static auto shared = [] {
        auto made = std::make_shared<Iam>(
            "123456789012", std::make_shared<quoravin::services::ids::SequentialIds>(),
            std::make_shared<quoravin::services::clock::ManualClock>(
                quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000))));
        made->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        made->principals().put_principal_policy(
            "user", "alice", "own",
            R"({"Statement":[{"Effect":"Allow","NotAction":"s3:Get*","Resource":"arn:aws:s3:::${aws:username}/*","Condition":{"StringLike":{"aws:PrincipalTag/team":"a*"}}}]})");
        made->principals().attach_principal_policy("user", "alice", "arn:aws:iam::aws:policy/ReadOnlyAccess", true);
        made->principals().put_user_boundary("alice", "arn:aws:iam::aws:policy/AdministratorAccess");
        return made;
    }();
    return shared;
}

constexpr std::array<std::string_view, 5> actions = {
    "SimulatePrincipalPolicy", "SimulateCustomPolicy", "GetContextKeysForPrincipalPolicy",
    "GetContextKeysForCustomPolicy", "ListPoliciesGrantingServiceAccess"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto action = actions[data[0] % actions.size()];
    const std::string_view form(reinterpret_cast<const char*>(data) + 1, size - 1);
    const quoravin::models::query::QueryParams params(quoravin::models::query::decode_form(form));
    try {
        (void)quoravin::routes::iam::simulation::route(*directory(), action, params);
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
