#include "services/states/timestamp.hpp"

namespace quoravin::services::states::definition {

models::date_time::OffsetTimestamp timestamp(std::string_view text) {
    if (auto parsed = read_timestamp(text)) return *parsed;
    throw TimestampError("not built yet");
}
std::optional<models::date_time::OffsetTimestamp> read_timestamp(std::string_view text) {
    return models::date_time::parse_rfc3339_offset(text);
}
int compare_instants(const models::date_time::OffsetTimestamp&,
                     const models::date_time::OffsetTimestamp&) {
    return 0;
}

}  // namespace quoravin::services::states::definition
