/*
 * Converts queued work items to and from JSON, computes their size, sorts target ARNs into kinds
 * and picks the body a target receives. work_json and work_bytes both go through item_json, so the
 * size follows the written form, and work_from reads the same members back. The functions keep no
 * state of their own, and an item holds its event through a pointer to const.
 */
#include "services/events/work.hpp"

#include <limits>
#include <variant>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/json/fields.hpp"
#include "models/json/reader.hpp"
#include "models/lambda/arns.hpp"
#include "models/logs/arns.hpp"
#include "models/states/arns.hpp"
#include "services/json_path/json_path.hpp"

namespace quoravin::services::events::delivery {

using models::json::Fields;
using nlohmann::json;

namespace {

// Takes the event separately so that work_bytes can frame an item without copying or dumping its
// event.
json item_json(const Work& work, json event) {
    json out = {{"id", work.id},
                {"rule", work.rule},
                {"target", models::events::target_json(work.target)},
                {"event", std::move(event)},
                {"lineage", work.lineage},
                {"created", work.created},
                {"attempts", work.attempts},
                {"next", work.next},
                {"done", work.done},
                {"dead", work.dead},
                {"last_error", work.last_error ? json(*work.last_error) : json(nullptr)}};
    // Left out when empty; work_from reads a missing producer back as the empty string.
    if (!work.producer.empty()) out["producer"] = work.producer;
    return out;
}

bool twelve_digits(std::string_view text) {
    if (text.size() != 12) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

json work_json(const Work& work) {
    return item_json(work, work.event ? work.event->value : json(nullptr));
}

std::size_t work_bytes(const Work& work) {
    // The item with a null event, then the event's own bytes in the place of "null".
    const auto framed = item_json(work, nullptr).dump().size() - 4;
    // The 4 taken off above is the length of "null"; it is added back when there is no event, and
    // otherwise replaced by the size counted when the event was read or made.
    return work.id.size() + 3 + framed + (work.event ? work.event->bytes : 4);
}

Work work_from(const json& value) {
    const Fields fields(value, "work item");
    Work work;
    work.id = fields.text("id");
    work.rule = fields.text("rule");
    work.target = models::events::target_from(fields.member("target"));
    if (const auto& event = fields.member("event"); !event.is_null()) {
        // The size is that of the compact dump, the form work_bytes measures the rest of the item
        // in. A null event leaves the pointer empty.
        work.event = std::make_shared<const SharedEvent>(SharedEvent{event, event.dump().size()});
    }
    work.lineage = fields.strings("lineage");
    work.created = fields.time("created");
    const auto attempts = fields.counter("attempts");
    // Must come before the cast, which would turn 4294967296 into 0 attempts.
    if (attempts > std::numeric_limits<std::uint32_t>::max()) {
        fields.fail("member attempts is out of range");
    }
    work.attempts = static_cast<std::uint32_t>(attempts);
    work.next = fields.time("next");
    work.done = fields.flag("done");
    work.dead = fields.flag("dead");
    work.last_error = fields.optional_text("last_error");
    work.producer = fields.optional_text("producer").value_or("");
    return work;
}

// Answers nullopt for an unsupported ARN. "arn:aws:s3:::b" matches none of the first three kinds
// and then fails on its empty region.
std::optional<TargetKind> TargetKind::of(std::string_view arn) {
    const auto holds = [&](std::string_view part) {
        return arn.find(part) != std::string_view::npos;
    };
    if (models::lambda::lambda_arn(arn) && holds(":function:")) {
        return TargetKind{Lambda};
    }
    if (models::states::states_arn(arn) && holds(":stateMachine:")) {
        return TargetKind{StateMachine};
    }
    if (models::logs::logs_arn(arn) && holds(":log-group:")) {
        return TargetKind{Logs};
    }
    const auto parsed = models::aws::Arn::parse(arn);
    // A further colon in the resource is refused, so an SNS subscription ARN, which adds an id
    // after the topic name, does not pass as a topic.
    if (!parsed || parsed->partition != models::aws::installation_partition ||
        parsed->region.empty() || !twelve_digits(parsed->account) || parsed->resource.empty() ||
        parsed->resource.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    if (parsed->service == "sns") return TargetKind{Sns};
    if (parsed->service == "sqs") return TargetKind{Sqs};
    return std::nullopt;
}

// A fixed input wins and the event is then ignored; with neither input nor path the whole event is
// sent.
json payload(const Target& target, const json& event) {
    if (target.input) {
        try {
            return models::json::parse(*target.input);
        } catch (const std::exception& error) {
            throw AwsError("InternalFailure", error.what(), 500);
        }
    }
    if (!target.input_path) return event;
    json_path::JsonPath path;
    try {
        path = json_path::JsonPath::parse(*target.input_path);
    } catch (const json_path::Error& error) {
        throw AwsError("InternalFailure", error.what(), 500);
    }
    // Walks by pointer and copies just the value it ends on. For {"detail":{"items":[5,7]}} the
    // steps "detail", "items" and 1 lead to 7; a path without steps gives the whole event.
    const json* at = &event;
    for (const auto& step : path.steps) {
        if (const auto* member = std::get_if<std::string>(&step)) {
            const auto found = at->is_object() ? at->find(*member) : at->end();
            if (!at->is_object() || found == at->end()) {
                at = nullptr;
                break;
            }
            at = &*found;
        } else {
            const auto index = std::get<std::uint64_t>(step);
            // The const operator[] does not check its index, so a wrong kind or an index equal to
            // the size has to stop here.
            if (!at->is_array() || index >= at->size()) {
                at = nullptr;
                break;
            }
            at = &(*at)[index];
        }
    }
    // Only an absent value fails; a member that is present and null is returned as null.
    if (at == nullptr) {
        throw AwsError("InternalFailure", "InputPath " + *target.input_path + " matched nothing",
                       500);
    }
    return *at;
}

}  // namespace quoravin::services::events::delivery
