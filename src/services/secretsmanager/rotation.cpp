// RotateSecret and CancelRotateSecret: a secret rotates through its rotation function, invoked
// once per step ("createSecret", "setSecret", "testSecret", "finishSecret") while the service
// checks between the steps that the function did its part. Each change of the rotation record
// is a change of its own, durable before the next call; no lock of the catalog is held while the
// function runs, so the function's own calls on the secret are served meanwhile.
#include "services/secretsmanager/rotation.hpp"

#include <array>
#include <exception>

#include "models/lambda/arns.hpp"
#include "services/engine/put_or_erase.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

// The order is the order of invocation, and the first entry is special: enter_step asks for no
// pending version before it.
constexpr std::array<std::string_view, 4> steps{"createSecret", "setSecret", "testSecret",
                                                "finishSecret"};

AwsError unsupported_schedule() {
    return AwsError("UnsupportedOperation",
                    "Scheduled rotation and delegated rotation tokens are unsupported", 400);
}

AwsError cancelled() { return errors::invalid_request("Rotation was cancelled"); }

// False without a rotation record and also when the record's token is empty, as it is after a
// completed or cancelled rotation.
bool pending_on(const Rotation* rotation, const std::string& token) {
    return rotation != nullptr && rotation->token == token;
}

// The id of the version that carries the label. None compares unequal to any token, so callers can
// test the result directly against one.
std::optional<std::string> holder(const Secret& secret, std::string_view label) {
    const auto found = secret.stages.find(std::string(label));
    if (found == secret.stages.end()) return std::nullopt;
    return found->second;
}

// Puts `label` back on `version` (none: takes it off).
void put_back(Secret& secret, std::string_view label, const std::optional<std::string>& version) {
    engine::put_or_erase(secret.stages, std::string(label), version);
}

// Completes the rotation `token` of `secret`: its pending label leaves the token's version and
// the record says when it rotated.
void complete(Secret& secret, const std::string& token, double now) {
    // The label is taken off only where it sits on this token; a pending label on another version
    // stays. The caller must have made sure that the secret has a rotation record, which is read
    // unchecked below.
    if (holder(secret, pending_stage) == token) secret.stages.erase(std::string(pending_stage));
    auto& rotation = *secret.rotation;
    // Clearing the token is what ends the rotation: pending_on turns false and a rotation with
    // another token may start.
    rotation.token.reset();
    rotation.phase.clear();
    rotation.error.reset();
    rotation.last_rotated = now;
}

}  // namespace

namespace {

// The function a rotation of `secret` runs: the request's RotationLambdaARN, else the secret's
// own; one of the account's in `region`.
std::string rotation_function(const Secret& secret, const RotateSecret& request,
                              const std::string& region, const std::string& account) {
    std::string function;
    if (const auto& named = *request.rotation_lambda_arn) {
        function = *named;
    } else if (secret.rotation) {
        // A cancelled rotation keeps its function in the record, so a later request may still
        // leave the ARN out.
        function = secret.rotation->function;
    } else {
        throw errors::invalid_parameter("RotationLambdaARN is required for the first rotation");
    }
    // An ARN with an empty function name is the prefix shared by the functions of this account and
    // region. A bare function name does not start with it and is refused.
    const auto accepted = models::lambda::function_arn(region, account, "");
    if (!function.starts_with(accepted)) {
        throw errors::invalid_parameter("Rotation Lambda must be in this account and region");
    }
    return function;
}

}  // namespace

void SecretRotation::with_functions(
    std::shared_ptr<const invocation::FunctionInvocation> functions) {
    functions_ = std::move(functions);
}

// Runs as a chain of separate transactions: find the key, answer a repeat, record the start, enter
// each step, complete. The secret can change between any two of them, so each one looks it up
// again and repeats the checks it relies on.
json SecretRotation::rotate(const std::string& region, const RotateSecret& request,
                            const RotationCheck& check) {
    if (request.rotation_rules || request.rotation_token) throw unsupported_schedule();
    // An absent value passes; only an explicit false is refused.
    if (*request.rotate_immediately == false) throw unsupported_schedule();
    if (!functions_) throw errors::rotation_unavailable();
    const auto& id = *request.secret_id;
    models::secretsmanager::SecretWrite write;
    write.client_request_token = *request.client_request_token;
    // The token is also the id of the version the function has to create, which is how the later
    // checks find that version and its labels.
    const auto token = state_.version_id(write);

    Key key;
    state_.transaction(
        [&](Book::Change& change, double) {
            // The lease is taken on the catalog key and not on the id in the request, so the key
            // has to be found first.
            key = state_.resolve(change.state(), region, id).key;
            return json();
        },
        Settle::record_or_reads);
    // Held until this method returns or throws, through the function calls and the recording of a
    // failure. Cancel refuses while it is held.
    const auto lease = RotationLease::acquire(rotations_, key);

    // A repeat of a finished rotation answers its version; one whose function promoted the
    // version before the rotation could be completed (a crash) is completed now.
    const auto done = state_.transaction(
        [&](Book::Change& change, double now) {
            const auto secret = change.secret(key);
            if (!secret) throw errors::not_found();
            if (secret->deleted) throw errors::scheduled_for_deletion();
            // Null means that the token's version is not current yet and the rotation has to run.
            if (holder(*secret, current_stage) != token) return json();
            // The version is already current but its token is still pending: only the completion
            // was missing, so no step is run again.
            if (pending_on(secret->rotation ? &*secret->rotation : nullptr, token)) {
                auto completed = std::make_shared<Secret>(*secret);
                complete(*completed, token, now);
                change.put(key, completed);
                return completed->version_result(token);
            }
            return secret->version_result(token);
        },
        Settle::record_or_reads);
    if (!done.is_null()) return done;

    // The function the rotation runs, on a secret that may rotate.
    const auto rotating = [&](const Secret& secret) {
        // Used twice, for the check below and again where the rotation starts, so both judge the
        // secret by the same rules.
        if (secret.deleted) throw errors::scheduled_for_deletion();
        if (secret.primary_region) throw errors::invalid_request("Replica secrets cannot rotate");
        return rotation_function(secret, request, region, state_.account());
    };
    // The function and the secret are put to `check` before anything changes or runs.
    std::optional<std::string> admitted;
    if (check) {
        const auto [chosen, secret_arn] = state_.read([&](const Book::State& state, const Book&) {
            const auto found = state_.resolve(state, region, id);
            return std::pair{rotating(*found.secret), found.secret->arn};
        });
        // Called after the read has ended, so it does not run inside it. It can stop the rotation
        // only by throwing, as no result is looked at.
        check(chosen, secret_arn);
        admitted = chosen;
    }

    std::string arn;
    std::string function;
    std::optional<std::string> current;
    std::optional<std::string> previous;
    state_.transaction(
        [&](Book::Change& change, double) {
            const auto found = state_.resolve(change.state(), region, id);
            const auto& secret = *found.secret;
            function = rotating(secret);
            // The function admitted is the one that runs.
            if (admitted && function != *admitted) {
                // If the check admitted function A and the record has named B since, running B
                // would bypass the check.
                throw errors::invalid_request("The secret's rotation changed during the request");
            }
            // The same token passes, so a failed or interrupted rotation can be tried again and
            // starts over at the first step. A failure leaves its token in the record, so another
            // token is refused until a retry completes or the rotation is cancelled.
            if (secret.rotation && secret.rotation->token && *secret.rotation->token != token) {
                throw errors::invalid_request("A different rotation version is still pending");
            }
            // Both label holders are remembered from before the function runs, since
            // record_failure puts the labels back on them.
            current = holder(secret, current_stage);
            if (!current) {
                throw errors::invalid_request("Set an AWSCURRENT secret value before rotating");
            }
            previous = holder(secret, previous_stage);
            auto started = std::make_shared<Secret>(secret);
            // A new record, so the error of an earlier attempt is not carried over; only the time
            // of the last rotation is.
            Rotation rotation;
            rotation.function = function;
            rotation.enabled = true;
            rotation.token = token;
            rotation.phase = steps.front();
            if (secret.rotation) rotation.last_rotated = secret.rotation->last_rotated;
            started->rotation = std::move(rotation);
            arn = started->arn;
            change.put(found.key, std::move(started));
            return json();
        },
        Settle::record_or_reads);

    // The record now names a pending token, so a failure from here on, in a step or in the
    // completion, is recorded before it is passed on.
    try {
        for (const auto step : steps) {
            // Entering a step also checks what the one before it left behind: createSecret is
            // judged on entering setSecret, before the function is called again.
            enter_step(key, token, step);
            run_step(
                region, function,
                {{"ClientRequestToken", token}, {"SecretId", arn}, {"Step", std::string(step)}});
        }
        return state_.transaction(
            [&](Book::Change& change, double now) {
                const auto secret = change.secret(key);
                if (!secret) throw errors::not_found();
                // The service does not move AWSCURRENT itself. If the function returned from
                // finishSecret without moving it to the token's version, the rotation has failed.
                if (holder(*secret, current_stage) != token) {
                    throw errors::invalid_request(
                        "Rotation finishSecret did not promote AWSCURRENT");
                }
                if (!secret->rotation) throw cancelled();
                auto finished = std::make_shared<Secret>(*secret);
                complete(*finished, token, now);
                change.put(key, finished);
                return finished->version_result(token);
            },
            Settle::record_or_reads);
    } catch (const AwsError& error) {
        // The error's own code goes into the record; other exceptions are recorded below as
        // InternalFailure. Both are rethrown unchanged to the caller.
        record_failure(key, token, error.code, current, previous);
        throw;
    } catch (const std::exception&) {
        record_failure(key, token, "InternalFailure", current, previous);
        throw;
    }
}

void SecretRotation::enter_step(const Key& key, const std::string& token, std::string_view step) {
    state_.transaction(
        [&](Book::Change& change, double) {
            const auto secret = change.secret(key);
            if (!secret) throw errors::not_found();
            // Other calls are served while the function runs, so the record may be gone or carry
            // another token by now.
            if (!pending_on(secret->rotation ? &*secret->rotation : nullptr, token)) {
                throw cancelled();
            }
            // Before createSecret the version need not exist. From setSecret on it must exist and
            // carry AWSPENDING, so a function that drops the label during testSecret is stopped
            // before finishSecret.
            if (step != steps.front() &&
                (!secret->versions.contains(token) || holder(*secret, pending_stage) != token)) {
                throw errors::invalid_request(
                    "Rotation function did not create an AWSPENDING version");
            }
            auto entered = std::make_shared<Secret>(*secret);
            entered->rotation->phase = step;
            change.put(key, std::move(entered));
            return json();
        },
        Settle::record_or_reads);
}

void SecretRotation::run_step(const std::string& region, const std::string& function,
                              const json& payload) const {
    invocation::FunctionOutcome outcome;
    try {
        outcome = functions_->invoke(region, function, payload);
    } catch (const AwsError& error) {
        // The code of the failed call is kept, while its message and status are replaced.
        throw AwsError(error.code, "Rotation Lambda invocation failed", 400);
    }
    // Here the function was reached but reported an error itself. A normal result is not looked
    // at; its effect is judged by the state of the secret.
    if (std::holds_alternative<invocation::FunctionError>(outcome)) {
        throw AwsError("RotationFailedException", "Rotation Lambda failed", 400);
    }
}

void SecretRotation::record_failure(const Key& key, const std::string& token,
                                    const std::string& code,
                                    const std::optional<std::string>& current,
                                    const std::optional<std::string>& previous) {
    state_.transaction(
        [&](Book::Change& change, double) {
            const auto secret = change.secret(key);
            // If the secret is gone or the token no longer pending, there is nothing of this
            // rotation left to mark, and the labels are not touched.
            if (!secret || !pending_on(secret->rotation ? &*secret->rotation : nullptr, token)) {
                return json();
            }
            auto failed = std::make_shared<Secret>(*secret);
            failed->rotation->error = code;
            failed->rotation->phase = "failed";
            // Say AWSCURRENT was on v1 with no AWSPREVIOUS, and the function moved them to v2 and
            // v1 before failing: AWSCURRENT returns to v1 and AWSPREVIOUS is taken off. The token
            // and the AWSPENDING label stay as they are, for a retry.
            put_back(*failed, current_stage, current);
            put_back(*failed, previous_stage, previous);
            change.put(key, std::move(failed));
            return json();
        },
        Settle::record_or_reads);
}

json SecretRotation::cancel(const std::string& region, const CancelRotateSecret& request) {
    const auto& id = *request.secret_id;
    return state_.transaction(
        [&](Book::Change& change, double) {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (secret->primary_region) {
                throw errors::invalid_request("Replica secrets cannot rotate");
            }
            auto out = secret->identity();
            // Read before the token is cleared below, so the answer can name the version whose
            // rotation was cancelled.
            if (secret->rotation && secret->rotation->token) {
                out["VersionId"] = *secret->rotation->token;
            }
            // While rotate holds the lease its function may be running, and clearing the token
            // then would pull the record out from under it. A token left by a failed or
            // interrupted attempt has no lease and can be cancelled.
            if (rotations_->holds(key)) {
                throw errors::invalid_request(
                    "An in-flight rotation cannot be cancelled; retry after its Lambda call "
                    "completes");
            }
            auto stopped = std::make_shared<Secret>(*secret);
            if (stopped->rotation) {
                auto& rotation = *stopped->rotation;
                // The record itself stays, with its function and last rotation time; only the
                // pending state and the enabled flag go.
                rotation.enabled = false;
                rotation.token.reset();
                rotation.phase.clear();
                rotation.error.reset();
            }
            // Only the label is removed; the version it was on stays in the secret.
            stopped->stages.erase(std::string(pending_stage));
            // A secret that has no rotation record and no pending label comes out equal and is not
            // written, so cancelling it succeeds without a change.
            if (stopped->rotation != secret->rotation || stopped->stages != secret->stages) {
                change.put(key, std::move(stopped));
            }
            return out;
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
