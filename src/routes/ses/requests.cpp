/*
 * Turns the JSON input of an SES operation into the typed request its service takes. request_of
 * finds the operation's row in a table and calls the row's handler, which reads members by name
 * through a few shared readers. A bad member does not stop the reading: its refusal is stored in
 * the field it belongs to and travels with the request. Code that throws on the way, as for tags
 * and bulk entries, is caught and turned into such a refusal. The v1 and v2 spellings of a member
 * meet here, so that the services see one form.
 */
#include "routes/ses/requests.hpp"

#include <array>
#include <initializer_list>

#include "models/aws/tags.hpp"
#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "routes/ses/operations.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/members.hpp"
#include "services/ses/mime.hpp"

namespace quoravin::routes::ses {

namespace {

using models::json::member_of;
using nlohmann::json;
namespace svc = services::ses;
using svc::bad_request;

// With these rules find still reports a member that is present but null, so a reader for which
// null means none has to test for it. A typed lookup such as text sees a member of another type as
// absent.
constexpr models::aws::json_members::Rules as_given{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

// Makes an absent member and a null one look the same to the caller. The result refers into the
// input or to one static null, so it may be bound to a reference as long as the input lives.
const json& ses_member(const json& input, std::string_view name) {
    static const json null_value;
    const auto* found = members(input).find(name);
    return found == nullptr ? null_value : *found;
}

}  // namespace

// Absent, null, not a text or empty: "<name> must be a nonempty string".
svc::Text text(const json& input, std::string_view name) {
    const auto& value = ses_member(input, name);
    // The type test has to come first, since get_ref throws on a value that is not a string.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return svc::Text::refused(bad_request(std::string(name) + " must be a nonempty string"));
    }
    return value.get<std::string>();
}

// The texts in order; absent or null: none. "Expected a string list", "List members must be
// strings".
svc::Names strings(const json& input, std::string_view name) {
    const auto& value = ses_member(input, name);
    if (value.is_null()) return std::vector<std::string>();
    if (!value.is_array()) return svc::Names::refused(bad_request("Expected a string list"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // One wrong item refuses the whole list: ["a", 3] is an error, not ["a"]. Empty texts and
        // an empty list pass.
        if (!item.is_string())
            return svc::Names::refused(bad_request("List members must be strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The text of the first of `names` that holds a text; none, or an empty first text: "Required
// identity/name is missing".
svc::Text text_any(const json& input, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        const auto& value = ses_member(input, name);
        if (!value.is_string()) continue;
        // An empty text ends the search, while a value of another type is passed over. So an empty
        // "Identity" beside a good "EmailIdentity" is refused, but a numeric "Identity" beside it
        // gives the second.
        if (value.get_ref<const std::string&>().empty()) break;
        return value.get<std::string>();
    }
    return svc::Text::refused(bad_request("Required identity/name is missing"));
}

// A request's tag list as key → value: "Tags must be a list", "At most 50 tags allowed",
// "Key must be a nonempty string", "Tag value must be a string", "Invalid tag".
svc::TagMap valid_tags(const json& tags) {
    using svc::tag_limits;
    if (!tags.is_array()) return svc::TagMap::refused(bad_request("Tags must be a list"));
    try {
        // The length of the list is what counts here, before equal keys merge below, so repeated
        // keys use up the limit too.
        models::aws::tags::check_count(tags.size(), tag_limits,
                                       bad_request("At most 50 tags allowed"));
        std::map<std::string, std::string> out;
        for (const auto& tag : tags) {
            // The refusal of a missing or empty key has to reach the catch below through this
            // dereference; nothing else here tests for it.
            const auto key = *text(tag, "Key");
            const auto& value = ses_member(tag, "Value");
            if (!value.is_string()) throw bad_request("Tag value must be a string");
            const auto& text_value = value.get_ref<const std::string&>();
            models::aws::tags::check(key, text_value, tag_limits, bad_request("Invalid tag"));
            // A repeated key keeps its last value: a=1 followed by a=2 gives a=2.
            out.insert_or_assign(key, text_value);
        }
        return out;
    } catch (const AwsError& error) {
        // The checks above report by throwing; callers expect the refusal as a value that they can
        // store in a request field.
        return svc::TagMap::refused(error);
    }
}

namespace {

// An existing identity: Identity, else EmailIdentity.
svc::Text identity_name(const json& input) {
    return text_any(input, {"Identity", "EmailIdentity"});
}

// The first of `names` that is a JSON boolean; none: "Required boolean is missing".
svc::Flag boolean_any(const json& input, std::initializer_list<std::string_view> names) {
    // Values that are not booleans are passed over, so "DkimEnabled": "true" beside
    // "SigningEnabled": false gives false. The text "true" is not converted here; for form
    // requests, query_input has already done so for the names it knows.
    for (const auto name : names) {
        const auto& value = ses_member(input, name);
        if (value.is_boolean()) return value.get<bool>();
    }
    return svc::Flag::refused(bad_request("Required boolean is missing"));
}

// The member's text when it is one.
std::optional<std::string> text_if(const json& input, std::string_view name) {
    // Unlike text, this refuses nothing: a value of another type reads as absent, and an empty
    // text is returned as it is.
    const auto* found = members(input).find(name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The first present of "PageSize", "MaxItems", "MaxResults" (1 to 1000; 100): "Invalid page
// size", "Page size must be 1 to 1000".
svc::Member<std::size_t> page_size(const json& input) {
    using Size = svc::Member<std::size_t>;
    // The first name that is present decides, even when its value is bad: a null "PageSize" beside
    // "MaxItems": 5 is refused and does not fall through to 5.
    for (const char* name : {"PageSize", "MaxItems", "MaxResults"}) {
        const auto* found = members(input).find(name);
        if (found == nullptr) continue;
        const auto& value = *found;
        // JSON integers may be held as unsigned or as signed, so both are accepted. -1 and 5.0
        // fail as "Invalid page size", while 0 and 1001 get as far as the range check and its own
        // message.
        std::uint64_t size = 0;
        if (value.is_number_unsigned()) {
            size = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            size = static_cast<std::uint64_t>(value.get<std::int64_t>());
        } else {
            return Size::refused(bad_request("Invalid page size"));
        }
        if (size < 1 || size > 1000)
            return Size::refused(bad_request("Page size must be 1 to 1000"));
        return static_cast<std::size_t>(size);
    }
    return std::size_t{100};
}

// A token that is not a text counts as no token. IdentityType is handed on as raw JSON, null when
// absent, without a check here.
svc::Page page(const json& input) {
    return {page_size(input), text_if(input, "NextToken"), ses_member(input, "IdentityType")};
}

// Comparing with true holds for the JSON boolean alone; the text "true" and the number 1 do not
// set the flag.
bool v2_flag(const json& input) {
    const auto* v2 = members(input).find("_V2");
    return v2 != nullptr && *v2 == true;
}

// Identities.

template <class Input>
svc::Request new_identity(const json& input) {
    Input out{{text_any(input, {"EmailIdentity", "EmailAddress", "Domain"})}};
    const auto given = members(input);
    // A null "Tags" is found here and refused as not being a list; an absent one leaves the field
    // as the request type initialises it.
    if (const auto* listed = given.find("Tags")) out.tags = valid_tags(*listed);
    // Just the presence of the member is recorded, so even a null one sets the flag. Its contents
    // are not read.
    out.dkim_signing_attributes = given.find("DkimSigningAttributes") != nullptr;
    out.configuration_set_name = text_if(input, "ConfigurationSetName");
    return out;
}

// When several of these names hold a text, the order in the list decides, with "Identity" first.
template <class Input>
svc::Request named_identity(const json& input) {
    return Input{{text_any(input, {"Identity", "EmailIdentity", "EmailAddress"})}};
}

// IdentityType is read twice: here as a text, empty when it is absent or no text, and inside page
// as raw JSON, where another type is still visible.
template <class Input>
svc::Request identities_page(const json& input) {
    return Input{{text_if(input, "IdentityType").value_or(""), page(input)}};
}

svc::Request get_email_identity(const json& input) {
    return svc::GetEmailIdentity{identity_name(input)};
}

// An absent "Identities" becomes an empty list, not a refusal.
template <class Listing>
svc::Request identity_listing(const json& input) {
    return Listing{strings(input, "Identities")};
}

// Identity attributes and policies.

svc::Request set_identity_dkim_enabled(const json& input) {
    return svc::SetIdentityDkimEnabled{identity_name(input),
                                       boolean_any(input, {"DkimEnabled", "SigningEnabled"})};
}

// The first text of either spelling, as v1 or v2 names it: "Invalid MX failure behavior".
svc::Member<std::string> behavior(const json& input) {
    // Both spellings of a value lead to the v1 one, so "REJECT_MESSAGE" becomes "RejectMessage". A
    // member that is not a text is skipped and can end in the default, but an unknown text, the
    // empty one included, is refused at once without a look at the other spelling.
    for (const char* name : {"BehaviorOnMXFailure", "BehaviorOnMxFailure"}) {
        const auto given = text_if(input, name);
        if (!given) continue;
        if (*given == "UseDefaultValue" || *given == "USE_DEFAULT_VALUE")
            return std::string("UseDefaultValue");
        if (*given == "RejectMessage" || *given == "REJECT_MESSAGE")
            return std::string("RejectMessage");
        return svc::Member<std::string>::refused(bad_request("Invalid MX failure behavior"));
    }
    return std::string("UseDefaultValue");
}

// The domain is optional: when it is absent or not a text, the request carries nothing for it, and
// the rest is still read.
svc::Request set_identity_mail_from_domain(const json& input) {
    return svc::SetIdentityMailFromDomain{identity_name(input), text_if(input, "MailFromDomain"),
                                          behavior(input)};
}

svc::Request set_identity_feedback_forwarding_enabled(const json& input) {
    return svc::SetIdentityFeedbackForwardingEnabled{
        identity_name(input), boolean_any(input, {"ForwardingEnabled", "EmailForwardingEnabled"})};
}

svc::Request set_identity_notification_topic(const json& input) {
    // A missing topic is no refusal here; the field stays empty. A missing notification type is
    // refused.
    return svc::SetIdentityNotificationTopic{identity_name(input), text(input, "NotificationType"),
                                             text_if(input, "SnsTopic")};
}

svc::Request put_identity_policy(const json& input) {
    return svc::PutIdentityPolicy{text(input, "Policy")};
}

template <class Named>
svc::Request on_identity(const json& input) {
    return Named{identity_name(input)};
}

svc::Request delete_identity_policy(const json& input) {
    return svc::DeleteIdentityPolicy{identity_name(input), text(input, "PolicyName")};
}

// Templates.

json part_or_null(const json& value, const char* key) {
    const auto* found = member_of(value, key);
    return found != nullptr ? *found : json(nullptr);
}

// v1's parts under "Template" (or at the top), v2's "TemplateContent" whole.
svc::Request create_template(const json& input) {
    // The name and the content are both read from the same source, so a request with a "Template"
    // wrapper has its outer members ignored.
    const auto* source_member = members(input).find("Template");
    const json& source = source_member != nullptr ? *source_member : input;
    svc::CreateTemplate out{text_any(source, {"TemplateName"})};
    if (const auto* given = members(source).find("TemplateContent")) {
        out.content = *given;
    } else {
        // The v1 parts are renamed to the keys of the v2 content. A source with just
        // "SubjectPart": "s" gives Subject "s" with Text and Html null.
        out.content = json{{"Subject", part_or_null(source, "SubjectPart")},
                           {"Text", part_or_null(source, "TextPart")},
                           {"Html", part_or_null(source, "HtmlPart")}};
    }
    return out;
}

template <class Named>
svc::Request on_template(const json& input) {
    return Named{text(input, "TemplateName")};
}

// For listings whose sole input is the page; a bad page size is carried inside the page as a
// refusal.
template <class Listing>
svc::Request listing(const json& input) {
    return Listing{page(input)};
}

svc::Request test_render_template(const json& input) {
    return svc::TestRenderTemplate{text(input, "TemplateName"), text(input, "TemplateData")};
}

// Configuration sets, event destinations and tags.

svc::Request create_configuration_set(const json& input) {
    const auto given = members(input);
    const auto* wrapper = given.find("ConfigurationSet");
    // The wrapper is the source of the name alone. The options and the tags below are looked up at
    // the top level in either form.
    const auto& source = wrapper != nullptr ? *wrapper : input;
    svc::CreateConfigurationSet out{text_any(source, {"ConfigurationSetName", "Name"})};
    for (const char* option : {"DeliveryOptions", "TrackingOptions", "VdmOptions"}) {
        // An option sets the flag by being present, whatever its value, and the flag stays set
        // once one is found.
        out.unsupported_options = out.unsupported_options || given.find(option) != nullptr;
    }
    const auto* tags = given.find("Tags");
    // A null list counts as no tags here, unlike in new_identity, where it is refused.
    if (tags != nullptr && !tags->is_null()) {
        // The map is built just to have the tags checked. What the request keeps is the list as it
        // was sent, or the refusal.
        const auto checked = valid_tags(*tags);
        out.tags = checked.refusal() != nullptr ? svc::Member<json>::refused(*checked.refusal())
                                                : svc::Member<json>(*tags);
    }
    return out;
}

template <class Named>
svc::Request on_configuration_set(const json& input) {
    return Named{text(input, "ConfigurationSetName")};
}

svc::Request list_configuration_sets(const json& input) {
    return svc::ListConfigurationSets{v2_flag(input), page(input)};
}

// The v1 name "Enabled" is tried before the v2 "SendingEnabled"; the same holds for the account's
// flag further down.
svc::Request update_configuration_set_sending_enabled(const json& input) {
    return svc::UpdateConfigurationSetSendingEnabled{
        text(input, "ConfigurationSetName"), boolean_any(input, {"Enabled", "SendingEnabled"})};
}

svc::Request create_configuration_set_event_destination(const json& input) {
    svc::CreateConfigurationSetEventDestination out{text(input, "ConfigurationSetName")};
    const auto given = members(input);
    const auto* wanted = given.find("EventDestination");
    // Without a destination there is nothing to read the name, topic or event types from, so the
    // request leaves early with those fields as initialised.
    if (wanted == nullptr) {
        out.event_destination =
            svc::Member<json>::refused(bad_request("EventDestination is required"));
        return out;
    }
    const auto& destination = *wanted;
    out.event_destination = destination;
    // The name beside the destination wins over the "Name" inside it. The object test guards the
    // inner lookup, because the destination may be JSON of any type at this point.
    if (auto named = text_if(input, "EventDestinationName")) {
        out.event_destination_name = std::move(*named);
    } else if (auto inner = destination.is_object() ? text_if(destination, "Name") : std::nullopt) {
        out.event_destination_name = std::move(*inner);
    } else {
        out.event_destination_name =
            svc::Text::refused(bad_request("Event destination name required"));
    }
    // publishing finds the topic with the same function, which keeps the topic a caller is decided
    // on equal to the one stored here. Change the lookup there, not at either caller.
    if (const auto* topic = destination_topic(destination)) out.topic = *topic;
    out.matching_event_types = strings(destination, "MatchingEventTypes");
    return out;
}

svc::Request delete_configuration_set_event_destination(const json& input) {
    // The destination's name comes before the set's, the reverse of the order in the create
    // request. Both values have the same type, so the compiler would not notice a swap.
    return svc::DeleteConfigurationSetEventDestination{text(input, "EventDestinationName"),
                                                       text(input, "ConfigurationSetName")};
}

svc::Request tag_resource(const json& input) {
    // An absent list is passed as null, which valid_tags refuses as not being a list; tagging with
    // nothing is therefore an error and not a request without effect.
    const auto* given = members(input).find("Tags");
    return svc::TagResource{text(input, "ResourceArn"),
                            valid_tags(given != nullptr ? *given : json())};
}

// Absent tag keys read as an empty list, in contrast to the absent tags of tag_resource.
svc::Request untag_resource(const json& input) {
    return svc::UntagResource{text(input, "ResourceArn"), strings(input, "TagKeys")};
}

svc::Request list_tags_for_resource(const json& input) {
    return svc::ListTagsForResource{text(input, "ResourceArn")};
}

// Sending.

constexpr std::array<std::string_view, 6> refused_overrides = {
    "SourceArn",
    "FromEmailAddressIdentityArn",
    "ReturnPathArn",
    "FeedbackForwardingEmailAddressIdentityArn",
    "ListManagementOptions",
    "ConfigurationOverrides"};

// The tags of one message: at most 50, each name and value 1 to 256 ASCII letters, digits, "_"
// or "-".
constexpr models::aws::tags::Limits message_tag_limits{.longest_key = 256};

// A name (`longest`: the longest key) or value of a message tag.
bool tag_text(const json& value, std::size_t longest) {
    // The length is in bytes. The character ranges are written out, so the answer does not depend
    // on the locale, and a letter outside ASCII fails because its UTF-8 bytes fall outside them.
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
svc::Member<std::optional<json>> message_tags(const json& request, bool v2) {
    using Tags = svc::Member<std::optional<json>>;
    // "Tags" is looked up when there is no "EmailTags", so the two lists are never merged.
    const json* tags = member_of(request, "EmailTags");
    if (tags == nullptr) tags = member_of(request, "Tags");
    if (tags == nullptr || tags->is_null()) return std::optional<json>();
    // The error code depends on the interface, which is why bad_request is not used here and the
    // caller has to know v2 first.
    const auto refuse = [v2](std::string message) {
        return Tags::refused(AwsError(v2 ? "BadRequestException" : "InvalidParameterValue",
                                      std::move(message), 400));
    };
    if (!tags->is_array()) return refuse("Message tags must be a list");
    if (tags->size() > message_tag_limits.most_tags)
        return refuse("Too many message tags: at most 50 are allowed");
    for (const auto& tag : *tags) {
        const auto* name = member_of(tag, "Name");
        const auto* value = member_of(tag, "Value");
        if (name == nullptr || !tag_text(*name, message_tag_limits.longest_key)) {
            return refuse(
                "Invalid tag name: 1 to 256 ASCII letters, digits, '_' and '-' are allowed");
        }
        if (value == nullptr || !tag_text(*value, message_tag_limits.longest_value)) {
            return refuse(
                "Invalid tag value: 1 to 256 ASCII letters, digits, '_' and '-' are allowed");
        }
    }
    // The list is kept as it was sent, with its order and any repeated names.
    return std::optional<json>(*tags);
}

// The raw message of the request, when it has one: "RawMessage", else "Content"."Raw".
svc::Member<std::optional<std::string>> raw_content(const json& request) {
    using Raw = svc::Member<std::optional<std::string>>;
    // There are three outcomes: no raw message at all, a refusal, or the decoded bytes. Once a raw
    // member is found, its "Data" must be a nonempty base64 text; a raw message without data is an
    // error and not the same as none.
    const json* raw = member_of(request, "RawMessage");
    if (raw == nullptr) {
        if (const auto* content = member_of(request, "Content")) raw = member_of(*content, "Raw");
    }
    if (raw == nullptr) return std::optional<std::string>();
    const auto data = text(*raw, "Data");
    // The refusal is passed on before the text is read below, so the caller gets the message about
    // "Data" itself.
    if (const auto* refused = data.refusal()) return Raw::refused(*refused);
    auto bytes = models::base64::decode(*data);
    if (!bytes) return Raw::refused(bad_request("Raw MIME must be base64 encoded"));
    return std::optional<std::string>(std::move(*bytes));
}

svc::Names destination_list(const json& request, std::string_view name) {
    const auto* destination = member_of(request, "Destination");
    // A destination that is not an object reads as having no addresses. Inside an object the list
    // is checked: "ToAddresses": "a" is refused as not being a string list.
    if (destination == nullptr || !destination->is_object()) return std::vector<std::string>();
    return strings(*destination, name);
}

// The template a send names: "Template" (a name, or an object), else "Content"."Template".
std::optional<svc::TemplateSource> template_source(const json& request) {
    const json* given = member_of(request, "Template");
    // A text "Template" is taken at once. An object there gives way to the template inside
    // "Content" when both are present, and is used when there is no such inner one.
    if (given == nullptr || !given->is_string()) {
        const auto* content = member_of(request, "Content");
        const json* inner = content != nullptr ? member_of(*content, "Template") : nullptr;
        if (inner != nullptr)
            given = inner;
        else if (given == nullptr)
            return std::nullopt;
    }
    svc::TemplateSource out;
    // Data at the top of the request wins over data inside the template object. A template given
    // as a plain name has no other place for its data.
    if (const auto* top = models::json::text_member(request, "TemplateData")) {
        out.data = *top;
    } else if (given->is_object()) {
        if (const auto* inner = models::json::text_member(*given, "TemplateData"))
            out.data = *inner;
    }
    // The pointer refers into the request; the name is copied into the result below.
    const std::string* name = given->is_string()
                                  ? &given->get_ref<const std::string&>()
                                  : models::json::text_member(*given, "TemplateName");
    if (name != nullptr) {
        out.name = *name;
    } else if (const auto* inline_template = member_of(*given, "TemplateContent")) {
        // Inline content is taken just when the template has no name, so a request with both is
        // sent by name.
        out.content = *inline_template;
    }
    return out;
}

std::optional<json> simple_content(const json& request) {
    // "Message" wins over the "Simple" part of "Content". Either is copied whole and not checked
    // here.
    if (const auto* simple = member_of(request, "Message")) return *simple;
    const auto* outer = member_of(request, "Content");
    if (outer != nullptr && member_of(*outer, "Simple") != nullptr)
        return *member_of(*outer, "Simple");
    return std::nullopt;
}

std::optional<std::string> text_member(const json& request, std::string_view name) {
    const auto* found = models::json::text_member(request, name);
    return found != nullptr ? std::optional<std::string>(*found) : std::nullopt;
}

// Reads one message, both for a single send and for each entry of a bulk send after bulk_entries
// has rewritten the request. Members that are refused stay in their own fields, so all the others
// are still read.
svc::SendEmail send_input(const json& request) {
    svc::SendEmail out;
    const auto* v2 = member_of(request, "_V2");
    // This must be set before the tags are read, since message_tags picks its error code by it.
    out.v2 = v2 != nullptr && v2->is_boolean() && v2->get<bool>();
    out.overrides = std::any_of(refused_overrides.begin(), refused_overrides.end(),
                                [&](auto name) { return member_of(request, name) != nullptr; });
    out.tags = message_tags(request, out.v2);
    out.raw = raw_content(request);
    out.source = text_member(request, "Source");
    out.from_email_address = text_member(request, "FromEmailAddress");
    out.to_addresses = destination_list(request, "ToAddresses");
    out.cc_addresses = destination_list(request, "CcAddresses");
    out.bcc_addresses = destination_list(request, "BccAddresses");
    // This is a flat list of address texts, not the list of objects that a bulk request has under
    // the same name.
    out.destinations = strings(request, "Destinations");
    out.configuration_set_name = text_member(request, "ConfigurationSetName");
    out.template_source = template_source(request);
    out.simple = simple_content(request);
    out.reply_to_addresses = strings(request, "ReplyToAddresses");
    return out;
}

svc::Request send_email(const json& input) { return send_input(input); }

// Throws on bad data instead of returning a refusal, so it must run under the catch in
// send_bulk_email. The caller's message is used for text that does not parse; valid JSON such as
// [1] gets the message about objects.
json parse_data(const std::string& text, const char* invalid) {
    svc::mime::validate_template_data(text);
    auto value = models::json::parse_if(text);
    if (!value) throw bad_request(invalid);
    if (!value->is_object()) throw bad_request("Template data must be an object");
    return std::move(*value);
}

std::string entry_text(const json& value, std::string_view name, std::string_view outer,
                       std::string_view middle, std::string_view inner) {
    // The flat member wins over the nested path. With neither, the text "{}" parses to an empty
    // object, which adds nothing when merged.
    if (const auto* top = models::json::text_member(value, name)) return *top;
    const auto* first = member_of(value, outer);
    const auto* second = first != nullptr ? member_of(*first, middle) : nullptr;
    const auto* third = second != nullptr ? models::json::text_member(*second, inner) : nullptr;
    return third != nullptr ? *third : "{}";
}

// Each entry's send: the request with the entry's Destination (its Destinations and entries
// left out) and the default template data merged with the entry's replacement, placed into the
// DefaultContent's template when there is one, else as the request's TemplateData.
std::vector<svc::SendEmail> bulk_entries(const json& request) {
    const json* entries = member_of(request, "BulkEmailEntries");
    if (entries == nullptr) entries = member_of(request, "Destinations");
    if (entries == nullptr || !entries->is_array())
        throw bad_request("Bulk destinations are required");
    // The size is checked before the loop, because the loop copies the whole request once for each
    // entry.
    if (entries->empty() || entries->size() > svc::max_bulk_entries)
        throw bad_request("Bulk request must contain 1 to 50 entries");
    const auto defaults =
        entry_text(request, "DefaultTemplateData", "DefaultContent", "Template", "TemplateData");
    const auto* default_content = member_of(request, "DefaultContent");
    std::vector<svc::SendEmail> out;
    out.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto copy = request;
        const auto* destination = member_of(entry, "Destination");
        // This replaces any destination of the request itself. An entry without one gets null,
        // which destination_list reads as no addresses.
        copy["Destination"] = destination != nullptr ? *destination : json(nullptr);
        // Left in place, this list of objects would be refused by send_input, which reads
        // "Destinations" as a list of texts.
        copy.erase("Destinations");
        copy.erase("BulkEmailEntries");
        // The defaults are parsed anew for each entry because the merge changes them; a shared
        // object would carry one entry's values into the next.
        auto merged = parse_data(defaults, "Invalid default template data");
        const auto replacement =
            parse_data(entry_text(entry, "ReplacementTemplateData", "ReplacementEmailContent",
                                  "ReplacementTemplate", "ReplacementTemplateData"),
                       "Invalid replacement template data");
        // The merge replaces whole top-level values. Defaults {"a":1,"b":{"x":1}} with the
        // replacement {"b":{"y":2}} give {"a":1,"b":{"y":2}}, without "x".
        for (const auto& [key, value] : replacement.items()) merged[key] = value;
        if (default_content != nullptr) {
            // default_content points into the request and not into the copy, so changing the copy
            // leaves it intact for the next entry.
            copy["Content"] = *default_content;
            auto& content = copy["Content"];
            // Data can only be placed into an object; other shapes are left for send to refuse.
            if (content.is_object()) {
                // Indexing creates a missing template as null, and the next step makes it an
                // object that can hold the data.
                auto& template_member = content["Template"];
                if (template_member.is_null()) template_member = json::object();
                // The data goes back in as JSON text, since template_source accepts "TemplateData"
                // as a text and would pass over an object.
                if (template_member.is_object()) template_member["TemplateData"] = merged.dump();
            }
        } else {
            copy["TemplateData"] = merged.dump();
        }
        // A refusal in one of this entry's fields stays with the entry. What is thrown above, such
        // as bad template data, refuses the whole batch.
        out.push_back(send_input(copy));
    }
    return out;
}

svc::Request send_bulk_email(const json& input) {
    using Entries = svc::Member<std::vector<svc::SendEmail>>;
    try {
        // The request is returned in both cases, with the entries or with the refusal in their
        // place, so a bad batch reaches the service like any other bad member.
        return svc::SendBulkEmail{bulk_entries(input)};
    } catch (const AwsError& error) {
        return svc::SendBulkEmail{Entries::refused(error)};
    }
}

// Suppression and the account.

svc::Request put_suppressed_destination(const json& input) {
    return svc::PutSuppressedDestination{text(input, "EmailAddress"), text(input, "Reason")};
}

template <class Named>
svc::Request on_address(const json& input) {
    return Named{text(input, "EmailAddress")};
}

svc::Request put_account_sending_attributes(const json& input) {
    return svc::PutAccountSendingAttributes{boolean_any(input, {"Enabled", "SendingEnabled"})};
}

// For operations that take no input; members sent anyway are ignored and not refused.
template <class Input>
svc::Request bare(const json&) {
    return Input{};
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"VerifyEmailIdentity", false, new_identity<svc::VerifyEmailIdentity>},
    {"VerifyEmailAddress", false, new_identity<svc::VerifyEmailAddress>},
    {"VerifyDomainIdentity", false, new_identity<svc::VerifyDomainIdentity>},
    {"VerifyDomainDkim", false, new_identity<svc::VerifyDomainDkim>},
    {"CreateEmailIdentity", false, new_identity<svc::CreateEmailIdentity>},
    {"DeleteIdentity", false, named_identity<svc::DeleteIdentity>},
    {"DeleteVerifiedEmailAddress", false, named_identity<svc::DeleteVerifiedEmailAddress>},
    {"DeleteEmailIdentity", false, named_identity<svc::DeleteEmailIdentity>},
    {"ListIdentities", true, identities_page<svc::ListIdentities>},
    {"ListVerifiedEmailAddresses", true, identities_page<svc::ListVerifiedEmailAddresses>},
    {"ListEmailIdentities", true, identities_page<svc::ListEmailIdentities>},
    {"GetEmailIdentity", true, get_email_identity},
    {"GetIdentityVerificationAttributes", true, identity_listing<svc::GetIdentityVerificationAttributes>},
    {"SetIdentityDkimEnabled", false, set_identity_dkim_enabled},
    {"PutEmailIdentityDkimAttributes", false, set_identity_dkim_enabled},
    {"SetIdentityMailFromDomain", false, set_identity_mail_from_domain},
    {"PutEmailIdentityMailFromAttributes", false, set_identity_mail_from_domain},
    {"SetIdentityFeedbackForwardingEnabled", false, set_identity_feedback_forwarding_enabled},
    {"PutEmailIdentityFeedbackAttributes", false, set_identity_feedback_forwarding_enabled},
    {"SetIdentityNotificationTopic", false, set_identity_notification_topic},
    {"GetIdentityDkimAttributes", true, identity_listing<svc::GetIdentityDkimAttributes>},
    {"GetIdentityMailFromDomainAttributes", true, identity_listing<svc::GetIdentityMailFromDomainAttributes>},
    {"GetIdentityNotificationAttributes", true, identity_listing<svc::GetIdentityNotificationAttributes>},
    {"PutIdentityPolicy", false, put_identity_policy},
    {"CreateEmailIdentityPolicy", false, put_identity_policy},
    {"UpdateEmailIdentityPolicy", false, put_identity_policy},
    {"GetIdentityPolicies", true, on_identity<svc::GetIdentityPolicies>},
    {"ListIdentityPolicies", true, on_identity<svc::ListIdentityPolicies>},
    {"DeleteIdentityPolicy", false, delete_identity_policy},
    {"DeleteEmailIdentityPolicy", false, delete_identity_policy},
    {"CreateTemplate", false, create_template},
    {"CreateEmailTemplate", false, create_template},
    {"UpdateTemplate", false, create_template},
    {"UpdateEmailTemplate", false, create_template},
    {"GetTemplate", true, on_template<svc::GetTemplate>},
    {"GetEmailTemplate", true, on_template<svc::GetTemplate>},
    {"ListTemplates", true, listing<svc::ListTemplates>},
    {"ListEmailTemplates", true, listing<svc::ListTemplates>},
    {"DeleteTemplate", false, on_template<svc::DeleteTemplate>},
    {"DeleteEmailTemplate", false, on_template<svc::DeleteTemplate>},
    {"TestRenderTemplate", true, test_render_template},
    {"TestRenderEmailTemplate", true, test_render_template},
    {"CreateConfigurationSet", false, create_configuration_set},
    {"DeleteConfigurationSet", false, on_configuration_set<svc::DeleteConfigurationSet>},
    {"DescribeConfigurationSet", true, on_configuration_set<svc::DescribeConfigurationSet>},
    {"GetConfigurationSet", true, on_configuration_set<svc::GetConfigurationSet>},
    {"ListConfigurationSets", true, list_configuration_sets},
    {"UpdateConfigurationSetSendingEnabled", false, update_configuration_set_sending_enabled},
    {"PutConfigurationSetSendingOptions", false, update_configuration_set_sending_enabled},
    {"CreateConfigurationSetEventDestination", false, create_configuration_set_event_destination},
    {"UpdateConfigurationSetEventDestination", false, create_configuration_set_event_destination},
    {"DeleteConfigurationSetEventDestination", false, delete_configuration_set_event_destination},
    {"GetConfigurationSetEventDestinations", true, on_configuration_set<svc::GetConfigurationSetEventDestinations>},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags_for_resource},
    {"SendEmail", false, send_email},
    {"SendRawEmail", false, send_email},
    {"SendTemplatedEmail", false, send_email},
    {"SendBulkTemplatedEmail", false, send_bulk_email},
    {"SendBulkEmail", false, send_bulk_email},
    {"PutSuppressedDestination", false, put_suppressed_destination},
    {"GetSuppressedDestination", true, on_address<svc::GetSuppressedDestination>},
    {"DeleteSuppressedDestination", false, on_address<svc::DeleteSuppressedDestination>},
    {"ListSuppressedDestinations", true, listing<svc::ListSuppressedDestinations>},
    {"PutAccountSendingAttributes", false, put_account_sending_attributes},
    {"UpdateAccountSendingEnabled", false, put_account_sending_attributes},
    {"GetAccount", true, bare<svc::GetAccount>},
    {"GetSendQuota", true, bare<svc::GetSendQuota>},
    {"GetSendStatistics", true, bare<svc::GetSendStatistics>},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

// Returns a pointer into the value, valid as long as the value lives, or null when either step is
// missing or the inner member is not a text. An empty text is still returned.
const std::string* text_at(const json& value, const char* outer, const char* inner) {
    const auto* found = members(value).structure(outer);
    if (found == nullptr) return nullptr;
    const auto* text = members(*found).find(inner);
    return text != nullptr && text->is_string() ? &text->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// The readers here and publishing look members up through the same rules, so both agree on what
// counts as present.
models::aws::json_members::Members members(const json& input) { return {input, as_given}; }

// The two spellings are tried as whole pairs and do not mix: "SnsDestination" with "TopicARN"
// inside gives no topic. When both pairs are complete, the first one wins.
const std::string* destination_topic(const json& destination) {
    const auto* topic = text_at(destination, "SnsDestination", "TopicArn");
    return topic != nullptr ? topic : text_at(destination, "SNSDestination", "TopicARN");
}

// Gives null for an unknown name. The table is compared with operations::names at compile time, so
// a new operation needs its entry in both places or the build stops.
const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

std::span<const Operation> operation_rows() { return operations_table.rows(); }

// The refusal made here is for an unknown operation alone. Refused members sit in the fields of a
// request that is itself returned as present, so a caller cannot take a request from here as proof
// of valid input.
svc::Member<svc::Request> request_of(std::string_view operation, const json& input) {
    const auto* row = operation_named(operation);
    if (row == nullptr) {
        return svc::Member<svc::Request>::refused(AwsError(
            "UnsupportedOperation", "SES " + std::string(operation) + " is not implemented", 400));
    }
    return row->handler(input);
}

}  // namespace quoravin::routes::ses
