/*
 * Decides, before a task's containers start, whether its image pulls, registry login and log
 * output may go ahead, and words the stop reason when they may not. Pulls and log output are each
 * decided by a pair of actions asked in turn through one helper, while the login takes one
 * decision and then reads the secret. An empty result means go ahead, and a text is the reason to
 * stop. Nothing is kept between calls.
 */
#include "services/ecs/runtime/execution_access.hpp"

#include <array>

#include "clients/log_capture/log_capture.hpp"
#include "models/aws/arn.hpp"
#include "models/caller.hpp"
#include "models/ecr/reference.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/secretsmanager/arns.hpp"
#include "services/invocation/secret_values.hpp"

namespace quoravin::services::ecs::runtime {

namespace {

// Points into `spec`, so the result is valid only as long as the spec's labels are; null when the
// label is absent.
const std::string* label(const clients::containers::ContainerSpec& spec, std::string_view key) {
    for (const auto& [name, value] : spec.labels)
        if (name == key) return &value;
    return nullptr;
}

// The rows of a task's image pulls and of its awslogs output.
constexpr std::array pulls{
    &models::iam::acting::site("ecs", "RegisterTaskDefinition", "ecr:BatchGetImage"),
    &models::iam::acting::site("ecs", "RegisterTaskDefinition", "ecr:GetDownloadUrlForLayer")};
// The order of a list is the order of asking, so its earlier action is the one reported when both
// are denied. The addresses are compile-time constants, so `site` must refer to objects of static
// storage.
constexpr std::array writes{
    &models::iam::acting::site("ecs", "RegisterTaskDefinition", "logs:CreateLogStream"),
    &models::iam::acting::site("ecs", "RegisterTaskDefinition", "logs:PutLogEvents")};
// The row of the read of a container's registry credentials.
constexpr const auto& read =
    models::iam::acting::site("ecs", "RegisterTaskDefinition", "secretsmanager:GetSecretValue");

// The action of the first of `sites` the actor may not take on `resource`; none.
template <std::size_t N>
std::optional<std::string> first_refused(
    const ExecutionAccess& access, const std::array<const models::iam::acting::Site*, N>& sites,
    const invocation::Actor& actor, std::string_view resource) {
    // Callers must have checked that `authority` is set. The region asked about is the resource's
    // own, which may differ from the task's.
    const auto region = models::aws::arn_region(resource);
    for (const auto* site : sites) {
        if (!access.authority->allows(*site, actor, region, resource, {}))
            return std::string(site->action);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pull_refusal(const ExecutionAccess& access,
                                        const std::optional<std::string>& role,
                                        const models::caller::Caller& launcher,
                                        std::string_view image) {
    if (!access.authority) return std::nullopt;
    // An image outside the account's registry yields no reference and is not subject to a
    // decision.
    const auto reference = access.registry.reference(image);
    if (!reference) return std::nullopt;
    const auto repository = reference->repository_arn();
    // For "host/team/app:v2" the host is "host", the path "team/app" (the added 1 skips the slash)
    // and `named` is "v2".
    const auto host = image.substr(0, image.find('/'));
    // The repository's path on its host: the repository itself, after its region locally.
    const auto path = models::ecr::split_suffix(image).first.substr(host.size() + 1);
    const std::string& suffix = reference->suffix;
    // Drops the separator in front of the tag or digest; an image with neither is reported as
    // "latest".
    const std::string named = suffix.empty() ? "latest" : suffix.substr(1);
    if (!role) {
        // The launcher pulls, as a container instance's role does; one not allowed to is a
        // client without credentials for the registry.
        if (!launcher.empty() &&
            !first_refused(access, pulls, invocation::Actor::of(launcher), repository))
            return std::nullopt;
        return "CannotPullContainerError: Error response from daemon: Get \"https://" +
               std::string(host) + "/v2/" + std::string(path) + "/manifests/" + named +
               "\": no basic auth credentials";
    }
    // Which of the two actions was denied does not show in the reason; either one gives the same
    // 403 text.
    if (!first_refused(access, pulls, invocation::Actor::role(*role), repository))
        return std::nullopt;
    return "CannotPullContainerError: pull image manifest has been retried 1 time(s): failed to "
           "resolve ref " +
           std::string(image) + ": pulling from host " + std::string(host) +
           " failed with status code [manifests " + named + "]: 403 Forbidden";
}

// The two alternatives must be told apart before use: an empty optional is success without a
// login, and a string is a refusal. The checks run from the missing role to the content of the
// secret, and the first that fails gives the reason.
std::variant<std::optional<clients::containers::RegistryCredentials>, std::string>
registry_credentials(const ExecutionAccess& access, const std::optional<std::string>& role,
                     const std::optional<std::string>& parameter, const std::string& region) {
    if (!parameter) return std::nullopt;
    const std::string lead =
        "ResourceInitializationError: unable to pull secrets or registry auth: ";
    // Refused even when no authority is set, unlike the missing role in the two other checks,
    // because the secret is read as this role.
    if (!role) {
        return lead +
               "the task definition needs an execution role to support private registry "
               "authentication";
    }
    const std::string retrieval =
        lead + "execution resource retrieval failed: unable to retrieve secret from asm: ";
    if (!access.secrets) return retrieval + "Secrets Manager is not available";
    const bool named_by_arn = models::secretsmanager::secretsmanager_arn(*parameter);
    // An ARN is looked up in the region it names; a plain name belongs to the `region` passed in.
    const std::string home =
        named_by_arn ? std::string(models::aws::arn_region(*parameter)) : region;
    // The decision names the secret's full ARN; one that names no secret is decided as named.
    auto arn = access.secrets->arn_of(home, *parameter);
    if (!arn) {
        // A name that matches no secret, say "login", still needs a resource for the decision, so
        // an ARN is built from the home region, the registry's account and that name.
        arn = named_by_arn ? *parameter
                           : models::secretsmanager::secret_arn(
                                 home, access.registry.account.as_str(), *parameter);
    }
    const std::string retried = retrieval + "service call has been retried 1 time(s): ";
    // Without an authority the decision is skipped, but the read below still takes place.
    if (access.authority &&
        !access.authority->allows(read, invocation::Actor::role(*role), home, *arn, {})) {
        return retried + "AccessDeniedException: User: " + *role +
               " is not authorized to perform: " + std::string(read.action) +
               " on resource: " + *arn;
    }
    nlohmann::json value;
    try {
        // The read is made in the role's name, not the launcher's.
        models::caller::Caller reader;
        reader.arn = *role;
        value = access.secrets->get(home, *parameter, std::nullopt, std::nullopt, reader);
    } catch (const AwsError& error) {
        // A failed read, such as one of an unknown secret, becomes a stop reason with the
        // service's own code and message. Other exception types pass on to the caller.
        return retried + error.code + ": " + error.message;
    }
    // The value itself is never part of a reason.
    const std::string unfit = retrieval + "the secret " + *arn +
                              " does not hold a JSON object with the texts \"username\" and "
                              "\"password\"";
    const auto text = value.find("SecretString");
    // A secret without a text value has no login to parse.
    if (text == value.end() || !text->is_string()) return unfit;
    nlohmann::json login;
    try {
        login = models::json::parse(text->get_ref<const std::string&>());
    } catch (const models::json::SyntaxError&) {
        // The parser's message is left out, since it could quote part of the secret.
        return unfit;
    }
    // Valid JSON may still be a list or a bare text, so the kind is checked before a member is
    // looked up. An object with "username" alone leaves `password` null and is refused below.
    const auto* username =
        login.is_object() ? models::json::text_member(login, "username") : nullptr;
    const auto* password =
        login.is_object() ? models::json::text_member(login, "password") : nullptr;
    if (username == nullptr || password == nullptr) return unfit;
    return clients::containers::RegistryCredentials{*username, *password};
}

std::optional<std::string> log_refusal(const ExecutionAccess& access,
                                       const std::optional<std::string>& role,
                                       const clients::containers::ContainerSpec& spec,
                                       std::string_view task_arn) {
    namespace capture = clients::log_capture;
    const auto* group = label(spec, capture::group_label);
    const auto* stream = label(spec, capture::stream_label);
    const auto* region = label(spec, capture::region_label);
    // This comes before the role check, so a container without all three labels, or a start
    // without an authority, needs no execution role here.
    if (!access.authority || !group || !stream || !region) return std::nullopt;
    const std::string lead = "ResourceInitializationError: failed to validate logger args: ";
    if (!role)
        return lead + "the task definition needs an execution role to support log driver awslogs";
    // Group "app" and stream "s1" give "log-group:app:log-stream:s1", in the region of the label
    // and the account of the task.
    const std::string resource =
        models::aws::arn_of("logs", *region, models::aws::arn_account(task_arn),
                            "log-group:" + *group + ":log-stream:" + *stream);
    const auto denied = first_refused(access, writes, invocation::Actor::role(*role), resource);
    if (!denied) return std::nullopt;
    // The opening words stay the same for both actions; `denied` tells which one was refused.
    return lead +
           "create stream has been retried 1 times: failed to create Cloudwatch log stream: "
           "AccessDeniedException: User: " +
           *role + " is not authorized to perform: " + *denied + " on resource: " + resource;
}

}  // namespace quoravin::services::ecs::runtime
