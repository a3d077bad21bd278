/*
 * Resolves the bus a client names and passes custom buses on to the rule book. The default bus is
 * never stored: its record is made on request for any region, so the calls treat that name
 * separately before they turn to the book. Lookup and deletion read their text the same way and
 * accept a name or an ARN.
 */
#include "services/events/buses.hpp"

#include "models/events/arns.hpp"
#include "services/events/validation.hpp"

namespace quoravin::services::events::service {

using models::events::EventBus;
using models::region::Region;

namespace {

constexpr std::string_view bus_part = ":event-bus/";

// The bus name a client's text names, and whether it may stand for the default bus (a text with
// the ARN prefix but no bus part is a name whole, never "default").
struct NamedBus {
    std::string name;
    bool may_be_default = true;
};

// No text means the default bus. An ARN ending in ":event-bus/orders" gives "orders", and one
// ending in ":event-bus/default" counts as the default bus too.
NamedBus named_bus(const std::optional<std::string>& text) {
    if (!text) return {"default"};
    if (models::events::events_arn(*text)) {
        const auto part = text->find(bus_part);
        if (part == std::string::npos) return {*text, false};
        return {text->substr(part + bus_part.size())};
    }
    return {*text};
}

}  // namespace

EventBus EventBuses::bus_named(const Region& region, const std::string& name) const {
    return {name, models::events::event_bus_arn(region.name(), account_, name), region};
}

EventBus EventBuses::bus(const Region& region, const std::optional<std::string>& text) const {
    const auto named = named_bus(text);
    if (named.may_be_default && named.name == "default") return bus_named(region, "default");
    auto found = book_->custom_bus(region, named.name);
    if (!found) {
        throw AwsError("ResourceNotFoundException", "Event bus " + named.name + " does not exist.",
                       400);
    }
    return *found;
}

std::vector<EventBus> EventBuses::buses(const Region& region,
                                        const std::optional<std::string>& prefix) const {
    std::vector<EventBus> out;
    out.push_back(bus_named(region, "default"));
    for (auto& each : book_->custom_buses(region)) out.push_back(std::move(each));
    if (prefix) {
        // The prefix applies to the default bus as well: "ord" drops it, "def" keeps it.
        std::erase_if(out, [&](const EventBus& bus) { return !bus.name.starts_with(*prefix); });
    }
    return out;
}

EventBus EventBuses::create_bus(const Region& region, const std::string& name) const {
    valid_name("Name", name, 256, true);
    // The book does not hold the default bus and so could not report it as a duplicate; other
    // duplicates are refused by add_bus.
    if (name == "default") {
        throw AwsError("ResourceAlreadyExistsException", "Event bus default already exists.", 400);
    }
    return book_->add_bus(bus_named(region, name));
}

void EventBuses::delete_bus(const Region& region, const std::string& name) const {
    // Despite its name the parameter may also be an ARN.
    const auto named = named_bus(name);
    if (named.may_be_default && named.name == "default") {
        throw validation("Cannot delete event bus default.");
    }
    book_->remove_bus(region, named.name);
}

}  // namespace quoravin::services::events::service
