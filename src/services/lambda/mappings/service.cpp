/*
 * Carries out the mapping operations in two steps: a request is validated and stored first, then a
 * background job settles it and starts the polling. The catalog links the two, since a revision
 * yields a generation that is handed to the job and from there to the loop or the shard discovery.
 * Queue mappings run through `conveyor_`, which with_sqs builds, and stream mappings through
 * `streams_`, which exists only when a stream source was given. Roles are checked at request time
 * through `roles_` and for running mappings through `decisions_`.
 */
#include "services/lambda/mappings/service.hpp"

#include <algorithm>

#include "models/lambda/arns.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/conveyor.hpp"
#include "services/lambda/mappings/failures.hpp"
#include "services/lambda/mappings/loop_threads.hpp"
#include "services/lambda/mappings/messages.hpp"
#include "services/lambda/mappings/queue_conveyor.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "services/lambda/mappings/validation.hpp"

namespace quoravin::services::lambda::mappings {

namespace {

using models::lambda_mapping::is_fifo;
using models::lambda_mapping::is_queue;
using models::lambda_mapping::MappingState;
using models::lambda_mapping::StartingPosition;

}  // namespace

// Members are initialised in the order the header declares them, so `parts_` and `catalog_` must
// stay declared ahead of `decisions_`, which is built from both.
EventSourceMappings::EventSourceMappings(MappingsParts parts)
    : parts_(std::move(parts)),
      catalog_(std::make_shared<catalog::MappingCatalog>()),
      loops_(std::make_shared<LoopThreads>()),
      decisions_(std::make_shared<RoleDecisions>(parts_.functions, catalog_, parts_.clock)) {
    if (!parts_.streams) return;
    streams_ = std::make_shared<conveyor::Conveyor>(conveyor::ConveyorParts{
        std::make_shared<failures::FailureDestination>(parts_.objects, parts_.ids, parts_.clock),
        parts_.streams, parts_.invoker, parts_.clock, parts_.pace, parts_.background, catalog_,
        loops_, parts_.interval, decisions_});
}

EventSourceMappings::~EventSourceMappings() {
    // The loops keep what they use alive; this ends them at their next wait.
    if (conveyor_) conveyor_->stop();
    if (streams_) streams_->stop();
}

EventSourceMappings& EventSourceMappings::with_sqs(
    std::shared_ptr<invocation::MessageQueues> queues) {
    queues_ = std::move(queues);
    conveyor_ = std::make_shared<queues::QueueConveyor>(
        queues::QueueConveyorParts{parts_.invoker, parts_.pace, queues_, catalog_, parts_.functions,
                                   parts_.background, parts_.interval, decisions_});
    return *this;
}

EventSourceMappings& EventSourceMappings::with_roles(std::shared_ptr<const ExecutionRoles> roles) {
    roles_ = std::move(roles);
    // `roles_` serves the checks in create and update, `decisions_` those on running mappings, and
    // both must get the same roles. The argument has been moved from by now, so the member is
    // passed.
    decisions_->decide_with(roles_);
    return *this;
}

// The order of the checks decides which error a request with several faults gets: source and
// settings first, then the function, then visibility or shards, then the role. Storing comes last,
// so a refusal leaves neither a catalog entry nor a background job.
EventSourceMapping EventSourceMappings::create(std::string_view region, const NewMapping& request) {
    if (!request.event_source_arn) {
        throw messages::invalid_parameter(
            "EventSourceArn is required: quoravin provides event source mappings for DynamoDB "
            "streams only.");
    }
    const auto& source = *request.event_source_arn;
    const bool queue = is_queue(source);
    MappingSettings settings;
    auto position = StartingPosition::TrimHorizon;
    if (queue) {
        if (!conveyor_) throw messages::validation("SQS adapter is not configured");
        // Called for its exception alone: an ARN that names no queue ends the request here, and
        // the URL is not used.
        queues_->resolve_url_for_arn(region, source);
        if (request.starting_position || request.starting_position_timestamp) {
            throw messages::validation("SQS mappings do not accept a starting position");
        }
        settings = queues::settings(models::lambda_mapping::queue_defaults(), request.fields,
                                    is_fifo(source));
    } else {
        settings = validation::settings(models::lambda_mapping::stream_defaults(), request.fields);
        position = validation::starting_position(request.starting_position,
                                                 request.starting_position_timestamp);
    }
    const auto resolved = function(region, request.function_name);
    if (queue) {
        conveyor_->validate_visibility(region, source, resolved.arn);
        check_role(resolved, source);
    } else {
        if (!parts_.streams) throw messages::validation("DynamoDB stream source is not configured");
        try {
            // The shard list is discarded; the call only has to succeed. Whatever AwsError it
            // raises is reported as a missing stream.
            parts_.streams->shards(region, source);
        } catch (const AwsError&) {
            throw messages::stream_not_found(source);
        }
        check_stream_role(resolved, source, settings.destination);
    }

    EventSourceMapping mapping;
    mapping.uuid = parts_.ids->uuid();
    mapping.event_source_mapping_arn =
        models::lambda::event_source_mapping_arn(region, parts_.account, mapping.uuid);
    mapping.region = std::string(region);
    mapping.event_source_arn = source;
    mapping.function_arn = resolved.arn;
    mapping.function_version = resolved.version;
    mapping.starting_position = position;
    mapping.settings = std::move(settings);
    mapping.enabled = request.enabled.value_or(true);
    mapping.state = MappingState::Creating;
    mapping.last_modified = parts_.clock->now();
    // The insert must come before the transition, because the job looks the mapping up by its
    // UUID. A refused duplicate throws here, so no job is submitted for it. Generation 0 stands
    // for a mapping not yet revised.
    catalog_->insert(mapping);
    transition(mapping.uuid, 0);
    return mapping;
}

EventSourceMapping EventSourceMappings::get(std::string_view region, std::string_view uuid) const {
    auto mapping = catalog_->get(uuid);
    if (mapping.region != region) throw messages::mapping_not_found();
    return mapping;
}

MappingPage EventSourceMappings::list(std::string_view region, const MappingQuery& query) const {
    // A page holds at most 100 mappings whatever was asked for: 2 gives a size of 2, 5000 is
    // accepted but gives 100, and 0 or 10001 throws.
    std::size_t size = 100;
    if (const auto& items = query.max_items) {
        if (*items < 1) throw messages::below("maxItems", *items, 1);
        if (*items > 10000) throw messages::above("maxItems", *items, 10000);
        size = std::min<std::size_t>(static_cast<std::size_t>(*items), 100);
    }
    std::optional<std::string> function_arn;
    if (query.function_name) {
        const auto reference = function_reference(*query.function_name);
        // The name is parsed but not resolved, so the function need not exist. Region and account
        // are the request's and the service's own, even if the query gave a full ARN with others.
        // ARNs are compared whole, so "f" does not match a mapping made for "f:1".
        function_arn = models::lambda::function_arn(region, parts_.account, reference.name,
                                                    reference.qualifier);
    }
    std::vector<EventSourceMapping> kept;
    for (auto& mapping : catalog_->all()) {
        if (mapping.region != region) continue;
        if (query.event_source_arn && mapping.event_source_arn != *query.event_source_arn) continue;
        if (function_arn && mapping.function_arn != *function_arn) continue;
        kept.push_back(std::move(mapping));
    }
    std::size_t start = 0;
    // The marker is the UUID of the first mapping of the page asked for, not of the last one
    // returned. It is searched among the filtered mappings, so it is refused once that mapping is
    // gone or the filters exclude it.
    if (query.marker) {
        const auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& mapping) {
            return mapping.uuid == *query.marker;
        });
        if (found == kept.end()) throw messages::invalid_marker(*query.marker);
        start = static_cast<std::size_t>(found - kept.begin());
    }
    MappingPage page;
    const auto end = std::min(kept.size(), start + size);
    for (auto i = start; i < end; ++i) page.mappings.push_back(std::move(kept[i]));
    // With three matches and a size of 2, `end` is 2 and the marker is the UUID of kept[2], which
    // the loop above has not moved from.
    if (end < kept.size()) page.next_marker = kept[end].uuid;
    return page;
}

EventSourceMapping EventSourceMappings::update(std::string_view region, std::string_view uuid,
                                               const MappingChange& change) {
    get(region, uuid);
    std::optional<ResolvedFunction> resolved;
    if (change.function_name) resolved = function(region, *change.function_name);
    const auto current = get(region, uuid);
    std::optional<MappingSettings> settings;
    if (is_queue(current.event_source_arn)) {
        if (!conveyor_) throw messages::validation("SQS adapter is not configured");
        const auto& source = current.event_source_arn;
        settings = queues::settings(current.settings, change.fields, is_fifo(source));
        // Checked on each queue update, even one that keeps the function, against whichever
        // function the mapping will have.
        conveyor_->validate_visibility(region, source,
                                       resolved ? resolved->arn : current.function_arn);
        if (resolved) check_role(*resolved, source);
    } else if (resolved || change.fields.on_failure) {
        const auto merged = validation::settings(current.settings, change.fields);
        check_stream_role(resolved ? *resolved : function(region, current.function_arn),
                          current.event_source_arn, merged.destination);
    }
    const auto now = parts_.clock->now();
    // The state rule is applied inside revise, to the mapping the catalog holds at that moment. If
    // updated throws, the stored mapping stays as it was and no transition is submitted.
    const auto [mapping, generation] =
        catalog_->revise(uuid, [&](const EventSourceMapping& mapping) {
            return updated(mapping, change, resolved, settings, now);
        });
    transition(mapping.uuid, generation);
    return mapping;
}

EventSourceMapping EventSourceMappings::delete_mapping(std::string_view region,
                                                       std::string_view uuid) {
    get(region, uuid);
    const auto [mapping, generation] = catalog_->revise(uuid, catalog::MappingCatalog::deleting);
    transition(mapping.uuid, generation);
    return mapping;
}

ResolvedFunction EventSourceMappings::function(std::string_view region,
                                               std::string_view name) const {
    const auto reference = function_reference(name);
    auto resolved = parts_.functions->resolve(region, reference);
    // The qualifier is put back on the resolved ARN, so "g:live" is stored as an ARN ending in
    // "function:g:live", the form list compares with.
    if (reference.qualifier) resolved.arn += ":" + *reference.qualifier;
    return resolved;
}

void EventSourceMappings::transition(const std::string& uuid, std::uint64_t generation) {
    // The job captures shared pointers and no `this`, so it does not depend on the service still
    // existing when it runs.
    parts_.background->submit_correlated(
        [catalog = catalog_, conveyor = conveyor_, streams = streams_, loops = loops_, uuid,
         generation] {
            const auto settled = catalog->settle(uuid, generation);
            if (!settled || settled->state != MappingState::Enabled) return;
            if (!is_queue(settled->event_source_arn)) {
                if (streams) streams->discover(uuid, generation);
                return;
            }
            if (!conveyor) return;
            // The poll goes on for as long as its generation is served, so it is handed to the
            // loop threads; called directly it would keep this background job from finishing.
            loops->start([conveyor, uuid, generation] { conveyor->poll(uuid, generation); });
        });
}

EventSourceMapping EventSourceMappings::updated(const EventSourceMapping& current,
                                                const MappingChange& change,
                                                const std::optional<ResolvedFunction>& function,
                                                const std::optional<MappingSettings>& settings,
                                                models::lambda_mapping::Instant now) {
    // In the other states, such as Creating or Deleting, a transition has yet to settle, so a
    // further change is refused until it has.
    if (current.state != MappingState::Enabled && current.state != MappingState::Disabled) {
        throw messages::mapping_in_use(models::lambda_mapping::to_string(current.state));
    }
    // This runs even when `settings` is given, so its validation applies to queue changes as well.
    auto merged = validation::settings(current.settings, change.fields);
    const bool was = current.enabled;
    const bool will = change.enabled.value_or(was);
    auto out = current;
    out.settings = settings ? *settings : std::move(merged);
    out.enabled = will;
    // Leaving the flag out keeps it and gives Updating, as does repeating its present value; true
    // to false gives Disabling, false to true Enabling.
    out.state = was == will ? MappingState::Updating
                            : (will ? MappingState::Enabling : MappingState::Disabling);
    if (function) {
        out.function_arn = function->arn;
        out.function_version = function->version;
    }
    out.last_modified = now;
    out.state_transition_reason = "User action";
    return out;
}

void EventSourceMappings::stop(std::chrono::milliseconds deadline) {
    // The conveyors are stopped first, so that their loops are already ending when the join begins
    // to use up the deadline.
    if (conveyor_) conveyor_->stop();
    if (streams_) streams_->stop();
    loops_->stop(deadline);
}

std::size_t EventSourceMappings::live_loops() const { return loops_->live(); }

void EventSourceMappings::check_role(const ResolvedFunction& function,
                                     std::string_view queue_arn) const {
    if (!roles_) return;
    if (const auto denied = roles_->first_denied(function.role, queue_actions, queue_arn)) {
        // The service prefix is cut off: "sqs:ReceiveMessage" is reported as "ReceiveMessage". An
        // action without a colon would stay whole, since npos + 1 wraps to 0.
        throw messages::invalid_parameter(
            "The provided execution role does not have permissions to call " +
            denied->substr(denied->find(':') + 1) + " on SQS");
    }
}

void EventSourceMappings::check_stream_role(const ResolvedFunction& function,
                                            std::string_view stream_arn,
                                            const std::optional<std::string>& destination) const {
    if (!roles_) return;
    if (roles_->first_denied(function.role, stream_actions, stream_arn)) {
        throw messages::invalid_parameter(
            "Cannot access stream " + std::string(stream_arn) +
            ". Please ensure the role can perform the GetRecords, GetShardIterator, "
            "DescribeStream, and ListStreams Actions on your stream in IAM.");
    }
    if (!destination) return;
    if (roles_->first_denied(function.role, {"s3:PutObject"}, destination_objects(*destination))) {
        throw messages::invalid_parameter(
            "The provided execution role does not have permissions to call PutObject on S3");
    }
}

}  // namespace quoravin::services::lambda::mappings
