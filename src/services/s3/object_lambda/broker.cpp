/*
 * Answers a GET with what a transform function makes of the stored object. transform checks the
 * configuration, takes one of a limited number of slots, reads the object into memory, parks it in
 * contexts_ under a fresh route and token, and waits while another thread runs the function. The
 * function comes back through read_input, which hands out the parked object, and through write,
 * which fulfils the promise the GET holds the future of and removes the context. contexts_ and
 * running_ are touched only under mutex_, and that lock is not held during the object read or the
 * invocation.
 */
#include "services/s3/object_lambda/broker.hpp"

#include <thread>

#include "clients/objects/object_store.hpp"
#include "models/caller.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/object_lambda/forwarded.hpp"
#include "services/s3/object_lambda/transform_runtime.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/public_url.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::object_lambda {

namespace {

using nlohmann::json;

// Used alike for an unknown route, an expired context, a wrong token and a wrong writer, so the
// answer does not tell which check failed. transformation also throws it for a malformed
// configuration.
AwsError invalid_context() {
    return AwsError("InvalidRequest", "Invalid or expired Object Lambda response context", 403);
}
AwsError only_get_object() {
    return AwsError("NotImplemented", "Only GetObject transforms are supported", 501);
}
AwsError busy() { return AwsError("SlowDown", "Object Lambda concurrency limit reached", 503); }

// Null for a missing name and also for a value that is not an object, so lookups can be chained
// without type checks. The pointer leads into `value` and lasts only as long as that document
// stays alive and unchanged.
const json* member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

struct Transformation {
    std::string function_arn;
    std::string supporting_access_point;
    json payload;  // null when absent
};

// The one GetObject transformation of `configuration`, or its refusal.
Transformation transformation(const json& configuration) {
    const auto* list = member(configuration, "TransformationConfigurations");
    if (!list || !list->is_array()) throw invalid_context();
    // A missing or non-array list is malformed (403), while an array of any length but one, empty
    // included, counts as unsupported (501).
    if (list->size() != 1) throw only_get_object();
    const auto& only = list->front();
    const auto* actions = member(only, "Actions");
    // The order matters: the size test must come before front(), which is undefined on an empty
    // array.
    if (!actions || !actions->is_array() || actions->size() != 1 ||
        actions->front() != "GetObject") {
        throw only_get_object();
    }
    const auto* lambda = member(only, "ContentTransformation");
    // A missing link leaves `lambda` null and the next step passes the null on, so the single test
    // below covers the whole chain.
    lambda = lambda ? member(*lambda, "AwsLambda") : nullptr;
    const auto* function = lambda ? member(*lambda, "FunctionArn") : nullptr;
    // This name sits at the top of the configuration, beside the list, not inside the
    // transformation.
    const auto* supporting = member(configuration, "SupportingAccessPoint");
    if (!function || !function->is_string() || !supporting || !supporting->is_string()) {
        throw invalid_context();
    }
    // `lambda` cannot be null here, because a null one would have left `function` null and thrown
    // above.
    const auto* payload = member(*lambda, "FunctionPayload");
    return {function->get<std::string>(), supporting->get<std::string>(),
            payload ? *payload : json(nullptr)};
}

// Keeps the key in the event with a JSON null instead of dropping it, so the document has the same
// shape for every call.
json or_null(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// Headers the function never sees: the caller's signature and session tokens, and the
// gateway's own verified facts.
bool withheld(std::string_view name) {
    // The comparison is exact, so it relies on header names arriving in lower case.
    return name == "authorization" || name == "x-amz-security-token" ||
           name == "x-amz-s3session-token" || name.starts_with("x-quoravin-");
}

}  // namespace

std::shared_ptr<ObjectLambdaBroker> ObjectLambdaBroker::create(
    std::shared_ptr<S3> s3, std::shared_ptr<const ids::IdSource> ids,
    std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const TransformRuntime> runtime,
    std::string public_url, std::chrono::milliseconds lifetime) {
    if (!s3 || !ids || !clock || !runtime) {
        throw std::invalid_argument("ObjectLambdaBroker needs S3, ids, a clock and a runtime");
    }
    if (!usable_public_url(public_url)) {
        throw AwsError("InvalidRequest",
                       "Object Lambda public URL must be " + std::string(public_url_form), 400);
    }
    return std::shared_ptr<ObjectLambdaBroker>(new ObjectLambdaBroker(
        std::move(s3), std::move(ids), std::move(clock), std::move(runtime),
        without_trailing_slashes(std::move(public_url)), lifetime));
}

ObjectLambdaBroker::ObjectLambdaBroker(std::shared_ptr<S3> s3,
                                       std::shared_ptr<const ids::IdSource> ids,
                                       std::shared_ptr<const clock::Clock> clock,
                                       std::shared_ptr<const TransformRuntime> runtime,
                                       std::string public_url, std::chrono::milliseconds lifetime)
    : public_url_(std::move(public_url)),
      lifetime_(lifetime),
      s3_(std::move(s3)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      runtime_(std::move(runtime)) {}

// Whole seconds with the fraction cut off: 10.9 s reads as 10. Expiry times are set and compared
// in this unit.
std::int64_t ObjectLambdaBroker::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
        .count();
}

void ObjectLambdaBroker::validate_configuration(const json& configuration) const {
    // Only the exceptions matter here; the role that validate returns is dropped. transform
    // repeats both checks on each GET.
    const auto chosen = transformation(configuration);
    runtime_->validate(chosen.function_arn, chosen.supporting_access_point);
}

std::size_t ObjectLambdaBroker::contexts() const {
    std::lock_guard lock(mutex_);
    return contexts_.size();
}

json ObjectLambdaBroker::event(const TransformCall& request, const json& configuration,
                               std::string_view bucket, std::string_view key,
                               std::string_view route, std::string_view token) const {
    // Parsed again from the configuration, so event can be called without transform and throws the
    // same refusals.
    const auto chosen = transformation(configuration);
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
        if (!withheld(name)) headers[name] = value;
    }
    // The one token opens both directions: it ends the input URL for read_input and is the
    // outputToken that write expects. The route likewise serves as URL segment and outputRoute.
    return json{{"xAmzRequestId", request.request_id},
                {"getObjectContext",
                 {{"inputS3Url", public_url_ + std::string(input_prefix) + std::string(route) +
                                     "/" + std::string(token)},
                  {"outputRoute", route},
                  {"outputToken", token}}},
                {"userRequest",
                 {{"url", public_url_ + "/" + std::string(bucket) + "/" + std::string(key)},
                  {"headers", std::move(headers)}}},
                {"userIdentity", {{"arn", or_null(request.caller_arn)}}},
                {"configuration",
                 {{"accessPointArn", or_null(request.access_point)},
                  {"supportingAccessPointArn", chosen.supporting_access_point},
                  {"payload", chosen.payload}}}};
}

std::string ObjectLambdaBroker::read_object(const TransformCall& request, std::string_view bucket,
                                            const std::string& key) const {
    const auto& version = request.version_id;
    const auto record = s3_->objects().metadata(bucket, key, version);
    // Checked on the metadata before the buffer is allocated, so an oversized object costs no
    // memory. Exactly max_input_bytes is still accepted.
    if (record->size > max_input_bytes) {
        throw AwsError("EntityTooLarge", "Object Lambda input exceeds local limit", 413);
    }
    // Offset 0 with the full size asks for the whole object; a Range header of the GET reaches the
    // function in the event instead.
    auto reader = s3_->objects().open_object_reader_encrypted(
        bucket, key, version, 0, record->size, record->blob, request.headers, request.caller);
    std::string bytes(static_cast<std::size_t>(record->size), '\0');
    try {
        // The buffer is cut to the count that was actually read, so a short read leaves no zero
        // bytes at the end.
        bytes.resize(clients::objects::read_fully(*reader, bytes.data(), bytes.size()));
    } catch (const clients::objects::ReadFailure&) {
        throw AwsError::internal("Object Lambda input read failed");
    }
    return bytes;
}

AwsResponse ObjectLambdaBroker::transform(const TransformCall& request, const json& configuration,
                                          std::string_view bucket, const std::string& key) {
    // Both checks come before the slot is taken, so a refused configuration never counts against
    // the limit.
    const auto chosen = transformation(configuration);
    const auto writer_role = runtime_->validate(chosen.function_arn, chosen.supporting_access_point);
    {
        std::lock_guard lock(mutex_);
        if (running_ >= max_transforms) throw busy();
        ++running_;
    }
    // Gives the slot back on every way out, by return or by exception. The destructor locks
    // mutex_, so a Permit must never be destroyed by a thread that holds it; the locked blocks in
    // transform therefore close before it goes.
    struct Permit {
        ObjectLambdaBroker& broker;
        std::string route;
        ~Permit() {
            std::lock_guard lock(broker.mutex_);
            // The route stays empty until the context exists. After a successful write the entry
            // is already gone and this erase does nothing.
            if (!route.empty()) broker.contexts_.erase(route);
            --broker.running_;
        }
    } permit{*this, {}};
    // Read outside the lock, so a slow object read does not hold up other GETs or the functions'
    // calls.
    auto input = read_object(request, bucket, key);
    auto route = ids_->uuid();
    auto token = ids_->uuid();
    auto sender = std::make_shared<std::promise<AwsResponse>>();
    auto written = sender->get_future();
    {
        std::lock_guard lock(mutex_);
        const auto now = now_seconds();
        // The boundary matches read_input and write, which refuse once now has reached expires_at.
        std::erase_if(contexts_, [now](const auto& entry) { return entry.second.expires_at <= now; });
        if (contexts_.size() >= max_transforms) throw busy();
        // Rounded up because expiry counts whole seconds: a 200 ms lifetime becomes 1, where
        // truncation would give 0 and a context expired from the start.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(lifetime_).count();
        contexts_.insert_or_assign(
            route, Context{std::move(sender), token, writer_role, std::move(input), now + seconds,
                           false});
        // Set once the entry is in the map; from here on the Permit removes it.
        permit.route = route;
    }
    return await_written(chosen.function_arn,
                         event(request, configuration, bucket, key, route, token),
                         std::move(written));
}

AwsResponse ObjectLambdaBroker::await_written(std::string_view function_arn, const json& event,
                                              std::future<AwsResponse> written) const {
    // Measured on the steady clock, so changes to the wall time do not stretch or shorten the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + lifetime_;
    // The invocation runs on a thread of its own so that the GET's wait keeps its deadline
    // even when the runtime overruns; the thread ends with the invocation.
    auto invoked = std::make_shared<std::promise<void>>();
    auto done = invoked->get_future();
    // The detached thread may outlive this call and the broker, so it owns copies of all it uses,
    // the runtime's shared pointer included, and does not capture `this`.
    std::thread([runtime = runtime_, function = std::string(function_arn), event,
                 invoked, limit = lifetime_] {
        try {
            runtime->invoke(function, event, limit);
            invoked->set_value();
        } catch (...) {
            // An exception leaving a thread's function would end the process; here it travels
            // through the promise and is rethrown by done.get().
            invoked->set_exception(std::current_exception());
        }
    }).detach();
    if (done.wait_until(deadline) != std::future_status::ready) {
        throw AwsError("RequestTimeout", "Object Lambda transform timed out", 504);
    }
    done.get();  // the invocation's AwsError
    // The function's write arrives while it runs: once it has returned, the reply is there or
    // will never come.
    if (written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw AwsError("InvalidRequest", "Transform did not write its response", 502);
    }
    return written.get();
}

AwsResponse ObjectLambdaBroker::read_input(std::string_view route, std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto found = contexts_.find(std::string(route));
    if (found == contexts_.end()) throw invalid_context();
    auto& context = found->second;
    if (now_seconds() >= context.expires_at || !models::digest::same_text(token, context.token) ||
        context.input_served) {
        throw invalid_context();
    }
    // Set only after all checks pass, so an attempt with a wrong token does not use up the one
    // read.
    context.input_served = true;
    // Moves the bytes out and leaves the context in place, since write still needs its token, role
    // and sender.
    return AwsResponse(200, "application/octet-stream", std::exchange(context.input, {}));
}

AwsResponse ObjectLambdaBroker::write(const models::s3::Headers& headers, const Body& body) {
    // Size, length, required headers and status are checked before the lock, so a malformed write
    // neither waits for it nor touches a context.
    if (body.size() > max_input_bytes) {
        throw AwsError("EntityTooLarge", "Object Lambda response exceeds local limit", 413);
    }
    if (!forwarded_length_matches(headers, body.size())) {
        throw AwsError("InvalidRequest", "Response length does not match body", 400);
    }
    const auto header = [&](const char* name) -> std::optional<std::string> {
        if (const auto found = headers.find(name); found != headers.end()) return found->second;
        return std::nullopt;
    };
    const auto route = header("x-amz-request-route");
    const auto token = header("x-amz-request-token");
    const auto caller = header("x-quoravin-verified-arn");
    if (!route || !token || !caller) throw invalid_context();
    const auto status = forwarded_status(headers);
    if (!status) throw invalid_context();
    std::lock_guard lock(mutex_);
    const auto found = contexts_.find(*route);
    if (found == contexts_.end()) throw invalid_context();
    auto& context = found->second;
    // A refusal here leaves the context as it was, so the function can still write correctly
    // before the expiry.
    if (now_seconds() >= context.expires_at || !models::digest::same_text(*token, context.token) ||
        !runtime_->writer_matches(context.writer_role, *caller) || !context.sender) {
        throw invalid_context();
    }
    auto sender = std::move(context.sender);
    // The reply rests in the future until the invocation returns, because await_written waits for
    // that first. Erasing the entry makes a second write with the same route fail the lookup.
    sender->set_value(forwarded_reply(headers, *status, body));
    contexts_.erase(found);
    return AwsResponse(200, "application/xml", Body());
}

}  // namespace quoravin::services::s3::object_lambda
