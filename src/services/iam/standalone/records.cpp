#include "services/iam/standalone/records.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "models/iam/record_json.hpp"
#include "models/url/url.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::standalone {

namespace {

using models::iam::UnreadableRecord;
using nlohmann::json;

AwsError invalid_input(std::string message) {
    return AwsError("InvalidInput", std::move(message), 400);
}

// Reads a stored record with `read`; any failure becomes the one catalog-record error.
template <class Read>
auto read_record(Read read) {
    try {
        return read();
    } catch (const UnreadableRecord&) {
    } catch (const json::exception&) {
    }
    throw AwsError("ServiceFailure", "Invalid standalone catalog record", 500);
}

DelegationParameter read_parameter(const json& in) {
    using namespace models::iam::record_json;
    require_object(in);
    return {text(in, "name"), text(in, "kind"), texts(member(in, "values"), "values")};
}

NewDelegation read_input(const json& in) {
    using namespace models::iam::record_json;
    require_object(in);
    NewDelegation out;
    out.description = text(in, "description");
    out.notification = text(in, "notification");
    out.workflow = text(in, "workflow");
    const auto& duration = member(in, "duration");
    if (!duration.is_number_integer()) throw UnreadableRecord("duration is not an integer");
    out.duration = duration.get<std::int64_t>();
    const auto& permissions = member(in, "permissions");
    require_object(permissions);
    out.permissions.template_arn = text(permissions, "template");
    const auto& parameters = member(permissions, "parameters");
    if (!parameters.is_array()) throw UnreadableRecord("parameters are not a list");
    for (const auto& parameter : parameters) {
        out.permissions.parameters.push_back(read_parameter(parameter));
    }
    const auto& only_owner = member(in, "only_owner");
    if (!only_owner.is_boolean()) throw UnreadableRecord("only_owner is not a boolean");
    out.only_owner = only_owner.get<bool>();
    out.owner_account = optional_text(in, "owner_account");
    out.redirect = optional_text(in, "redirect");
    out.message = optional_text(in, "message");
    return out;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool topic_of_account(std::string_view topic, std::string_view account) {
    const auto arn = models::aws::Arn::parse(topic);
    if (!arn || arn->service != "sns" || arn->resource.find(':') != std::string_view::npos) {
        return false;
    }
    if (arn->region.empty() || arn->account != account || topic.size() > 400 ||
        arn->resource.empty()) {
        return false;
    }
    for (const char c : topic) {
        if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.' && c != ':' && c != '_') {
            return false;
        }
    }
    return true;
}

bool xml_text(std::string_view text) {
    if (!models::utf8::valid(text)) return false;
    for (const char32_t c : models::utf8::decode_lossy(text)) {
        const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!allowed) return false;
    }
    return true;
}

bool redirect_url(std::string_view text) {
    if (text.size() > 255) return false;
    const auto parsed = models::url::parse(text);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host;
}

}  // namespace

json to_json(const DelegationParameter& parameter) {
    return {{"kind", parameter.kind}, {"name", parameter.name}, {"values", parameter.values}};
}

json to_json(const DelegationPermission& permission) {
    json parameters = json::array();
    for (const auto& parameter : permission.parameters) parameters.push_back(to_json(parameter));
    return {{"parameters", std::move(parameters)}, {"template", permission.template_arn}};
}

json to_json(const NewDelegation& delegation) {
    using models::iam::record_json::optional_json;
    return {{"description", delegation.description},
            {"duration", delegation.duration},
            {"message", optional_json(delegation.message)},
            {"notification", delegation.notification},
            {"only_owner", delegation.only_owner},
            {"owner_account", optional_json(delegation.owner_account)},
            {"permissions", to_json(delegation.permissions)},
            {"redirect", optional_json(delegation.redirect)},
            {"workflow", delegation.workflow}};
}

json to_json(const DelegationRequest& request) {
    using models::date_time::rfc3339;
    using models::iam::record_json::optional_json;
    return {{"approver", optional_json(request.approver)},
            {"created", rfc3339(request.created)},
            {"expires", rfc3339(request.expires)},
            {"id", request.id},
            {"input", to_json(request.input)},
            {"notes", optional_json(request.notes)},
            {"owner", optional_json(request.owner)},
            {"policy", request.policy},
            {"rejection", optional_json(request.rejection)},
            {"requestor", request.requestor},
            {"state", request.state},
            {"updated", rfc3339(request.updated)}};
}

template <>
DelegationRequest decode<DelegationRequest>(const json& in) {
    using namespace models::iam::record_json;
    return read_record([&] {
        require_object(in);
        DelegationRequest out;
        out.id = text(in, "id");
        out.input = read_input(member(in, "input"));
        out.state = text(in, "state");
        out.requestor = text(in, "requestor");
        out.owner = optional_text(in, "owner");
        out.approver = optional_text(in, "approver");
        out.notes = optional_text(in, "notes");
        out.rejection = optional_text(in, "rejection");
        out.policy = text(in, "policy");
        out.created = instant(in, "created");
        out.updated = instant(in, "updated");
        out.expires = instant(in, "expires");
        return out;
    });
}

template <>
Properties decode<Properties>(const json& stored) {
    return read_record([&] { return models::iam::record_json::text_map(stored, "properties"); });
}

void validate_text(std::string_view text, std::size_t minimum, std::size_t maximum) {
    const auto fail = [] {
        return invalid_input("Text is outside the supported character or length constraints");
    };
    if (!models::utf8::valid(text)) throw fail();
    const auto code_points = models::utf8::decode_lossy(text);
    if (code_points.size() < minimum || code_points.size() > maximum) throw fail();
    for (const char32_t c : code_points) {
        const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) ||
                             (c >= 0xA1 && c <= 0xFF);
        if (!allowed) throw fail();
    }
}

void validate_arn(std::string_view arn, std::string_view prefix) {
    const auto fail = [] { return invalid_input("Invalid IAM entity ARN"); };
    if (arn.size() < 20 || arn.size() > 2048) throw fail();
    const auto parsed = models::aws::Arn::parse(arn);
    if (!parsed || parsed->service != "iam" || !parsed->region.empty()) throw fail();
    const auto resource = parsed->resource;
    if (!resource.starts_with(prefix) || resource.size() <= prefix.size()) throw fail();
}

void validate_delegation(const NewDelegation& delegation, std::string_view account) {
    validate_text(delegation.description, 0, 1000);
    validate_text(delegation.workflow, 5, 400);
    if (delegation.message) validate_text(*delegation.message, 0, 200);
    if (delegation.duration < 300 || delegation.duration > 43200) {
        throw invalid_input("SessionDuration must be 300..43200");
    }
    if (!topic_of_account(delegation.notification, account)) {
        throw invalid_input("NotificationChannel must be an SNS topic in this account");
    }
    if (const auto& owner = delegation.owner_account) {
        if (owner->size() != 12 ||
            !std::all_of(owner->begin(), owner->end(), [](char c) { return ascii_digit(c); })) {
            throw invalid_input("Invalid OwnerAccountId");
        }
    }
    if (delegation.redirect && !redirect_url(*delegation.redirect)) {
        throw invalid_input("Invalid RedirectUrl");
    }
    validate_arn(delegation.permissions.template_arn, "delegation-template/");
    if (delegation.permissions.parameters.size() > 50) {
        throw invalid_input("At most 50 permission parameters");
    }
    for (const auto& parameter : delegation.permissions.parameters) {
        validate_text(parameter.name, 5, 256);
        if (parameter.kind != "stringList" && parameter.kind != "string") {
            throw invalid_input("Invalid policy parameter Type");
        }
        for (const auto& value : parameter.values) {
            const bool printable =
                !value.empty() && std::all_of(value.begin(), value.end(),
                                              [](char c) { return c >= 0x20 && c <= 0x7E; });
            if (!printable) throw invalid_input("Invalid policy parameter Values");
        }
    }
}

void validate_properties(const Properties& properties) {
    if (properties.empty()) throw invalid_input("Properties must contain at least one entry");
    std::optional<std::string_view> namespace_seen;
    for (const auto& [key, value] : properties) {
        const auto slash = key.find('/');
        if (slash == std::string::npos) throw invalid_input("Property keys must be Namespace/Name");
        const std::string_view whole = key;
        const auto name_space = whole.substr(0, slash);
        const auto name = whole.substr(slash + 1);
        const bool shaped =
            !name_space.empty() && !name.empty() && name.find('/') == std::string_view::npos &&
            key.size() <= 50 && ascii_letter(key.front()) &&
            std::all_of(key.begin(), key.end(), [](char c) {
                return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_' || c == '/';
            });
        if (!shaped) throw invalid_input("Invalid property key");
        if (namespace_seen && *namespace_seen != name_space) {
            throw invalid_input("Properties must use one namespace");
        }
        namespace_seen = name_space;
        if (value.empty() || value.size() > 1024)
            throw invalid_input("Invalid property value length");
        // Values are echoed in XML replies: a code point XML 1.0 cannot carry would make every
        // later GetAccountProperties unreadable.
        if (!xml_text(value)) throw invalid_input("Invalid property value");
        if (name == "Enabled" && value != "true" && value != "false") {
            throw invalid_input("Enabled requires true or false");
        }
    }
}

bool identity_arn(std::string_view arn) {
    if (arn.size() < 20 || arn.size() > 2048 || !arn.starts_with("arn:")) return false;
    return std::all_of(arn.begin(), arn.end(), [](char c) {
        return ascii_letter(c) || ascii_digit(c) ||
               std::string_view(":/+=,.@_-").find(c) != std::string_view::npos;
    });
}

}  // namespace quoravin::services::iam::standalone
