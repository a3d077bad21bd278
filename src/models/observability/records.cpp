/*
 * Turns audit events into JSON in two ways: to_json_value builds an nlohmann::json object, and
 * stored_text writes compact text into one string without building the whole object. Both give the
 * same members, so a member added, renamed or made conditional in one has to change in the other,
 * and in stored_text it must stand at its place in byte order. The text path nests MemberWriter
 * objects over a single output string and falls back to the library for free-form values and
 * ill-formed UTF-8. Resource events have only the object form here.
 */
#include "models/observability/records.hpp"

#include "models/json/writer.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::observability {

// The library finds this function by argument-dependent lookup, which is what lets `resources` be
// put into a JSON object as a whole list.
void to_json(nlohmann::json& j, const ResourceReference& reference) {
    j = nlohmann::json{{"ResourceName", reference.resource_name},
                       {"ResourceType", reference.resource_type}};
}

// at() throws for a missing member and get() for a non-string. The name is assigned first, so
// after a failure on the type `reference` already holds the new name.
void from_json(const nlohmann::json& j, ResourceReference& reference) {
    reference.resource_name = j.at("ResourceName").get<std::string>();
    reference.resource_type = j.at("ResourceType").get<std::string>();
}

// Copies the event, then hands the temporary to the overload below, which is free to empty it; the
// caller's event stays as it was.
nlohmann::json to_json_value(const AuditEvent& event) { return to_json_value(AuditEvent(event)); }

// Moves strings and the request parameters out of `event`, so the caller must not rely on them
// afterwards. Identity, resources and extension are copied.
nlohmann::json to_json_value(AuditEvent&& event) {
    nlohmann::json j = {
        {"eventVersion", std::move(event.event_version)},
        {"eventID", std::move(event.event_id)},
        {"eventTime", std::move(event.event_time)},
        {"eventSource", std::move(event.event_source)},
        {"awsRegion", std::move(event.aws_region)},
        {"recipientAccountId", std::move(event.recipient_account_id)},
        {"requestID", std::move(event.request_id)},
        {"userIdentity", to_json_value(event.user_identity)},
        {"readOnly", event.read_only},
        {"managementEvent", event.management_event},
        {"eventCategory", std::move(event.event_category)},
        {"eventType", std::move(event.event_type)},
        {"requestParameters", std::move(event.request_parameters)},
        {"resources", event.resources},
        {"quoravin", to_json_value(event.extension)},
    };
    // Unset optionals leave no member at all, unlike signingRegion in the extension, which is
    // written as null.
    if (event.event_name) j["eventName"] = std::move(*event.event_name);
    if (event.error_code) j["errorCode"] = std::move(*event.error_code);
    if (event.source_ip_address) j["sourceIPAddress"] = std::move(*event.source_ip_address);
    return j;
}

namespace {

// The library's default handler throws on ill-formed UTF-8; this one puts U+FFFD in its place, so
// a bad byte in a request does not make the write throw.
constexpr auto replace_invalid = nlohmann::json::error_handler_t::replace;

// What an event never carries, named in every event.
const nlohmann::json omitted_members = {"rawRequest", "rawResponse", "credentials", "tags"};

// Appends `value` as the compact dump writes it, with no intermediate string.
void append_value(std::string& out, const nlohmann::json& value) {
    // The serializer is in the library's internal `detail` namespace, not its public interface, so
    // a library upgrade may need a change here. The public dump() would return a separate string
    // to be copied.
    nlohmann::detail::serializer<nlohmann::json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ', replace_invalid);
    writer.dump(value, false, false, 0);
}

// Appends `text` as a JSON string the way the compact dump escapes it: the two-character forms
// for quote, backslash and \b \f \n \r \t, \u00xx for other control characters, every other
// character as it is. Ill-formed UTF-8 goes through the dump itself, which replaces it.
void append_string(std::string& out, std::string_view text) {
    if (!utf8::valid(text)) {
        append_value(out, nlohmann::json(std::string(text)));
        return;
    }
    json::append_string(out, text);
}

// Writes one object member; `first` tells whether a comma goes before it.
class MemberWriter {
public:
    explicit MemberWriter(std::string& out) : out_(out) {}
    // Leaves the text right after the colon, so the caller must append exactly one value to `out`
    // before the next name; this is how nested objects and arrays go in. The name is not escaped.
    void name(std::string_view name) {
        out_ += first_ ? '{' : ',';
        first_ = false;
        out_ += '"';
        out_ += name;  // member names here are plain ASCII
        out_ += "\":";
    }
    void text(std::string_view name, std::string_view value) {
        this->name(name);
        append_string(out_, value);
    }
    void number(std::string_view name, std::int64_t value) {
        this->name(name);
        out_ += std::to_string(value);
    }
    void flag(std::string_view name, bool value) {
        this->name(name);
        out_ += value ? "true" : "false";
    }
    void value(std::string_view name, const nlohmann::json& value) {
        this->name(name);
        append_value(out_, value);
    }
    // Must be called once by hand, as no destructor does it. Without members no opening brace has
    // been written yet, so both go out here: no calls give {}, one text("a", "b") gives {"a":"b"}.
    void close() { out_ += first_ ? "{}" : "}"; }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

nlohmann::json to_json_value(const UserIdentity& identity) {
    nlohmann::json j = {{"type", identity.type}};
    if (identity.access_key_id) j["accessKeyId"] = *identity.access_key_id;
    if (identity.account_id) j["accountId"] = *identity.account_id;
    if (identity.arn) j["arn"] = *identity.arn;
    if (identity.user_name) j["userName"] = *identity.user_name;
    if (identity.session.is_object()) {
        // Session members are merged beside the fixed ones, and since this comes last, one of the
        // same name wins: a session with "arn" replaces the identity's arn.
        for (const auto& [name, value] : identity.session.items()) j[name] = value;
    }
    return j;
}

nlohmann::json to_json_value(const EventExtension& extension) {
    nlohmann::json j = {
        {"schemaVersion", 1},
        {"httpStatus", extension.http_status},
        {"durationMs", extension.duration_ms},
        {"outcome", extension.outcome},
        {"omitted", omitted_members},
        {"signingRegion", extension.signing_region ? nlohmann::json(*extension.signing_region)
                                                   : nlohmann::json(nullptr)},
        {"lineage", extension.lineage},
    };
    if (extension.user_agent) j["userAgent"] = *extension.user_agent;
    if (extension.authorization) j["authorization"] = *extension.authorization;
    if (extension.batch_outcomes) j["batchOutcomes"] = *extension.batch_outcomes;
    if (extension.workload) j["workload"] = *extension.workload;
    return j;
}

namespace {

void write_identity(std::string& out, const UserIdentity& identity) {
    // Session members could fall anywhere in the byte order or replace a fixed member, so the
    // object form does the merging and sorting. An empty or non-object session adds nothing there,
    // and the direct writing below gives the same result.
    if (identity.session.is_object() && !identity.session.empty()) {
        append_value(out, to_json_value(identity));  // attributes merged: rare, by the document
        return;
    }
    MemberWriter members(out);
    if (identity.access_key_id) members.text("accessKeyId", *identity.access_key_id);
    if (identity.account_id) members.text("accountId", *identity.account_id);
    if (identity.arn) members.text("arn", *identity.arn);
    members.text("type", identity.type);
    if (identity.user_name) members.text("userName", *identity.user_name);
    members.close();
}

void write_extension(std::string& out, const EventExtension& extension) {
    MemberWriter members(out);
    if (extension.authorization) members.value("authorization", *extension.authorization);
    if (extension.batch_outcomes) members.value("batchOutcomes", *extension.batch_outcomes);
    members.number("durationMs", extension.duration_ms);
    members.number("httpStatus", extension.http_status);
    members.name("lineage");
    out += '[';
    for (std::size_t i = 0; i < extension.lineage.size(); ++i) {
        if (i) out += ',';
        append_string(out, extension.lineage[i]);
    }
    out += ']';
    members.name("omitted");
    // Must list the same names in the same order as omitted_members, which the object form uses.
    out += R"(["rawRequest","rawResponse","credentials","tags"])";
    members.text("outcome", extension.outcome);
    members.number("schemaVersion", 1);
    if (extension.signing_region) {
        members.text("signingRegion", *extension.signing_region);
    } else {
        members.name("signingRegion");
        out += "null";
    }
    if (extension.user_agent) members.text("userAgent", *extension.user_agent);
    if (extension.workload) members.value("workload", *extension.workload);
    members.close();
}

}  // namespace

std::string stored_text(const AuditEvent& event) {
    std::string out;
    out.reserve(1024);
    // Stays open across the nested writers below, which append to the same string and each keep
    // their own first-member flag.
    MemberWriter members(out);
    // Names in byte order, as the in-memory object orders them.
    members.text("awsRegion", event.aws_region);
    if (event.error_code) members.text("errorCode", *event.error_code);
    members.text("eventCategory", event.event_category);
    members.text("eventID", event.event_id);
    if (event.event_name) members.text("eventName", *event.event_name);
    members.text("eventSource", event.event_source);
    members.text("eventTime", event.event_time);
    members.text("eventType", event.event_type);
    members.text("eventVersion", event.event_version);
    members.flag("managementEvent", event.management_event);
    members.name("quoravin");
    write_extension(out, event.extension);
    members.flag("readOnly", event.read_only);
    members.text("recipientAccountId", event.recipient_account_id);
    members.text("requestID", event.request_id);
    members.value("requestParameters", event.request_parameters);
    members.name("resources");
    out += '[';
    for (std::size_t i = 0; i < event.resources.size(); ++i) {
        if (i) out += ',';
        MemberWriter resource(out);
        resource.text("ResourceName", event.resources[i].resource_name);
        resource.text("ResourceType", event.resources[i].resource_type);
        resource.close();
    }
    out += ']';
    if (event.source_ip_address) members.text("sourceIPAddress", *event.source_ip_address);
    members.name("userIdentity");
    write_identity(out, event.user_identity);
    members.close();
    return out;
}

nlohmann::json to_json_value(const ResourceEvent& event) {
    nlohmann::json j = {
        {"version", event.version},   {"id", event.id},         {"detail-type", event.detail_type},
        {"source", event.source},     {"account", event.account}, {"time", event.time},
        {"region", event.region},     {"resources", event.resources}, {"detail", event.detail},
    };
    // A null extension leaves the member out instead of writing null.
    if (!event.extension.is_null()) j["quoravin"] = event.extension;
    return j;
}

}  // namespace quoravin::models::observability
