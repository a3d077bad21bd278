#include "routes/route53domains/route53domains_endpoint.hpp"

#include "models/operation_table.hpp"
#include "routes/route53domains/input.hpp"
#include "routes/route53domains/operations.hpp"
#include "routes/route53domains/output.hpp"
#include "services/domains/registry/registry.hpp"

namespace quoravin::routes::route53domains {

namespace {

using models::domains::DomainName;
using nlohmann::json;
using services::domains::registry::DomainRegistry;

using Handler = json (*)(DomainRegistry& registry, std::string_view body);
using Operation = models::operation_table::Operation<Handler>;

// MaxItems: 20 when absent, else 1 to 100.
std::size_t page_size(const std::optional<std::uint64_t>& max_items) {
    if (!max_items) return 20;
    if (*max_items < 1 || *max_items > 100) {
        throw AwsError::client("InvalidInput", "MaxItems " + std::to_string(*max_items) +
                                                   " must be between 1 and 100");
    }
    return static_cast<std::size_t>(*max_items);
}

DomainName named(std::string_view body) {
    return DomainName::parse(input::decode<input::DomainInput>(body).domain_name);
}

json check(DomainRegistry& registry, std::string_view body) {
    return {{"Availability", registry.availability(named(body)) ? "UNAVAILABLE" : "AVAILABLE"}};
}

json register_domain(DomainRegistry& registry, std::string_view body) {
    auto request = input::decode<input::RegisterInput>(body).into_new_domain();
    return {{"OperationId", registry.register_domain(std::move(request)).operation_id}};
}

json detail(DomainRegistry& registry, std::string_view body) {
    return output::domain_detail(registry.domain(named(body)));
}

json list_domains(DomainRegistry& registry, std::string_view body) {
    const auto request = input::decode<input::PageInput>(body);
    std::optional<DomainName> marker;
    if (request.marker) marker = DomainName::parse(*request.marker);
    const auto page = registry.domain_page(marker, page_size(request.max_items));
    auto domains = json::array();
    for (const auto& domain : page.domains) domains.push_back(output::domain_summary(domain));
    return output::with_marker({{"Domains", std::move(domains)}}, page.next_page_marker);
}

json list_operations(DomainRegistry& registry, std::string_view body) {
    const auto request = input::decode<input::OperationsInput>(body);
    const auto size = page_size(request.max_items);
    const auto page = registry.operation_page(request.filter(), request.marker, size);
    auto operations = json::array();
    for (const auto& operation : page.operations) {
        operations.push_back(output::operation_summary(operation));
    }
    return output::with_marker({{"Operations", std::move(operations)}}, page.next_page_marker);
}

json operation_detail(DomainRegistry& registry, std::string_view body) {
    const auto request = input::decode<input::OperationInput>(body);
    return output::operation_detail(registry.operation_detail(request.operation_id));
}

json update_nameservers(DomainRegistry& registry, std::string_view body) {
    auto request = input::decode<input::NameserversInput>(body);
    const auto name = DomainName::parse(request.domain_name);
    return {{"OperationId",
             registry.update_nameservers(name, std::move(request.nameservers)).operation_id}};
}

json delete_domain(DomainRegistry& registry, std::string_view body) {
    return {{"OperationId", registry.delete_domain(named(body)).operation_id}};
}

json enable_auto_renew(DomainRegistry& registry, std::string_view body) {
    registry.set_auto_renew(named(body), true);
    return json::object();
}

json disable_auto_renew(DomainRegistry& registry, std::string_view body) {
    registry.set_auto_renew(named(body), false);
    return json::object();
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CheckDomainAvailability", true, check},
    {"RegisterDomain", false, register_domain},
    {"GetDomainDetail", true, detail},
    {"ListDomains", true, list_domains},
    {"ListOperations", true, list_operations},
    {"GetOperationDetail", true, operation_detail},
    {"UpdateDomainNameservers", false, update_nameservers},
    {"DeleteDomain", false, delete_domain},
    {"EnableDomainAutoRenew", false, enable_auto_renew},
    {"DisableDomainAutoRenew", false, disable_auto_renew},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

AwsResponse Route53DomainsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Route 53 Domains request",
        [&] {
            const auto target = request.header("x-amz-target").value_or(std::string());
            if (!target.starts_with(target_prefix)) {
                throw AwsError::unsupported_operation(operations::service, target);
            }
            const auto operation = std::string_view(target).substr(target_prefix.size());
            const auto* row = operations_table.find(operation);
            if (row == nullptr)
                throw AwsError::unsupported_operation(operations::service, operation);
            return reply_.success(request.request_id,
                                  row->handler(*service_, request.body.view()));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::route53domains
