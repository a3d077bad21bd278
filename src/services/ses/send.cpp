// Sending: the five sending operations of both interfaces, all ending in `Ses::send`, which runs
// the checks of a message in their fixed order, builds or checks its MIME text, records its
// events and appends its record to the working region. Bulk operations send once per entry and
// take a failed entry's writes back.
#include <algorithm>
#include <array>

#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/request.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/outbox.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using models::json::member_of;
using nlohmann::json;

constexpr std::array<std::string_view, 6> refused_overrides = {
    "SourceArn",
    "FromEmailAddressIdentityArn",
    "ReturnPathArn",
    "FeedbackForwardingEmailAddressIdentityArn",
    "ListManagementOptions",
    "ConfigurationOverrides"};

AwsError too_many(const char* message) {
    return AwsError("TooManyRequestsException", message, 429);
}

// The tags of one message: at most 50, each name and value 1 to 256 ASCII letters, digits, "_"
// or "-".
constexpr models::aws::tags::Limits message_tag_limits{.longest_key = 256};

// A name (`longest`: the longest key) or value of a message tag.
bool tag_text(const json& value, std::size_t longest) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > longest) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The request's message tags ("EmailTags", else "Tags"), checked before anything is kept of
// them: the query interface answers InvalidParameterValue, the v2 one BadRequestException.
const json* message_tags(const json& request, bool v2) {
    const json* tags = member_of(request, "EmailTags");
    if (tags == nullptr) tags = member_of(request, "Tags");
    if (tags == nullptr || tags->is_null()) return nullptr;
    const auto refuse = [v2](std::string message) {
        return AwsError(v2 ? "BadRequestException" : "InvalidParameterValue", std::move(message),
                        400);
    };
    if (!tags->is_array()) throw refuse("Message tags must be a list");
    if (tags->size() > message_tag_limits.most_tags)
        throw refuse("Too many message tags: at most 50 are allowed");
    for (const auto& tag : *tags) {
        const auto* name = member_of(tag, "Name");
        const auto* value = member_of(tag, "Value");
        if (name == nullptr || !tag_text(*name, message_tag_limits.longest_key)) {
            throw refuse(
                "Invalid tag name: 1 to 256 ASCII letters, digits, '_' and '-' are allowed");
        }
        if (value == nullptr || !tag_text(*value, message_tag_limits.longest_value)) {
            throw refuse(
                "Invalid tag value: 1 to 256 ASCII letters, digits, '_' and '-' are allowed");
        }
    }
    return tags;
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

std::vector<std::string> destination_list(const json& request, std::string_view name) {
    const auto* destination = member_of(request, "Destination");
    if (destination == nullptr || !destination->is_object()) return {};
    return strings(*destination, name);
}

// The raw message of the request, when it has one: "RawMessage", else "Content"."Raw".
std::optional<std::string> raw_content(const json& request) {
    const json* raw = member_of(request, "RawMessage");
    if (raw == nullptr) {
        if (const auto* content = member_of(request, "Content")) raw = member_of(*content, "Raw");
    }
    if (raw == nullptr) return std::nullopt;
    auto data = text(*raw, "Data");
    auto bytes = models::base64::decode(data);
    if (!bytes) throw bad_request("Raw MIME must be base64 encoded");
    return bytes;
}

// The simple content of a templated send, or none when the request names no template.
std::optional<json> templated_content(const json& request, const Working& region) {
    const json* given = member_of(request, "Template");
    if (given == nullptr || !given->is_string()) {
        const auto* content = member_of(request, "Content");
        const json* inner = content != nullptr ? member_of(*content, "Template") : nullptr;
        if (inner != nullptr)
            given = inner;
        else if (given == nullptr)
            return std::nullopt;
    }
    std::string data = "{}";
    if (const auto* top = models::json::text_member(request, "TemplateData")) {
        data = *top;
    } else if (given->is_object()) {
        if (const auto* inner = models::json::text_member(*given, "TemplateData")) data = *inner;
    }
    const json* record = nullptr;
    const std::string* name = given->is_string()
                                  ? &given->get_ref<const std::string&>()
                                  : models::json::text_member(*given, "TemplateName");
    if (name != nullptr) {
        record = region.record(RecordKind::templates, *name);
        if (record == nullptr) throw AwsError("TemplateDoesNotExist", "Template not found", 400);
    } else if (const auto* inline_template = member_of(*given, "TemplateContent")) {
        record = inline_template;
    } else {
        throw AwsError("UnsupportedOperation", "Template ARN references are not implemented", 400);
    }
    return mime::render(*record, data);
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

json parse_data(const std::string& text, const char* invalid) {
    mime::validate_template_data(text);
    auto value = models::json::parse_if(text);
    if (!value) throw bad_request(invalid);
    if (!value->is_object()) throw bad_request("Template data must be an object");
    return std::move(*value);
}

std::string entry_text(const json& value, std::string_view name, std::string_view outer,
                       std::string_view middle, std::string_view inner) {
    if (const auto* top = models::json::text_member(value, name)) return *top;
    const auto* first = member_of(value, outer);
    const auto* second = first != nullptr ? member_of(*first, middle) : nullptr;
    const auto* third = second != nullptr ? models::json::text_member(*second, inner) : nullptr;
    return third != nullptr ? *third : "{}";
}

}  // namespace

json send_one(Call& call) { return call.ses.send(call.input, call.region); }

json send_bulk(Call& call) {
    const auto& request = call.input;
    const json* entries = member_of(request, "BulkEmailEntries");
    if (entries == nullptr) entries = member_of(request, "Destinations");
    if (entries == nullptr || !entries->is_array())
        throw bad_request("Bulk destinations are required");
    if (entries->empty() || entries->size() > max_bulk_entries)
        throw bad_request("Bulk request must contain 1 to 50 entries");
    const auto defaults =
        entry_text(request, "DefaultTemplateData", "DefaultContent", "Template", "TemplateData");
    const auto* default_content = member_of(request, "DefaultContent");
    auto results = json::array();
    for (const auto& entry : *entries) {
        auto copy = request;
        const auto* destination = member_of(entry, "Destination");
        copy["Destination"] = destination != nullptr ? *destination : json(nullptr);
        copy.erase("Destinations");
        copy.erase("BulkEmailEntries");
        auto merged = parse_data(defaults, "Invalid default template data");
        const auto replacement =
            parse_data(entry_text(entry, "ReplacementTemplateData", "ReplacementEmailContent",
                                  "ReplacementTemplate", "ReplacementTemplateData"),
                       "Invalid replacement template data");
        for (const auto& [key, value] : replacement.items()) merged[key] = value;
        if (default_content != nullptr) {
            copy["Content"] = *default_content;
            auto& content = copy["Content"];
            // Data can only be placed into an object; other shapes are left for send to refuse.
            if (content.is_object()) {
                auto& template_member = content["Template"];
                if (template_member.is_null()) template_member = json::object();
                if (template_member.is_object()) template_member["TemplateData"] = merged.dump();
            }
        } else {
            copy["TemplateData"] = merged.dump();
        }
        const auto mark = call.region.mark();
        try {
            auto sent = call.ses.send(copy, call.region);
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

json Ses::send(const json& request, Working& region) const {
    const auto& state = region.state();
    const auto* v2 = member_of(request, "_V2");
    const bool larger = v2 != nullptr && v2->is_boolean() && v2->get<bool>();
    // 1, 2
    for (const auto name : refused_overrides) {
        if (member_of(request, name) != nullptr) {
            throw AwsError("UnsupportedOperation",
                           "Authorization, list management and tracking overrides are not "
                           "implemented",
                           400);
        }
    }
    const json* tags = message_tags(request, larger);
    if (state.sending_disabled)
        throw AwsError("AccountSendingPaused", "Account sending is disabled", 400);
    // 3 to 6: content, sender, identity.
    const auto raw = raw_content(request);
    std::optional<std::string> sender_text;
    if (const auto* source = models::json::text_member(request, "Source")) {
        sender_text = *source;
    } else if (const auto* from = models::json::text_member(request, "FromEmailAddress")) {
        sender_text = *from;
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
    for (const auto name : {"ToAddresses", "CcAddresses", "BccAddresses"}) {
        for (auto& address : destination_list(request, name))
            recipients.push_back(std::move(address));
    }
    for (auto& address : strings(request, "Destinations")) recipients.push_back(std::move(address));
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
    if (const auto* named = models::json::text_member(request, "ConfigurationSetName")) {
        set_name = *named;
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
        auto content = templated_content(request, region);
        if (!content) {
            if (const auto* simple = member_of(request, "Message")) {
                content = *simple;
            } else if (const auto* outer = member_of(request, "Content");
                       outer != nullptr && member_of(*outer, "Simple") != nullptr) {
                content = *member_of(*outer, "Simple");
            } else {
                throw bad_request("Simple, Raw or Template content required");
            }
        }
        const auto reply_to = strings(request, "ReplyToAddresses");
        for (const auto& address : reply_to) mime::address(address);
        auto to = destination_list(request, "ToAddresses");
        for (auto& address : destination_list(request, "CcAddresses"))
            to.push_back(std::move(address));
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
    region.keep_body(message_id, std::move(message), tags != nullptr ? *tags : json::array());
    return {{"MessageId", message_id}};
}

}  // namespace quoravin::services::ses
