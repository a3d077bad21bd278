/*
 * Builds the records for creating, updating and listing tables from their request bodies. The
 * create and update decoders first read most members into checked values that carry their own
 * violations, then gather those in a separate order and reject them together. Vector indexes and
 * deletion protection are read after that point, so whatever those reads refuse comes behind the
 * gathered violations. Attribute definitions go through one routine for both requests, though only
 * a new table must have them.
 */
#include "routes/dynamodb/decode/table.hpp"

#include <fmt/format.h>

#include <string>

#include "routes/dynamodb/decode/indexes.hpp"
#include "routes/dynamodb/decode/key_schema.hpp"
#include "routes/dynamodb/decode/names.hpp"
#include "routes/dynamodb/decode/replicas.hpp"
#include "routes/dynamodb/decode/vectors.hpp"

namespace quoravin::routes::dynamodb::decode::table {

namespace key = models::dynamodb::key;
using members::gather;
using models::violations::Violations;

Checked<std::vector<AttributeDefinition>> attribute_definitions(const DynamoInput& input) {
    auto elements = input.structures("AttributeDefinitions", "AttributeDefinition");
    // Absence is a violation here, so a request that may leave the member out has to test for it
    // before calling, as table_update does.
    if (!elements) return {{}, {models::violations::null("attributeDefinitions")}};
    std::vector<Checked<AttributeDefinition>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        // Positions in the paths count from 1, so the first element is reported under
        // attributeDefinitions.1.member.
        decoded.push_back(attribute_definition((*elements)[n], n + 1));
    }
    return members::all<AttributeDefinition>({}, std::move(decoded));
}

Checked<AttributeDefinition> attribute_definition(const DynamoInput& element, std::size_t n) {
    const auto prefix = fmt::format("attributeDefinitions.{}.member", n);
    auto name_text = element.text("AttributeName");
    Checked<AttributeDefinition> out;
    // Gathering hands back the value and collects the violations without stopping, so a bad name
    // and a bad type in one element are both reported, the name first.
    auto name = gather(out.violations,
                       members::attribute_name(name_text, fmt::format("{}.attributeName", prefix)));
    auto type_text = element.text("AttributeType");
    auto type =
        gather(out.violations, members::required<key::ScalarType>(
                                   type_text, fmt::format("{}.attributeType", prefix),
                                   {"B", "N", "S"}, models::dynamodb::parse<key::ScalarType>));
    // The value is set only when both parts passed; otherwise it stays default-constructed and
    // means nothing beside the violations.
    if (out.ok()) out.value = AttributeDefinition{std::move(name), type};
    return out;
}

NewTable new_table(const DynamoInput& input) {
    NewTable out;
    // The name comes back without violations to gather, so a refusal raised here precedes
    // everything read below.
    out.name = names::created_table_name(input);
    // Every member is read (a wrong JSON type ends decoding at once) before the violations are
    // gathered in their own order.
    auto billing = members::billing_mode_at(input, "BillingMode", "billingMode");
    auto throughput = members::throughput_member(input, "ProvisionedThroughput",
                                                 "provisionedThroughput");
    auto schema = key_schema(input, "KeySchema", "keySchema");
    auto definitions = attribute_definitions(input);
    auto stream = members::stream(input);
    auto sse = members::sse_at(input, "SSESpecification", "sSESpecification");
    auto table_class = members::table_class(input);
    auto tags = members::tags(input);
    // Goes straight into the record, because this read returns no violations to gather later.
    out.on_demand_throughput = members::on_demand_member(input, "OnDemandThroughput");
    auto local = indexes::indexes(input, indexes::local_indexes);
    auto global = indexes::indexes(input, indexes::global_indexes);

    // The order of these lines is the order of the message and differs from the reading order: the
    // stream is read before the indexes but reported after them.
    Violations found;
    out.billing_mode = gather(found, std::move(billing));
    out.provisioned_throughput = gather(found, std::move(throughput));
    out.key_schema = gather(found, std::move(schema));
    out.attribute_definitions = gather(found, std::move(definitions));
    out.local_indexes = gather(found, std::move(local));
    out.global_indexes = gather(found, std::move(global));
    out.stream = gather(found, std::move(stream));
    out.sse = gather(found, std::move(sse));
    out.table_class = gather(found, std::move(table_class));
    // Missing tags become an empty list, so the record does not tell "no Tags member" from "no
    // tags".
    out.tags = gather(found, std::move(tags)).value_or(std::vector<members::Tag>{});
    models::violations::reject(found);

    // Must stay below the reject: read earlier, a refusal of a vector index would hide the
    // violations gathered above.
    out.vector_indexes = vectors::indexes(input);
    out.deletion_protection = input.boolean("DeletionProtectionEnabled");
    out.resource_policy = input.text("ResourcePolicy");
    return out;
}

TableUpdate table_update(const DynamoInput& input) {
    TableUpdate out;
    auto billing = members::billing_mode_at(input, "BillingMode", "billingMode");
    auto throughput = members::throughput_member(input, "ProvisionedThroughput",
                                                 "provisionedThroughput");
    auto stream = members::stream(input);
    auto sse = members::sse_at(input, "SSESpecification", "sSESpecification");
    auto table_class = members::table_class(input);
    out.on_demand_throughput = members::on_demand_update(input);
    // The optional keeps "not mentioned" apart from a given list; it stays empty when the update
    // leaves the definitions out.
    Checked<std::optional<std::vector<AttributeDefinition>>> definitions;
    // Without this test, an update that only changes the billing mode would be refused for null
    // attributeDefinitions.
    if (input.has("AttributeDefinitions")) {
        auto list = attribute_definitions(input);
        // Wraps the plain list in the optional form and takes its violations along, so that they
        // are gathered in their turn below.
        definitions = {std::move(list.value), std::move(list.violations)};
    }
    auto index_updates = indexes::index_updates(input);
    auto replica_updates = replicas::replica_updates(input);
    auto consistency = replicas::consistency(input);

    // The order differs from that of a new table: here attribute definitions are reported first,
    // ahead of the billing mode.
    Violations found;
    out.attribute_definitions = gather(found, std::move(definitions));
    out.billing_mode = gather(found, std::move(billing));
    out.provisioned_throughput = gather(found, std::move(throughput));
    out.index_updates = gather(found, std::move(index_updates));
    out.replica_updates = gather(found, std::move(replica_updates));
    out.stream = gather(found, std::move(stream));
    out.sse = gather(found, std::move(sse));
    out.table_class = gather(found, std::move(table_class));
    out.consistency = gather(found, std::move(consistency));
    models::violations::reject(found);

    // As with a new table, the vector members wait until the gathered violations have been thrown.
    out.vector_index_updates = vectors::updates(input);
    out.deletion_protection = input.boolean("DeletionProtectionEnabled");
    return out;
}

ListTables list_tables(const DynamoInput& input) {
    ListTables out;
    out.exclusive_start = input.text("ExclusiveStartTableName");
    out.limit = input.long_integer("Limit");
    Violations found;
    // The name may break both rules: "$" gives two violations, the pattern first and then the
    // minimum length of 3.
    if (out.exclusive_start) {
        models::violations::add(found,
                                names::pattern(*out.exclusive_start, "exclusiveStartTableName"));
        models::violations::add(
            found,
            models::violations::length(*out.exclusive_start, "exclusiveStartTableName", 3, 255));
    }
    // From 1 to 100, both included. A missing limit stays empty in the record; no default is
    // filled in here.
    if (out.limit) {
        models::violations::add(found, models::violations::at_least(*out.limit, "limit", 1));
        models::violations::add(found, models::violations::at_most(*out.limit, "limit", 100));
    }
    models::violations::reject(found);
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::table
