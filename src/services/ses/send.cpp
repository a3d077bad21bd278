// Sending: the five sending operations of both interfaces, all ending in `Ses::send`, which runs
// the checks of a message in their fixed order, builds or checks its MIME text, records its
// events and appends its record to the working region. Bulk operations send once per entry and
// take a failed entry's writes back.
#include <algorithm>

#include "models/json/members.hpp"
#include "models/request.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/outbox.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using models::json::member_of;
using nlohmann::json;

AwsError too_many(const char* message) {
    return AwsError("TooManyRequestsException", message, 429);
}

// The value of a raw header split at every comma, each item trimmed.
void add_header_addresses(std::vector<std::string>& out, std::string_view raw,
                          std::string_view name) {
    const auto value = mime::header(raw, name);
    if (!value) return;
    std::string_view rest(*value);
    for (;;) {
        const auto comma = rest.find(',');
        const auto item = models::request::trim_space(rest.substr(0, comma));
        out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The content a templated send renders, or none when it names no template.
std::optional<json> templated_content(const std::optional<TemplateSource>& source,
                                      const Working& region) {
    if (!source) return std::nullopt;
    const json* record = nullptr;
    if (source->name) {
        record = region.record(RecordKind::templates, *source->name);
        if (record == nullptr) throw AwsError("TemplateDoesNotExist", "Template not found", 400);
    } else if (source->content) {
        record = &*source->content;
    } else {
        throw AwsError("UnsupportedOperation", "Template ARN references are not implemented", 400);
    }
    return mime::render(*record, source->data);
}

std::string outcome_of(const std::vector<std::string>& recipients, const RegionState& state) {
    const auto any = [&](auto&& test) {
        return std::any_of(recipients.begin(), recipients.end(), test);
    };
    if (any([](const std::string& r) {
            return models::request::ascii_lower(r) == constants::bounce_address;
        }))
        return "Bounce";
    if (any([](const std::string& r) {
            return models::request::ascii_lower(r) == constants::complaint_address;
        }))
        return "Complaint";
    if (any([&](const std::string& r) {
            return state.suppression.contains(models::request::ascii_lower(r));
        }))
        return "Bounce";
    return "Delivery";
}

}  // namespace

json handle(Call& call, const SendEmail& input) { return call.ses.send(input, call.region); }

json handle(Call& call, const SendBulkEmail& input) {
    const auto& entries = *input.entries;
    auto results = json::array();
    for (const auto& entry : entries) {
        const auto mark = call.region.mark();
        try {
            auto sent = call.ses.send(entry, call.region);
            results.push_back({{"Status", "SUCCESS"}, {"MessageId", sent["MessageId"]}});
        } catch (const AwsError& error) {
            call.region.rollback_to(mark);
            results.push_back(
                {{"Status",
                  error.code == "TemplateDoesNotExist" ? "TEMPLATE_DOES_NOT_EXIST" : "FAILED"},
                 {"Error", error.message}});
        }
    }
    if (call.operation == "SendBulkEmail") return {{"BulkEmailEntryResults", std::move(results)}};
    return {{"Status", std::move(results)}};
}

std::uint64_t sent_today(const RegionState& region, double now) {
    return region.index.recipients_since(now - seconds_per_day, true);
}

json Ses::send(const SendEmail& input, Working& region) const {
    const auto& state = region.state();
    const bool larger = input.v2;
    // 1, 2
    if (input.overrides) {
        throw AwsError("UnsupportedOperation",
                       "Authorization, list management and tracking overrides are not "
                       "implemented",
                       400);
    }
    const auto& tags = *input.tags;
    if (state.sending_disabled)
        throw AwsError("AccountSendingPaused", "Account sending is disabled", 400);
    // 3 to 6: content, sender, identity.
    const auto& raw = *input.raw;
    std::optional<std::string> sender_text;
    if (input.source) {
        sender_text = input.source;
    } else if (input.from_email_address) {
        sender_text = input.from_email_address;
    } else if (raw) {
        sender_text = mime::header(*raw, "From");
    }
    if (!sender_text) throw bad_request("Sender is required");
    const auto sender = mime::address(*sender_text);
    const Identity* identity = sending_identity(state, sender);
    // A raw message names its author itself: each of those addresses must be verified too.
    if (raw) check_verified(state, region.name(), mime::author_addresses(*raw));
    // 7 to 9: recipients.
    std::vector<std::string> recipients;
    for (const auto* list : {&input.to_addresses, &input.cc_addresses, &input.bcc_addresses}) {
        for (const auto& address : **list) recipients.push_back(address);
    }
    for (const auto& address : *input.destinations) recipients.push_back(address);
    if (recipients.empty() && raw) {
        for (const auto name : {"To", "Cc", "Bcc"}) add_header_addresses(recipients, *raw, name);
    }
    if (recipients.empty() || recipients.size() > max_recipients)
        throw bad_request("Specify 1 to 50 recipients");
    for (auto& recipient : recipients) recipient = mime::address(recipient);
    // 10, 11: the windows.
    const double now = timestamp();
    if (state.index.recipients_since(now - 1.0, false) + recipients.size() > max_send_rate)
        throw too_many("Local recipient send rate exceeded");
    if (sent_today(state, now) + recipients.size() > max_24_hour_send)
        throw too_many("24-hour recipient quota exceeded");
    // 12: the configuration set.
    std::optional<std::string> set_name;
    if (input.configuration_set_name) {
        set_name = input.configuration_set_name;
    } else if (identity != nullptr && identity->configuration_set) {
        set_name = identity->configuration_set;
    }
    const json* configuration_set = nullptr;
    if (set_name) {
        configuration_set = region.record(RecordKind::configuration_sets, *set_name);
        if (configuration_set == nullptr)
            throw AwsError("ConfigurationSetDoesNotExist", "Configuration set does not exist", 400);
        const auto* enabled = member_of(*configuration_set, "SendingEnabled");
        if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
            throw AwsError("ConfigurationSetSendingPaused", "Configuration set sending is disabled",
                           400);
        }
    }
    // 13: an identifier no kept message has.
    auto message_id = ids().uuid();
    while (state.index.ids.contains(message_id)) message_id = ids().uuid();
    // 14: the MIME text.
    std::string message;
    if (raw) {
        mime::validate_raw(*raw);
        message = mime::strip_bcc(*raw);
    } else {
        auto content = templated_content(input.template_source, region);
        if (!content) {
            if (!input.simple) throw bad_request("Simple, Raw or Template content required");
            content = input.simple;
        }
        const auto& reply_to = *input.reply_to_addresses;
        for (const auto& address : reply_to) mime::address(address);
        auto to = *input.to_addresses;
        for (const auto& address : *input.cc_addresses) to.push_back(address);
        message = mime::simple(*sender_text, to, *content, message_id, reply_to, clock().now());
        // Its From is the sender; custom headers may name other authors, verified likewise.
        static constexpr std::string_view custom_authors[] = {"Sender", "Return-Path"};
        check_verified(state, region.name(), mime::author_addresses(message, custom_authors));
    }
    // 15: the size.
    if (message.size() > (larger ? max_v2_message_bytes : max_message_bytes))
        throw bad_request("Message exceeds SES size limit");
    // 16 to 18: outcome, events, record.
    const auto outcome = outcome_of(recipients, state);
    SentMessage sent{message_id, sender, recipients, outcome};
    for (const auto& entry : sending_events(*this, sent, identity, configuration_set))
        region.append_event(to_json(entry));
    region.append_message({{"MessageId", message_id},
                           {"Region", region.name()},
                           {"Sender", sender},
                           {"Recipients", recipients},
                           {"Timestamp", timestamp()},
                           {"Outcome", outcome},
                           {"ConfigurationSetName", set_name ? json(*set_name) : json(nullptr)}});
    // The tags go with the body to the mailbox alone: a day of records must stay small whatever
    // the sends carry.
    region.keep_body(message_id, std::move(message), tags ? *tags : json::array());
    return {{"MessageId", message_id}};
}

}  // namespace quoravin::services::ses
