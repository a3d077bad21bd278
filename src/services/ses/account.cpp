// The account's operations in one region: the suppression list (kept under the lower-cased
// address), the sending switch and the account views, whose figures come from the region's
// message index.
#include "models/request.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

std::string suppression_key(std::string_view address) {
    return models::request::ascii_lower(address);
}

json quota(const Call& call) {
    return {{"Max24HourSend", static_cast<double>(max_24_hour_send)},
            {"MaxSendRate", static_cast<double>(max_send_rate)},
            {"SentLast24Hours", sent_today(call.region.state(), call.ses.timestamp())}};
}

}  // namespace

json handle(Call& call, const PutSuppressedDestination& input) {
    const auto& address = *input.email_address;
    mime::address(address);
    auto reason = *input.reason;
    if (reason != "BOUNCE" && reason != "COMPLAINT")
        throw bad_request("Invalid suppression reason");
    call.region.put_record(RecordKind::suppression, suppression_key(address),
                           {{"EmailAddress", address},
                            {"Reason", std::move(reason)},
                            {"LastUpdateTime", call.ses.timestamp()}});
    return json::object();
}

json handle(Call& call, const GetSuppressedDestination& input) {
    const auto* record =
        call.region.record(RecordKind::suppression, suppression_key(*input.email_address));
    if (record == nullptr) throw not_found();
    return {{"SuppressedDestination", *record}};
}

json handle(Call& call, const DeleteSuppressedDestination& input) {
    if (!call.region.erase_record(RecordKind::suppression, suppression_key(*input.email_address))) {
        throw not_found();
    }
    return json::object();
}

json handle(Call& call, const ListSuppressedDestinations& input) {
    auto items = json::array();
    for (const auto& [key, record] : call.region.state().suppression) items.push_back(*record);
    return paginate(items, input.page, "SuppressedDestinationSummaries", call.region.name(),
                    call.operation);
}

json handle(Call& call, const PutAccountSendingAttributes& input) {
    call.region.set_sending_disabled(!*input.sending_enabled);
    return json::object();
}

json handle(Call& call, const GetAccount&) {
    return {{"DedicatedIpAutoWarmupEnabled", false},
            {"EnforcementStatus", "HEALTHY"},
            {"ProductionAccessEnabled", true},
            {"SendingEnabled", !call.region.state().sending_disabled},
            {"SendQuota", quota(call)},
            {"SuppressionAttributes", {{"SuppressedReasons", {"BOUNCE", "COMPLAINT"}}}}};
}

json handle(Call& call, const GetSendQuota&) { return quota(call); }

json handle(Call& call, const GetSendStatistics&) {
    const auto totals = call.region.state().index.totals();
    return {{"SendDataPoints", json::array({{{"Timestamp", call.ses.timestamp()},
                                             {"DeliveryAttempts", totals.recipients},
                                             {"Bounces", totals.bounces},
                                             {"Complaints", totals.complaints},
                                             {"Rejects", 0}}})}};
}

}  // namespace quoravin::services::ses
