#include "services/domains/registry/registry.hpp"

#include <gtest/gtest.h>

#include "test_support/domain_registry.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::domains::registry {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

NewDomain registration(const std::string& name, std::uint32_t years = 1) {
    NewDomain out;
    out.name = DomainName::parse(name);
    out.duration_in_years = years;
    out.contacts.admin.first_name = "Ada";
    return out;
}

class Registry : public ::testing::Test {
  protected:
    test_support::DomainRegistryWorld world;
    DomainRegistry& registry = *world.registry;
};

TEST_F(Registry, RegisteringCreatesThePublicZoneWhoseNameServersTheDomainTakes) {
    const auto operation = registry.register_domain(registration("Example.ORG"));
    const auto zones = world.public_zones("example.org");
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].comment, "HostedZone created by Route53 Registrar");
    EXPECT_EQ(zones[0].caller_reference, "RegisterDomain-" + operation.operation_id);
    const auto domain = registry.domain(DomainName::parse("example.org"));
    ASSERT_EQ(domain.nameservers.size(), zones[0].name_servers.size());
    for (std::size_t i = 0; i < domain.nameservers.size(); ++i) {
        EXPECT_EQ(domain.nameservers[i], (Nameserver{zones[0].name_servers[i], {}}));
    }
    EXPECT_EQ(domain.creation_date, domain.updated_date);
    EXPECT_EQ(domain.contacts.admin.first_name, "Ada");
    EXPECT_TRUE(registry.availability(DomainName::parse("EXAMPLE.org")));
    EXPECT_EQ(refusal_of([&] { registry.register_domain(registration("example.ORG.")); }),
              (Refusal{"DuplicateRequest", "Domain example.org is already registered", 400}));
}

// A name registered again after its deletion, or over a zone an earlier run left, takes that one
// zone instead of adding a second that would leave the name unanswerable.
TEST_F(Registry, RegisteringAgainReusesTheZoneOfTheName) {
    registry.register_domain(registration("example.org"));
    const auto first = world.public_zones("example.org");
    registry.delete_domain(DomainName::parse("example.org"));
    EXPECT_FALSE(registry.availability(DomainName::parse("example.org")));
    ASSERT_EQ(world.public_zones("example.org").size(), 1u);
    registry.register_domain(registration("example.org"));
    const auto again = world.public_zones("example.org");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, first[0].id);
    const auto left = world.make_zone("left.test", "an earlier run");
    registry.register_domain(registration("left.test"));
    EXPECT_EQ(registry.domain(DomainName::parse("left.test")).nameservers.front().name,
              left.name_servers.front());
    EXPECT_EQ(world.public_zones("left.test").size(), 1u);
}

TEST_F(Registry, TwoZonesOfTheNameRefuseTheRegistrationAndLeaveNothing) {
    world.make_zone("twice.net", "one");
    world.make_zone("twice.net", "two");
    EXPECT_EQ(refusal_of([&] { registry.register_domain(registration("twice.net")); }),
              (Refusal{"InvalidInput", "Multiple public zones claim this DNS name", 400}));
    EXPECT_FALSE(registry.availability(DomainName::parse("twice.net")));
    EXPECT_TRUE(registry.operation_page({}, std::nullopt, 100).operations.empty());
    EXPECT_EQ(world.public_zones("twice.net").size(), 2u);
}

TEST_F(Registry, RefusalsComeBeforeAnyChange) {
    struct Case {
        const char* name;
        std::uint32_t years;
        Refusal refusal;
    };
    const Case cases[] = {
        {"example.invalid", 0, {"UnsupportedTLD", "TLD .invalid is not supported.", 400}},
        {"example.com", 0, {"InvalidInput", "DurationInYears 0 must be between 1 and 10", 400}},
        {"example.com", 11, {"InvalidInput", "DurationInYears 11 must be between 1 and 10", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { registry.register_domain(registration(c.name, c.years)); }),
                  c.refusal)
            << c.name << " " << c.years;
    }
    EXPECT_TRUE(world.public_zones("example.com").empty());
    EXPECT_EQ(refusal_of([&] { registry.availability(DomainName::parse("a.invalid")); }).code,
              "UnsupportedTLD");
    const auto list_error = Refusal{
        "InvalidInput", "Nameservers must list at least one name server, each with a Name", 400};
    EXPECT_EQ(refusal_of([&] { registry.update_nameservers(DomainName::parse("no.com"), {}); }),
              list_error);
    EXPECT_EQ(refusal_of([&] {
                  registry.update_nameservers(DomainName::parse("no.com"), {{" \t", {}}});
              }),
              list_error);
    EXPECT_EQ(refusal_of([&] {
                  registry.update_nameservers(DomainName::parse("no.com"), {{"ns1.no.com", {}}});
              }),
              (Refusal{"InvalidInput", "Domain no.com not found in account", 400}));
}

TEST_F(Registry, ExpirationKeepsTheDayOrTakesTheMonthsLast) {
    // 29 February 2028, 13:14:15.
    world.clock->set(clock::WallTime(std::chrono::seconds(1'835'442'855)));
    registry.register_domain(registration("leap.com", 1));
    registry.register_domain(registration("leap4.com", 4));
    using namespace std::chrono;
    const auto expiry = [&](const char* name) {
        const auto at = registry.domain(DomainName::parse(name)).expiration_date;
        return std::pair(year_month_day(floor<days>(at)),
                         duration_cast<seconds>(at - floor<days>(at)));
    };
    EXPECT_EQ(expiry("leap.com"), std::pair(2029y / February / 28d, seconds(13h + 14min + 15s)));
    EXPECT_EQ(expiry("leap4.com").first, 2032y / February / 29d);
}

TEST_F(Registry, AutoRenewChangesTheFlagAndRecordsNoOperation) {
    registry.register_domain(registration("renew.io"));
    const auto before = registry.domain(DomainName::parse("renew.io"));
    world.clock->advance(std::chrono::hours(1));
    const auto after = registry.set_auto_renew(DomainName::parse("renew.io"), false);
    EXPECT_FALSE(after.auto_renew);
    EXPECT_EQ(after.expiration_date, before.expiration_date);
    EXPECT_EQ(after.updated_date - before.updated_date, std::chrono::hours(1));
    EXPECT_EQ(registry.operation_page({}, std::nullopt, 100).operations.size(), 1u);
}

TEST_F(Registry, DomainPagesStartAtTheMarker) {
    for (const char* name : {"a.com", "b.com", "c.com"})
        registry.register_domain(registration(name));
    const auto names = [](const DomainPage& page) {
        std::vector<std::string> out;
        for (const auto& domain : page.domains) out.push_back(domain.name.text());
        return out;
    };
    const auto first = registry.domain_page(std::nullopt, 2);
    EXPECT_EQ(names(first), (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_EQ(first.next_page_marker, "c.com");
    const auto last = registry.domain_page(DomainName::parse("c.com"), 2);
    EXPECT_EQ(names(last), (std::vector<std::string>{"c.com"}));
    EXPECT_FALSE(last.next_page_marker);
    EXPECT_EQ(names(registry.domain_page(DomainName::parse("bb.com"), 2)),
              (std::vector<std::string>{"c.com"}));
}

TEST_F(Registry, OperationPagesFilterFromTheMarker) {
    EXPECT_EQ(refusal_of([&] { registry.operation_page({}, std::string("x"), 10); }),
              (Refusal{"InvalidInput", "Invalid Marker", 400}));
    const auto registered = registry.register_domain(registration("ops.com"));
    world.clock->advance(std::chrono::seconds(10));
    const auto updated =
        registry.update_nameservers(DomainName::parse("ops.com"), {{"ns1.ops.com", {"127.0.0.1"}}});
    const auto deleted = registry.delete_domain(DomainName::parse("ops.com"));
    const auto ids = [](const OperationPage& page) {
        std::vector<std::string> out;
        for (const auto& operation : page.operations) out.push_back(operation.operation_id);
        return out;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids(registry.operation_page({{}, {"DELETE_DOMAIN"}, {}}, std::nullopt, 10)),
              Ids{deleted.operation_id});
    EXPECT_TRUE(registry.operation_page({{"FAILED"}, {}, {}}, std::nullopt, 10).operations.empty());
    const auto since = models::domains::epoch_seconds(updated.submitted_date);
    EXPECT_EQ(ids(registry.operation_page({{}, {}, since}, std::nullopt, 10)),
              (Ids{updated.operation_id, deleted.operation_id}));
    const auto paged = registry.operation_page({}, std::nullopt, 1);
    EXPECT_EQ(ids(paged), Ids{registered.operation_id});
    EXPECT_EQ(paged.next_page_marker, updated.operation_id);
    // A marked operation the filter drops starts the page at the next that matches.
    EXPECT_EQ(
        ids(registry.operation_page({{}, {"DELETE_DOMAIN"}, {}}, registered.operation_id, 10)),
        Ids{deleted.operation_id});
    EXPECT_EQ(registry.operation_detail(updated.operation_id).operation_type,
              models::domains::OperationType::UpdateNameserver);
    EXPECT_EQ(refusal_of([&] { registry.operation_detail("nope"); }),
              (Refusal{"InvalidInput", "Operation nope not found", 400}));
}

}  // namespace
}  // namespace quoravin::services::domains::registry
