// Feeds arbitrary bytes to AssumeRole: the input is split at its first two NUL bytes into a trust
// policy text (stored as the role's trust without the creation checks), a caller ARN and
// form-encoded AssumeRole parameters, so that trust normalisation, the decision and every
// parameter check are reached. Any outcome but a crash is fine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/query.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/sessions/assume_role.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"

namespace {

using quoravin::services::iam::directory::Iam;

constexpr const char* account = "123456789012";

// Built once and kept for the whole process, so changes to the role and sessions outlive a run and
// must be reset by the next. The clock is set to a fixed time instead of following the system's.
std::shared_ptr<Iam> directory() {
    static auto shared = [] {
        auto made = std::make_shared<Iam>(
            account, std::make_shared<quoravin::services::ids::SequentialIds>(),
            std::make_shared<quoravin::services::clock::ManualClock>(
                quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000))));
        quoravin::models::iam::NewRole role;
        role.name = "app";
        role.path = "/";
        role.assume_role_policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})";
        // Twelve hours, the longest that AWS lets a role allow.
        role.max_session_duration = 43200;
        made->roles().create_role_with_boundary(std::move(role), std::nullopt);
        return made;
    }();
    return shared;
}

// Returns the text before the first NUL and moves the caller's view past it: "a\0b\0c" gives "a"
// and leaves "b\0c". Without a NUL it returns everything and leaves the view empty, so later parts
// are empty too.
std::string_view cut(std::string_view& rest) {
    const auto nul = rest.find('\0');
    const auto part = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto iam = directory();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // The cuts must run in this order, since each one advances the view. What remains is the form
    // text, which may itself contain NUL bytes.
    const std::string trust(cut(rest));
    const std::string caller(cut(rest));
    const quoravin::models::query::QueryParams params(quoravin::models::query::decode_form(rest));
    // Run first for its exceptions alone: if it throws, neither the stored role nor AssumeRole is
    // touched.
    try {
        (void)quoravin::services::iam::sessions::normalised_trust(trust);
        // Overwrites the trust left by the previous run and clears its sessions, so they neither
        // pile up nor affect this one. The role is copied, changed and put back under the same
        // name.
        iam->catalog().transact([&](quoravin::services::iam::catalog::IamState& state) {
            auto role = *state.roles.find("app");
            role.assume_role_policy = trust;
            state.roles.put("app", role);
            state.sessions = {};
        });
        std::vector<std::string> arns;
        for (const auto& member : params.nested("PolicyArns")) arns.push_back(member.required("arn"));
        // A missing role ARN or session name becomes an empty string and a missing duration 3600
        // seconds, so incomplete requests still reach the call. ExternalId and Policy stay
        // optional, which keeps absent apart from empty.
        const quoravin::services::iam::authentication::VerifiedIdentity identity{"", caller,
                                                                                  "AKIAFUZZ"};
        (void)iam->sessions().assume_role(identity, params.get("RoleArn").value_or(""),
                               params.get("RoleSessionName").value_or(""),
                               params.integer("DurationSeconds").value_or(3600),
                               params.get("ExternalId"), params.get("Policy"), arns);
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
