// Drives one in-memory EC2 state (region us-east-1) from JSON lines on standard input, one
// answer line each, so that end-to-end tests can reach the ledger, tags and the describe engine
// before any endpoint serves them:
//   {"insert":"vpc","cidr":C,"tags":{K:V}}               → {"id":…}
//   {"tag":[IDs],"tags":{K:V}}                            → {}
//   {"describe":"vpc"|"tags","ids":[…],"filters":[{"name":N,"values":[…]}],"max":M,"token":T}
//                                                         → {"items":[…],"next":T}
// Any refusal answers {"error":{"code":…,"message":…}}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/ec2/cidr.hpp"
#include "models/error.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/errors.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"

namespace {

namespace ec2 = quoravin::services::ec2;
namespace catalog = quoravin::models::ec2::catalog;
using nlohmann::json;
using quoravin::AwsError;
using quoravin::Region;
using quoravin::models::tag::Tag;

// Serves both the insert and the tag request. A request without "tags" gives an empty list, and a
// value that is not a string throws a JSON exception, which the main loop answers as
// MalformedRequest.
std::vector<Tag> tags_of(const json& request) {
    std::vector<Tag> tags;
    // The object needs a name of its own: items() only refers to it, and before C++23 a temporary
    // in the loop header would be destroyed before the first pass.
    const json given = request.value("tags", json::object());
    for (const auto& [key, value] : given.items()) {
        tags.push_back({key, value.get<std::string>()});
    }
    return tags;
}

catalog::Selection selection_of(const json& request) {
    catalog::Selection selection;
    selection.ids = request.value("ids", std::vector<std::string>{});
    const json filters = request.value("filters", json::array());
    for (const auto& filter : filters) {
        // A filter must have a name, since at() throws without one, but missing "values" become an
        // empty list that is left to the describe engine to judge.
        selection.filters.push_back({filter.at("name").get<std::string>(),
                                     filter.value("values", std::vector<std::string>{})});
    }
    return selection;
}

// Fields absent from the request keep the defaults of PageRequest, so "no limit given" stays
// distinct from an explicit "max":0.
catalog::PageRequest page_of(const json& request) {
    catalog::PageRequest page;
    if (request.contains("max")) page.max_results = request.at("max").get<std::uint64_t>();
    if (request.contains("token")) page.next_token = request.at("token").get<std::string>();
    return page;
}

// A missing token becomes JSON null, so "next" is present in every describe answer, the last page
// included.
json next_of(const std::optional<std::string>& token) {
    return token ? json(*token) : json(nullptr);
}

// Picks the action by which key is present, in the order insert, tag, describe, so a line holding
// both "insert" and "tag" only inserts. Refusals leave as exceptions for the main loop to encode.
// A line such as 5 or {} has none of the keys and fails at the "describe" lookup, giving
// MalformedRequest.
json answer(ec2::Ec2& service, const quoravin::services::ids::IdSource& ids, const Region& region,
            const json& request) {
    if (request.contains("insert")) {
        if (request.at("insert") != "vpc")
            throw AwsError::client("InvalidParameterValue", "only vpc");
        const std::string text = request.at("cidr").get<std::string>();
        const auto cidr = quoravin::models::ec2::cidr::Cidr::parse(text);
        // Must come before the record is built, which dereferences the parsed block.
        if (!cidr) throw ec2::errors::invalid_cidr("cidrBlock", text);
        ec2::ledger::Vpc vpc{ids.resource_id("vpc"),
                             *cidr,
                             ids.resource_id("vpc-cidr-assoc"),
                             "default",
                             true,
                             false,
                             false,
                             false,
                             tags_of(request)};
        // Copied out first because the callback moves the record away, while the id is still
        // needed as the key and for the answer.
        const std::string id = vpc.id;
        service.ledger()->update(region, [&](ec2::ledger::Editor& editor) {
            editor.insert_new<ec2::ledger::Vpc>(id, std::move(vpc));
        });
        return {{"id", id}};
    }
    if (request.contains("tag")) {
        service.tags().create(region, request.at("tag").get<std::vector<std::string>>(),
                              tags_of(request));
        return json::object();
    }
    const std::string kind = request.at("describe").get<std::string>();
    const auto page = page_of(request);
    // The tag listing takes only the filters from the selection; any "ids" in the request have no
    // effect here.
    if (kind == "tags") {
        const auto rows = service.tags().page(region, selection_of(request).filters, page);
        json items = json::array();
        for (const auto& row : rows.items) {
            items.push_back({{"key", row.key},
                             {"resource_id", row.resource_id},
                             {"resource_type", row.resource_type},
                             {"value", row.value}});
        }
        return {{"items", items}, {"next", next_of(rows.next_token)}};
    }
    if (kind != "vpc") throw AwsError::client("InvalidParameterValue", "only vpc or tags");
    const auto selection = selection_of(request);
    const auto vpcs = service.ledger()->read(region, [&](const ec2::ledger::Ec2State& state) {
        return ec2::describe::page<ec2::ledger::Vpc>(state, selection, page);
    });
    json items = json::array();
    for (const auto& vpc : vpcs.items) items.push_back(vpc->id);
    return {{"items", items}, {"next", next_of(vpcs.next_token)}};
}

}  // namespace

int ec2_state_main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: ec2_state < REQUESTS\n";
        return 2;
    }
    const Region region("us-east-1");
    // One id source is shared by the service and by the inserts made directly in the ledger.
    const auto ids = std::make_shared<quoravin::services::ids::RandomIds>();
    // Built once before the loop, so each line sees the VPCs and tags left by earlier lines, and
    // all of it is gone when the process ends.
    ec2::Ec2 service("123456789012", quoravin::RegionCatalog({region}), {}, ids,
                     std::make_shared<quoravin::services::clock::SystemClock>());
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines get no answer, so a caller pairing answers with requests must not count
        // them.
        if (line.empty()) continue;
        json out;
        // Parsing sits inside the try, so a malformed or refused line yields an error answer and
        // the loop goes on to the next.
        try {
            out = answer(service, *ids, region, json::parse(line));
        } catch (const AwsError& error) {
            out = {{"error", {{"code", error.code}, {"message", error.message}}}};
        } catch (const json::exception& error) {
            out = {{"error", {{"code", "MalformedRequest"}, {"message", error.what()}}}};
        }
        // std::endl flushes each answer; a caller that waits on a pipe for the reply before
        // sending its next request would otherwise hang.
        std::cout << out.dump() << std::endl;
    }
    return 0;
}
