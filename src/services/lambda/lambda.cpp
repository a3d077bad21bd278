#include "services/lambda/lambda.hpp"

#include <nlohmann/json.hpp>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/errors.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::lambda {

FunctionRef unqualified(std::string name) { return FunctionRef{std::move(name), std::nullopt}; }

Lambda::Lambda(LambdaParts parts)
    : account_(std::move(parts.account)),
      packages_(std::move(parts.packages)),
      runtimes_(std::move(parts.runtimes)),
      background_(std::move(parts.background)),
      ids_(std::move(parts.ids)),
      clock_(std::move(parts.clock)),
      events_(std::make_shared<events::EventQueues>(background_)),
      lost_calls_(std::make_shared<LostCalls>(clock_)) {}

Lambda& Lambda::with_observability(const std::shared_ptr<observability::Observability>& hub) {
    observability_ = hub;
    return *this;
}

std::string Lambda::shown_arn(const Region& region, const FunctionRef& reference) const {
    auto arn = "arn:aws:lambda:" + region.name() + ":" + account_ + ":function:" + reference.name;
    if (reference.qualifier) arn += ":" + *reference.qualifier;
    return arn;
}

std::shared_ptr<const LambdaFunction> Lambda::resolve(const Region& region,
                                                      const FunctionRef& reference) const {
    // The ARN is written only for the error: a lookup that finds the function makes no text.
    auto record = catalog_.lookup(region.name(), reference.name);
    if (!record) throw errors::function_not_found(shown_arn(region, reference));
    const auto& configuration = catalog::resolve(*record, reference.qualifier);
    // Records never change once stored, so the configuration lives while the pointer does.
    return {std::move(record), &configuration};
}

std::pair<std::shared_ptr<const LambdaFunction>,
          std::shared_ptr<const std::map<std::string, std::string>>>
Lambda::function(const Region& region, const FunctionRef& reference) const {
    auto record = catalog_.record(region.name(), reference.name, shown_arn(region, reference));
    const auto& configuration = catalog::resolve(*record, reference.qualifier);
    std::shared_ptr<const std::map<std::string, std::string>> tags(record, &record->tags);
    return {std::shared_ptr<const LambdaFunction>(std::move(record), &configuration),
            std::move(tags)};
}

std::vector<catalog::Record> Lambda::functions(const Region& region) const {
    return catalog_.records(region.name());
}

LambdaFunction Lambda::function_from(const Region& region,
                                     const models::lambda::NewFunction& request,
                                     models::lambda::CodePackage package,
                                     std::string revision_id) const {
    LambdaFunction function;
    function.name = request.function_name;
    function.arn = shown_arn(region, unqualified(request.function_name));
    function.region = region.name();
    function.version = std::string(models::lambda::latest_version);
    function.role = request.role;
    function.description = request.description;
    function.revision_id = std::move(revision_id);
    function.runtime = request.runtime;
    function.handler = request.handler;
    function.code = std::move(package);
    function.environment = request.environment;
    function.last_modified = clock_->now();
    function.timeout = request.timeout;
    function.memory_size = request.memory_size;
    return function;
}

LambdaFunction Lambda::create_function(const Region& region, models::lambda::NewFunction request) {
    validation::check_new(request, runtimes_);
    check_reserved(request.environment);
    auto role_id = admit_role(request.role);
    packages_.check(request.code);
    // Held until the record is in: a deletion of the same name still removing its code tree
    // finishes first, so the new code is never removed with the old.
    auto held = names_.hold(region.name(), request.function_name);
    if (catalog_.contains(region.name(), request.function_name)) {
        throw AwsError("ResourceConflictException",
                       "Function already exist: " + request.function_name, 409);
    }
    auto revision = ids_->uuid();
    auto package = packages_.store(region.name(), request.function_name, revision, request.code);
    models::lambda::FunctionRecord record;
    record.latest = function_from(region, request, package, std::move(revision));
    record.latest.role_id = std::move(role_id);
    record.tags = std::move(request.tags);
    auto created = record.latest;
    try {
        catalog_.insert(region.name(), std::move(record));
    } catch (const AwsError&) {
        packages_.release(package, {});
        throw;
    }
    if (request.publish) return publish_version(region, unqualified(request.function_name), "");
    return created;
}

void Lambda::notice(const Region& region, const std::string& name) const {
    auto hub = observability_.lock();
    if (!hub) return;
    hub->resource(region, "quoravin.lambda", "Function Configuration Changed",
                  {shown_arn(region, unqualified(name))}, nlohmann::json{{"functionName", name}});
}

}  // namespace quoravin::services::lambda
