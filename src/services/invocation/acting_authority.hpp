// ActingAuthority: the one decision a service asks before it acts on a resource of another
// service as a role it took (a task's execution role, a machine's role, a function's role) or
// for a caller (the one who launched a task, made an alarm or a rule target, configured a
// destination): the actor's identity policies with the target's own policy of the row's kind,
// as the target's service decides a direct call, and the target policy's leave for the row's
// principal where the row asks for it. Implemented by IAM
// (services/iam/authentication/acting.hpp) and handed over at assembly; its implementations read
// IAM and the target anew on every call and are safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/caller.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::services::invocation {

// Whom a service acts as.
struct Actor {
    // The principal whose policies decide: the role the service took, or the principal of the
    // caller it acts for (a user, the role of her session, the account's root).
    std::string principal;
    // The caller as the gateway verified her, while the service still holds her call: her
    // session's own scope joins the decision. Empty otherwise.
    models::caller::Caller caller;

    // The service acts as the role `arn`.
    static Actor role(std::string arn) { return Actor{std::move(arn), {}}; }
    // The service acts for `caller`, as the gateway verified her.
    static Actor of(models::caller::Caller caller) {
        auto principal = caller.arn;
        return Actor{std::move(principal), std::move(caller)};
    }

    bool operator==(const Actor&) const = default;
};

class ActingAuthority {
  public:
    virtual ~ActingAuthority() = default;
    // Whether the service of `site` may take the site's action on `resource` (an ARN) of
    // `region` as `actor`. `source_arn` is the acting resource (an alarm, a secret, a rule)
    // that the target policy's leave for the row's principal is decided from. A failed
    // evaluation, or an actor that does not exist, is a refusal.
    virtual bool allows(const models::iam::acting::Site& site, const Actor& actor,
                        std::string_view region, std::string_view resource,
                        std::string_view source_arn) const = 0;
};

// The authority of an installation that enforces nothing: every act is allowed.
class AllowEveryAct final : public ActingAuthority {
  public:
    bool allows(const models::iam::acting::Site&, const Actor&, std::string_view, std::string_view,
                std::string_view) const override {
        return true;
    }
};

}  // namespace quoravin::services::invocation
