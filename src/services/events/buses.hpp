// EventBuses: the event buses of one account in every region, the default bus of each region
// and the custom buses its rule book keeps (book.hpp): looked up by name or ARN, listed, created
// and deleted. A component of the EventBridge service (service.hpp), which owns it; safe from
// any thread, the book guarding itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/events/records.hpp"
#include "services/events/book.hpp"

namespace quoravin::services::events::service {

class EventBuses {
  public:
    EventBuses(std::string account, std::shared_ptr<book::RuleBook> book)
        : account_(std::move(account)), book_(std::move(book)) {}
    EventBuses(const EventBuses&) = delete;
    EventBuses& operator=(const EventBuses&) = delete;

    // The record of the bus `name` of `region`, stored or not.
    models::events::EventBus bus_named(const models::region::Region& region,
                                       const std::string& name) const;
    // The bus a client names (a name, an event-bus ARN, none for "default"); an unknown custom
    // bus is "ResourceNotFoundException".
    models::events::EventBus bus(const models::region::Region& region,
                                 const std::optional<std::string>& bus) const;
    // "default" first, then the custom buses in stored order, those beginning with `prefix`.
    std::vector<models::events::EventBus> buses(const models::region::Region& region,
                                                const std::optional<std::string>& prefix) const;
    models::events::EventBus create_bus(const models::region::Region& region,
                                        const std::string& name) const;
    void delete_bus(const models::region::Region& region, const std::string& name) const;

  private:
    const std::string account_;
    std::shared_ptr<book::RuleBook> book_;
};

}  // namespace quoravin::services::events::service
