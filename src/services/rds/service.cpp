/*
 * Turns requests for DB instances into stored records and hands the slow container work to the
 * background. A creation is normalised, validated and admitted under the region's state lock, and
 * only then is its provisioning queued, so a refused request starts nothing. Reads go to the same
 * store, and a listing first probes the instances in transition so that it shows their current
 * status. At the start of serving new containers are held back until the cleanup of an earlier run
 * has ended.
 */
#include "services/rds/service.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "models/rds/arns.hpp"
#include "models/unicode_case.hpp"
#include "services/observability/observability.hpp"
#include "services/rds/validate.hpp"

namespace quoravin::services::rds::service {

namespace {

constexpr std::string_view instance_marker = ":db:";

// The image's tag: after the first ":" of its last "/"-separated part; "latest" without one.
std::string version_of(const std::string& image) {
    // Cutting at the last slash first keeps a registry's port from being taken for a tag:
    // "localhost:5000/postgres:15" gives "15", and "localhost:5000/postgres" gives "latest".
    const auto slash = image.rfind('/');
    const auto last = slash == std::string::npos ? image : image.substr(slash + 1);
    const auto colon = last.find(':');
    return colon == std::string::npos ? "latest" : last.substr(colon + 1);
}

// "db-" and the upper-cased random part of the issued identifier.
std::string resource_id_of(std::string issued) {
    // The view points into the parameter, which is held by value and outlives it. The loop strips
    // the prefix as often as it occurs, so the result has exactly one: "db-0ab1" becomes
    // "db-0AB1", and so does "db-db-0ab1".
    std::string_view rest = issued;
    while (rest.substr(0, 3) == "db-") rest.remove_prefix(3);
    std::string upper(rest);
    // The character is taken as unsigned because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "db-" + upper;
}

}  // namespace

std::string normalised(std::string_view reference) {
    // For example "arn:aws:rds:us-east-1:000000000000:db:Orders" becomes "orders", the form in
    // which create_instance stores its keys; a bare "Orders" gives the same.
    const auto marker = reference.rfind(instance_marker);
    if (marker != std::string_view::npos) reference.remove_prefix(marker + instance_marker.size());
    return models::lower_case(reference);
}

// The three conditions must hold together, and one that is not given selects everything.
// Identifiers may be ARNs or in any case, because both sides are compared in stored form; engine
// names are compared exactly as given.
bool matches(const DbInstance& instance, const DbFilter& filter) {
    if (filter.identifier && normalised(*filter.identifier) != instance.identifier) return false;
    if (!filter.instance_ids.empty() &&
        std::none_of(
            filter.instance_ids.begin(), filter.instance_ids.end(),
            [&](const std::string& id) { return normalised(id) == instance.identifier; })) {
        return false;
    }
    const auto engine = models::rds::engine_text(instance.engine);
    return filter.engines.empty() ||
           std::find(filter.engines.begin(), filter.engines.end(), engine) != filter.engines.end();
}

DbInstance admit(state::RegionState& state, const Region& region, const state::PortHolds& ports,
                 DbInstance instance) {
    if (state.instances.count(instance.identifier) != 0) {
        throw AwsError("DBInstanceAlreadyExists", "DB instance already exists", 400);
    }
    if (instance.subnet_group_name && state.subnet_groups.count(*instance.subnet_group_name) == 0) {
        throw subnet_group_not_found(*instance.subnet_group_name);
    }
    // The claim is the last check: nothing after it can fail, so a refusal holds nothing.
    if (instance.port && !ports.claim(*instance.port, region, instance.identifier)) {
        throw AwsError("InvalidParameterValue",
                       "Invalid port number: " + std::to_string(*instance.port) +
                           ". The port is held by another DB instance.",
                       400);
    }
    auto key = instance.identifier;
    // The count check above ran under the same lock, so the key is free and this always inserts.
    // The record is copied in, which leaves the local one whole for the caller.
    state.instances.emplace(std::move(key), instance);
    return instance;
}

Rds::Rds(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
         models::config::RdsConfig config, RdsRuntime runtime)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      config_(std::move(config)),
      runtime_(
          [&] {
              // Only the parts are moved out, so the background handle is still there for the last
              // member. The host is read from config_ because the parameter has already been moved
              // from; this relies on config_ and state_ being declared before runtime_.
              auto parts = std::move(runtime.parts);
              parts.endpoint_host = config_.endpoint_host;
              return parts;
          }(),
          state_),
      background_(std::move(runtime.background)) {}

Rds& Rds::with_observability(std::shared_ptr<const observability::Observability> hub) {
    state_.observe(std::move(hub));
    return *this;
}

Rds& Rds::with_reserved_ports(std::set<std::uint16_t> ports) {
    // Replaces the whole set. create_instance reads it without a lock, so it has to be set before
    // requests are served.
    reserved_ports_ = std::move(ports);
    return *this;
}

bool Rds::held(std::uint16_t port) const { return state_.ports().held(port); }

DbInstance Rds::create_instance(const Region& region, NewDbInstance request) {
    // Both names are lowered before validation and admission, so the lookups in admit compare them
    // in the form used as keys.
    request.identifier = models::lower_case(request.identifier);
    if (request.subnet_group_name) {
        request.subnet_group_name = models::lower_case(*request.subnet_group_name);
    }
    auto admission = validate::creation(request);
    if (admission.port && reserved_ports_.contains(*admission.port)) {
        throw AwsError("InvalidParameterValue",
                       "Invalid port number: " + std::to_string(*admission.port) +
                           ". The port is reserved by the server.",
                       400);
    }
    const auto engine = std::string(models::rds::engine_text(admission.engine));
    const auto image = config_.images.find(engine);
    if (image == config_.images.end()) {
        throw AwsError("InvalidParameterValue",
                       "Invalid DB engine: " + engine + " has no image configured", 400);
    }
    // Issued after the checks that need no lock, so a request they refuse uses up no identifier.
    const auto issued = ids_->resource_id("db");

    DbInstance instance;
    instance.identifier = request.identifier;
    instance.arn = models::rds::instance_arn(region.name(), account_, request.identifier);
    instance.resource_id = resource_id_of(issued);
    instance.instance_class = std::move(admission.instance_class);
    instance.engine = admission.engine;
    instance.engine_version =
        request.engine_version ? *request.engine_version : version_of(image->second);
    instance.image = image->second;
    instance.master_username = std::move(admission.master_username);
    instance.master_password = std::move(admission.master_password);
    instance.db_name = std::move(request.db_name);
    instance.allocated_storage = admission.allocated_storage;
    instance.port = admission.port;
    instance.vpc_security_group_ids = std::move(request.vpc_security_group_ids);
    instance.subnet_group_name = std::move(request.subnet_group_name);
    instance.tags = std::move(request.tags);
    instance.status = models::rds::DbStatus::creating;
    instance.container_name = "quoravin-rds-" + region.name() + "-" + instance.identifier;
    // Named by the issued id and not by the identifier, because a final snapshot lets the volume
    // outlive its instance: a new instance of the same name must not get the old data.
    instance.volume_name = "quoravin-rds-" + issued;
    instance.created = clock_->now();

    // The duplicate check, the port claim and the insertion share one hold of the lock, so of two
    // simultaneous creations of one name just one gets through.
    auto stored = state_.with(region, [&](state::RegionState& state) {
        return admit(state, region, state_.ports(), instance);
    });
    // Reached only when admission did not throw, and after the lock is released. The task holds
    // copies of the region and the record, so it does not depend on this call's locals.
    background_->submit_correlated(
        [runtime = runtime_, region, record = stored] { runtime.provision(region, record); });
    return stored;
}

DbInstance Rds::instance(const Region& region, std::string_view reference) const {
    const auto identifier = normalised(reference);
    auto found = state_.instance(region, identifier);
    if (!found) throw instance_not_found(identifier);
    return std::move(*found);
}

std::vector<DbInstance> Rds::describe_instances(const Region& region,
                                                const DbFilter& filter) const {
    // Called for its exception alone: an unknown identifier is an error, while the other filters
    // simply select nothing.
    if (filter.identifier) instance(region, *filter.identifier);
    // The names are gathered under the lock and probed after it is released, so a slow server does
    // not block other requests for the region. An instance deleted in between is passed over by
    // check.
    const auto moving = state_.with(region, [](state::RegionState& state) {
        std::vector<std::string> identifiers;
        for (const auto& [identifier, instance] : state.instances) {
            const auto status = instance.status;
            if (instance.container_up && (status == models::rds::DbStatus::creating ||
                                          status == models::rds::DbStatus::starting ||
                                          status == models::rds::DbStatus::rebooting)) {
                identifiers.push_back(identifier);
            }
        }
        return identifiers;
    });
    for (const auto& identifier : moving) runtime_.check(region, identifier);
    // Reads the records afresh, so an instance that has just answered is listed as available.
    return state_.with(region, [&](state::RegionState& state) {
        std::vector<DbInstance> listed;
        for (const auto& [identifier, instance] : state.instances) {
            if (matches(instance, filter)) listed.push_back(instance);
        }
        return listed;
    });
}

void Rds::start() {
    // Held on the caller's thread before the cleanup is queued, so a creation that arrives next
    // waits even if the background has not begun.
    runtime_.hold_starts();
    background_->submit([runtime = runtime_] {
        const auto leftovers = runtime.leftovers();
        const bool removed = runtime.remove(leftovers);
        // Starts are released whatever the outcome, or creations would wait for good. The flag
        // says whether the host is known to be cleared, which needs both a complete listing and
        // successful removals; the runtime's stop uses it to decide whether it must ask the engine
        // again.
        runtime.release_starts(leftovers.complete && removed);
    });
}

void Rds::stop(std::chrono::milliseconds deadline) const { runtime_.stop(deadline); }

}  // namespace quoravin::services::rds::service
