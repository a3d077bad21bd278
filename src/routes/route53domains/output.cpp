#include "routes/route53domains/output.hpp"

#include "routes/route53domains/operations.hpp"

namespace quoravin::routes::route53domains::output {

namespace {

using nlohmann::json;

void put(json& out, const char* name, const std::optional<std::string>& value) {
    if (value) out[name] = *value;
}

json seconds(models::domains::Instant instant) { return models::domains::epoch_seconds(instant); }

}  // namespace

json contact(const models::domains::ContactDetail& detail) {
    auto out = json::object();
    put(out, "FirstName", detail.first_name);
    put(out, "LastName", detail.last_name);
    put(out, "ContactType", detail.contact_type);
    put(out, "OrganizationName", detail.organization_name);
    put(out, "AddressLine1", detail.address_line1);
    put(out, "AddressLine2", detail.address_line2);
    put(out, "City", detail.city);
    put(out, "State", detail.state);
    put(out, "CountryCode", detail.country_code);
    put(out, "ZipCode", detail.zip_code);
    put(out, "PhoneNumber", detail.phone_number);
    put(out, "Email", detail.email);
    put(out, "Fax", detail.fax);
    if (detail.extra_params) {
        auto params = json::array();
        for (const auto& param : *detail.extra_params) {
            params.push_back({{"Name", param.name}, {"Value", param.value}});
        }
        out["ExtraParams"] = std::move(params);
    }
    return out;
}

json nameserver(const models::domains::Nameserver& server) {
    return {{"Name", server.name}, {"GlueIps", server.glue_ips}};
}

json domain_detail(const models::domains::Domain& domain) {
    auto servers = json::array();
    for (const auto& server : domain.nameservers) servers.push_back(nameserver(server));
    json out = {
        {"DomainName", domain.name.text()},
        {"Nameservers", std::move(servers)},
        {"AutoRenew", domain.auto_renew},
        {"AdminContact", contact(domain.contacts.admin)},
        {"RegistrantContact", contact(domain.contacts.registrant)},
        {"TechContact", contact(domain.contacts.tech)},
        {"AdminPrivacy", domain.admin_privacy},
        {"RegistrantPrivacy", domain.registrant_privacy},
        {"TechPrivacy", domain.tech_privacy},
        {"BillingPrivacy", domain.billing_privacy},
        {"RegistrarName", operations::registrar_name},
        {"WhoIsServer", operations::who_is_server},
        {"RegistrarUrl", operations::registrar_url},
        {"CreationDate", seconds(domain.creation_date)},
        {"UpdatedDate", seconds(domain.updated_date)},
        {"ExpirationDate", seconds(domain.expiration_date)},
        {"StatusList", json::array({"clientTransferProhibited"})},
    };
    if (domain.contacts.billing) out["BillingContact"] = contact(*domain.contacts.billing);
    return out;
}

json domain_summary(const models::domains::Domain& domain) {
    return {{"DomainName", domain.name.text()},
            {"AutoRenew", domain.auto_renew},
            {"TransferLock", true},
            {"Expiry", seconds(domain.expiration_date)}};
}

json operation_summary(const models::domains::Operation& operation) {
    return {{"OperationId", operation.operation_id},
            {"Status", "SUCCESSFUL"},
            {"Type", models::domains::type_text(operation.operation_type)},
            {"SubmittedDate", seconds(operation.submitted_date)},
            {"DomainName", operation.domain_name.text()},
            {"LastUpdatedDate", seconds(operation.submitted_date)}};
}

json operation_detail(const models::domains::Operation& operation) {
    auto out = operation_summary(operation);
    out["Message"] = "Operation completed";
    return out;
}

json with_marker(json reply, const std::optional<std::string>& marker) {
    if (marker) reply["NextPageMarker"] = *marker;
    return reply;
}

}  // namespace quoravin::routes::route53domains::output
