/*
 * Turns an operation name, an optional id and a JSON input into the typed request of a
 * health-check operation. `request_of` finds the row in `check_operations` and calls its handler,
 * which reads the input through `member`. A member that fails a check is stored in the request as
 * a refusal, so the request is still built and carries the error with it; an unknown operation
 * refuses the request as a whole.
 */
#include "routes/route53/health_requests.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "models/aws/tags.hpp"
#include "services/route53/health.hpp"

namespace quoravin::routes::route53::health {

namespace {

using nlohmann::json;
namespace zones = services::route53::zones;
namespace aws_tags = models::aws::tags;
using services::route53::health::invalid_input;

// The input's member, null when the input is no record or lacks it.
json member(const json& input, const char* name) {
    // The test comes first because the input can be a bare text or an array. A missing member and
    // an explicit null look the same to the handlers.
    if (!input.is_object()) return nullptr;
    const auto found = input.find(name);
    return found == input.end() ? json(nullptr) : *found;
}

// Serves the operations that need the id alone. The input is ignored, and an absent id is passed
// on as it is.
template <class Input>
zones::HealthRequest on_check(const std::optional<std::string>& id, const json&) {
    return Input{id};
}

zones::HealthRequest get_health_check_count(const std::optional<std::string>&, const json&) {
    return zones::GetHealthCheckCount{};
}

// MaxItems read when it is an integer (1 to 1000), ignored otherwise; Marker when a text.
zones::HealthRequest list_health_checks(const std::optional<std::string>&, const json& input) {
    zones::ListHealthChecks out;
    const auto max_items = member(input, "MaxItems");
    // A signed number counts only when it is not negative, so the unsigned read below cannot wrap.
    // 1 and 1000 pass, 0 and 1001 are refused, and -5 leaves max_items unset.
    if (max_items.is_number_unsigned() ||
        (max_items.is_number_integer() && max_items.get<std::int64_t>() >= 0)) {
        const auto value = max_items.get<std::uint64_t>();
        out.max_items =
            value < 1 || value > 1000
                ? zones::Member<std::size_t>::refused(invalid_input("MaxItems requires 1..1000"))
                : zones::Member<std::size_t>(static_cast<std::size_t>(value));
    }
    const auto marker = member(input, "Marker");
    if (marker.is_string()) out.marker = marker.get<std::string>();
    return out;
}

zones::HealthRequest create_health_check(const std::optional<std::string>&, const json& input) {
    zones::CreateHealthCheck out;
    const auto reference = member(input, "CallerReference");
    // The type is tested first because get<std::string> throws on any other JSON type, null for a
    // missing member included.
    if (!reference.is_string() || reference.get<std::string>().empty() ||
        reference.get<std::string>().size() > 64) {
        out.caller_reference = zones::Member<std::string>::refused(
            invalid_input("CallerReference requires 1..64 characters"));
    } else {
        out.caller_reference = reference.get<std::string>();
    }
    // An AwsError from the normalizing is kept as this member's refusal, next to whatever the
    // caller reference gave. Other exceptions pass through.
    try {
        out.health_check_config =
            services::route53::health::normalize_config(member(input, "HealthCheckConfig"));
    } catch (const AwsError& error) {
        out.health_check_config = zones::Member<json>::refused(error);
    }
    return out;
}

zones::HealthRequest update_health_check(const std::optional<std::string>& id, const json& input) {
    // The version is handed on as raw JSON, null when missing, with no check of its type here.
    zones::UpdateHealthCheck out{id, member(input, "HealthCheckVersion")};
    if (!input.is_object()) {
        out.changes = zones::Member<json>::refused(invalid_input("Invalid update"));
        return out;
    }
    // Works on a copy without the version, which travels in its own field. An input of
    // HealthCheckVersion 3 and Port 80 gives version 3 and changes that hold only Port.
    auto changes = input;
    changes.erase("HealthCheckVersion");
    out.changes = std::move(changes);
    return out;
}

// The tags to add, each checked in order: the first refused refuses them all.
zones::Member<std::vector<json>> added_tags(const json& add) {
    std::vector<json> out;
    // A missing or non-array "AddTags" means no tags to add, not a refusal.
    if (!add.is_array()) return out;
    for (const auto& tag : add) {
        // A tag that is no object gets a null key and is refused just below. The later tag.value
        // call relies on this, since it throws on anything but an object.
        const auto key = tag.is_object() ? tag.value("Key", json()) : json();
        if (!key.is_string() || !aws_tags::key_fits(key.get_ref<const std::string&>(), {}) ||
            aws_tags::reserved(key.get_ref<const std::string&>())) {
            return zones::Member<std::vector<json>>::refused(invalid_input("Invalid tag key"));
        }
        // A tag without "Value" reads as null and is refused; an empty text is still a string and
        // goes on to value_fits.
        const auto value = tag.value("Value", json());
        if (!value.is_string() || !aws_tags::value_fits(value.get_ref<const std::string&>(), {})) {
            return zones::Member<std::vector<json>>::refused(invalid_input("Invalid tag value"));
        }
        out.push_back(tag);
    }
    return out;
}

zones::HealthRequest change_tags_for_resource(const std::optional<std::string>& id,
                                              const json& input) {
    zones::ChangeTagsForResource out{id};
    // The keys are taken as they come, without a check of the elements; anything but an array
    // leaves the field at its default.
    if (auto remove = member(input, "RemoveTagKeys"); remove.is_array()) {
        out.remove_tag_keys = std::move(remove);
    }
    out.add_tags = added_tags(member(input, "AddTags"));
    return out;
}

// Each row holds the name, a flag that is true on the Get and List rows, and the handler. An
// operation without a row here is refused by `request_of`.
constexpr auto check_operations = models::operation_table::table<CheckOperation>({
    {"GetHealthCheck", true, on_check<zones::GetHealthCheck>},
    {"ListHealthChecks", true, list_health_checks},
    {"GetHealthCheckCount", true, get_health_check_count},
    {"GetHealthCheckStatus", true, on_check<zones::GetHealthCheckStatus>},
    {"ListTagsForResource", true, on_check<zones::ListTagsForResource>},
    {"CreateHealthCheck", false, create_health_check},
    {"UpdateHealthCheck", false, update_health_check},
    {"DeleteHealthCheck", false, on_check<zones::DeleteHealthCheck>},
    {"ChangeTagsForResource", false, change_tags_for_resource},
});

}  // namespace

const CheckOperation* check_operation_named(std::string_view name) {
    return check_operations.find(name);
}

std::span<const CheckOperation> check_operation_rows() { return check_operations.rows(); }

zones::Member<zones::HealthRequest> request_of(std::string_view operation,
                                               const std::optional<std::string>& id,
                                               const json& input) {
    // A null row is how the lookup reports an unknown name, so it must be tested before the
    // handler is called.
    const auto* row = check_operation_named(operation);
    if (row == nullptr) {
        return zones::Member<zones::HealthRequest>::refused(
            invalid_input("Unsupported health check operation"));
    }
    return row->handler(id, input);
}

}  // namespace quoravin::routes::route53::health
