#include "routes/route53domains/input.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "models/config/record_reader.hpp"
#include "models/error.hpp"
#include "models/json/cursor.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::route53domains::input {

namespace {

using models::domains::ContactDetail;
using models::domains::ExtraParam;
using models::domains::Nameserver;
using nlohmann::json;

// A fault of the record read from a well-formed body, reported where the reader stopped.
struct Refusal {
    std::string what;
};

AwsError invalid_request(std::string_view description) {
    return AwsError::client("InvalidInput", "Invalid request: " + std::string(description));
}

[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
    throw Refusal{"invalid type: " + models::config::describe(value) + ", expected " +
                  std::string(expected)};
}

// The members of one object of the body, read by their record's rules.
class Members {
  public:
    Members(const json& value, std::string_view record) : value_(value) {
        if (!value.is_object()) invalid_type(value, "struct " + std::string(record));
    }

    // The member, or none when absent; `null_absent` makes null the same as absent.
    const json* find(const char* name, bool null_absent = true) const {
        const auto found = value_.find(name);
        if (found == value_.end() || (null_absent && found->is_null())) return nullptr;
        return &*found;
    }
    const json& required(const char* name) const {
        const auto* value = find(name, false);
        if (value == nullptr) throw Refusal{std::string("missing field `") + name + "`"};
        return *value;
    }

    static std::string text(const json& value) {
        if (!value.is_string()) invalid_type(value, "a string");
        return value.get<std::string>();
    }
    static bool flag(const json& value) {
        if (!value.is_boolean()) invalid_type(value, "a boolean");
        return value.get<bool>();
    }
    static std::uint64_t whole(const json& value, std::uint64_t max, std::string_view expected) {
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            throw Refusal{"invalid value: " + models::config::describe(value) + ", expected " +
                          std::string(expected)};
        }
        if (!value.is_number_unsigned()) invalid_type(value, expected);
        const auto number = value.get<std::uint64_t>();
        if (number > max) {
            throw Refusal{"invalid value: " + models::config::describe(value) + ", expected " +
                          std::string(expected)};
        }
        return number;
    }
    template <class Read>
    static auto list(const json& value, Read&& read) {
        if (!value.is_array()) invalid_type(value, "a sequence");
        std::vector<decltype(read(value))> out;
        for (const auto& item : value) out.push_back(read(item));
        return out;
    }

    std::optional<std::string> optional_text(const char* name) const {
        const auto* value = find(name);
        return value ? std::optional(text(*value)) : std::nullopt;
    }
    std::optional<bool> optional_flag(const char* name) const {
        const auto* value = find(name);
        return value ? std::optional(flag(*value)) : std::nullopt;
    }
    std::optional<std::uint64_t> optional_count(const char* name) const {
        const auto* value = find(name);
        return value
                   ? std::optional(whole(*value, std::numeric_limits<std::uint64_t>::max(), "u64"))
                   : std::nullopt;
    }
    std::optional<std::vector<std::string>> optional_texts(const char* name) const {
        const auto* value = find(name);
        if (value == nullptr) return std::nullopt;
        return list(*value, [](const json& item) { return text(item); });
    }

  private:
    const json& value_;
};

ExtraParam extra_param(const json& value) {
    const Members members(value, "ExtraParam");
    return ExtraParam{Members::text(members.required("Name")),
                      Members::text(members.required("Value"))};
}

ContactDetail contact(const json& value) {
    const Members members(value, "ContactDetail");
    ContactDetail out;
    out.first_name = members.optional_text("FirstName");
    out.last_name = members.optional_text("LastName");
    out.contact_type = members.optional_text("ContactType");
    out.organization_name = members.optional_text("OrganizationName");
    out.address_line1 = members.optional_text("AddressLine1");
    out.address_line2 = members.optional_text("AddressLine2");
    out.city = members.optional_text("City");
    out.state = members.optional_text("State");
    out.country_code = members.optional_text("CountryCode");
    out.zip_code = members.optional_text("ZipCode");
    out.phone_number = members.optional_text("PhoneNumber");
    out.email = members.optional_text("Email");
    out.fax = members.optional_text("Fax");
    if (const auto* params = members.find("ExtraParams")) {
        out.extra_params = Members::list(*params, extra_param);
    }
    return out;
}

Nameserver nameserver(const json& value) {
    const Members members(value, "Nameserver");
    Nameserver out;
    out.name = Members::text(members.required("Name"));
    // Absent is an empty list; null is no list.
    if (const auto* glue = members.find("GlueIps", false)) {
        out.glue_ips = Members::list(*glue, [](const json& item) { return Members::text(item); });
    }
    return out;
}

// Reads the body as one JSON value and hands it to `read`, turning every fault into the
// request's input error with the position where the reader stopped.
template <class Read>
auto read_body(std::string_view body, Read&& read) {
    std::vector<std::string> repeated;
    models::json::ReadOptions options;
    options.repeated_members = &repeated;
    json value;
    try {
        value = models::json::parse(body, options);
    } catch (const models::json::SyntaxError& error) {
        throw invalid_request(error.text());
    }
    // The record's faults are reported behind the root value, where reading it ends.
    models::json::Cursor cursor(body);
    cursor.skip_value();
    const auto end = cursor.place().position();
    const auto at = fmt::format(" at line {} column {}", end.line, end.column);
    if (!repeated.empty()) {
        const auto& pointer = repeated.front();
        const auto name = pointer.substr(pointer.rfind('/') + 1);
        throw invalid_request("duplicate field `" + name + "`" + at);
    }
    try {
        return read(value);
    } catch (const Refusal& refusal) {
        throw invalid_request(refusal.what + at);
    }
}

// The number's shortest decimal text that reads back as it, without an exponent.
std::string plain_number(const json& value) {
    if (!value.is_number_float()) return value.dump();
    auto text = fmt::format("{}", value.get<double>());
    const auto exponent_at = text.find('e');
    if (exponent_at == std::string::npos) return text;
    const auto exponent = std::stol(text.substr(exponent_at + 1));
    auto mantissa = text.substr(0, exponent_at);
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    const auto dot = mantissa.find('.');
    const long integer_digits = dot == std::string::npos ? long(mantissa.size()) : long(dot);
    if (dot != std::string::npos) mantissa.erase(dot, 1);
    const long point = integer_digits + exponent;
    std::string out;
    if (point >= long(mantissa.size())) {
        out = mantissa + std::string(std::size_t(point - long(mantissa.size())), '0');
    } else if (point <= 0) {
        out = "0." + std::string(std::size_t(-point), '0') + mantissa;
    } else {
        out = mantissa.substr(0, std::size_t(point)) + "." + mantissa.substr(std::size_t(point));
    }
    return negative ? "-" + out : out;
}

// Truncated toward zero to whole seconds, saturating at the ends of the signed 64-bit range.
std::int64_t whole_seconds(const json& value) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > std::uint64_t(most) ? most : std::int64_t(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    const auto number = std::trunc(value.get<double>());
    if (number >= 9223372036854775808.0) return most;
    if (number < -9223372036854775808.0) return least;
    return static_cast<std::int64_t>(number);
}

}  // namespace

models::domains::OperationFilter OperationsInput::filter() const {
    models::domains::OperationFilter out;
    out.statuses = status.value_or(std::vector<std::string>{});
    out.types = type.value_or(std::vector<std::string>{});
    if (submitted_since) {
        const auto seconds = whole_seconds(*submitted_since);
        if (!models::domains::within_calendar(seconds)) {
            throw AwsError::client(
                "InvalidInput",
                "SubmittedSince " + plain_number(*submitted_since) + " is out of range");
        }
        out.submitted_since = seconds;
    }
    return out;
}

models::domains::NewDomain RegisterInput::into_new_domain() const {
    models::domains::NewDomain out;
    out.name = models::domains::DomainName::parse(domain_name);
    out.contacts = {admin_contact, registrant_contact, tech_contact, billing_contact};
    out.admin_privacy = privacy_protect_admin_contact.value_or(true);
    out.registrant_privacy = privacy_protect_registrant_contact.value_or(true);
    out.tech_privacy = privacy_protect_tech_contact.value_or(true);
    out.billing_privacy = privacy_protect_billing_contact.value_or(true);
    out.duration_in_years = duration_in_years;
    out.auto_renew = auto_renew.value_or(true);
    return out;
}

template <>
PageInput decode<PageInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "PageInput");
        return PageInput{members.optional_count("MaxItems"), members.optional_text("Marker")};
    });
}

template <>
DomainInput decode<DomainInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "DomainInput");
        return DomainInput{Members::text(members.required("DomainName"))};
    });
}

template <>
OperationInput decode<OperationInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "OperationInput");
        return OperationInput{Members::text(members.required("OperationId"))};
    });
}

template <>
OperationsInput decode<OperationsInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "OperationsInput");
        OperationsInput out;
        out.type = members.optional_texts("Type");
        out.max_items = members.optional_count("MaxItems");
        out.marker = members.optional_text("Marker");
        if (const auto* since = members.find("SubmittedSince")) {
            if (!since->is_number()) invalid_type(*since, "f64");
            out.submitted_since = *since;
        }
        out.status = members.optional_texts("Status");
        return out;
    });
}

template <>
NameserversInput decode<NameserversInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "NameserversInput");
        NameserversInput out;
        const auto* name = members.find("DomainName", false);
        const auto* servers = members.find("Nameservers", false);
        if (name != nullptr) out.domain_name = Members::text(*name);
        if (servers != nullptr) out.nameservers = Members::list(*servers, nameserver);
        members.required("DomainName");
        members.required("Nameservers");
        return out;
    });
}

template <>
RegisterInput decode<RegisterInput>(std::string_view body) {
    return read_body(body, [](const json& value) {
        const Members members(value, "RegisterInput");
        RegisterInput out;
        // Present members are read in the record's order; the first missing one is reported
        // after them.
        std::optional<std::string> missing;
        const auto required = [&](const char* name) -> const json* {
            const auto* member = members.find(name, false);
            if (member == nullptr && !missing) missing = name;
            return member;
        };
        if (const auto* name = required("DomainName")) out.domain_name = Members::text(*name);
        if (const auto* years = required("DurationInYears")) {
            out.duration_in_years = static_cast<std::uint32_t>(
                Members::whole(*years, std::numeric_limits<std::uint32_t>::max(), "u32"));
        }
        out.auto_renew = members.optional_flag("AutoRenew");
        if (const auto* admin = required("AdminContact")) out.admin_contact = contact(*admin);
        if (const auto* registrant = required("RegistrantContact")) {
            out.registrant_contact = contact(*registrant);
        }
        if (const auto* tech = required("TechContact")) out.tech_contact = contact(*tech);
        if (const auto* billing = members.find("BillingContact")) {
            out.billing_contact = contact(*billing);
        }
        out.privacy_protect_admin_contact = members.optional_flag("PrivacyProtectAdminContact");
        out.privacy_protect_registrant_contact =
            members.optional_flag("PrivacyProtectRegistrantContact");
        out.privacy_protect_tech_contact = members.optional_flag("PrivacyProtectTechContact");
        out.privacy_protect_billing_contact = members.optional_flag("PrivacyProtectBillingContact");
        if (missing) throw Refusal{"missing field `" + *missing + "`"};
        return out;
    });
}

}  // namespace quoravin::routes::route53domains::input
