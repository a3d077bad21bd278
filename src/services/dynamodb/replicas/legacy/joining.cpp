#include "services/dynamodb/replicas/legacy/joining.hpp"

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::legacy {

namespace refusals = models::dynamodb::messages::replicas;

void check_joinable(const table_state::TableState& table, const std::string& name,
                    const Region& region) {
    const auto& description = table.description;
    if (description.status != TableStatus::ACTIVE) throw tables::in_use(description);
    if (table.replica) throw refusals::global_member_replicated(name, region.name());
    const auto& stream = description.latest_stream;
    if (!stream || !stream->enabled || stream->view_type != StreamViewType::NEW_AND_OLD_IMAGES)
        throw refusals::replica_stream_required(description.name, region.name());
    if (table.storage().item_count() != 0)
        throw refusals::global_member_not_empty(name, region.name());
}

void same_schema(const std::string& name, const std::vector<Joining>& joining,
                 const KeySchema& reference) {
    for (const auto& member : joining) {
        if (!(member.key_schema == reference))
            throw refusals::global_member_schema(name, member.region.name());
    }
}

void detach(const group::SharedGroup& group, const table_state::SharedTable& table) {
    auto locked = table->lock();
    if (locked->replica && locked->replica->group() == group) locked->replica.reset();
}

}  // namespace quoravin::services::dynamodb::replicas::legacy
