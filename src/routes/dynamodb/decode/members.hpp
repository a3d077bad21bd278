// Decoders of the table settings several DynamoDB requests share (billing mode, throughput,
// stream, SSE, table class, tags, attribute names), the returns an item request asks for, and the
// generic enumeration and list helpers.
// A failure (a member of the wrong JSON type) is thrown as AwsError; broken rules come back as
// violations for the caller to gather with its others. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/tag.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::members {

using models::dynamodb::AttributeName;
using models::dynamodb::capacity::ReturnCapacity;
using models::dynamodb::requests::SseSettings;
using models::dynamodb::requests::StreamSpecification;
using models::dynamodb::table::BillingMode;
using models::dynamodb::table::TableClass;
using models::dynamodb::throughput::OnDemandThroughput;
using models::dynamodb::throughput::Throughput;
using models::tag::Tag;
using models::violations::Violations;

// What a member decoder gives when it does not fail: the value, meaningful only when no
// violation was found.
template <class T>
struct Checked {
    T value{};
    Violations violations;
    bool ok() const { return violations.empty(); }
};

// Moves the violations of `checked` to the end of `list` and gives its value.
template <class T>
T gather(Violations& list, Checked<T> checked) {
    models::violations::add(list, std::move(checked.violations));
    return std::move(checked.value);
}

Checked<std::optional<BillingMode>> billing_mode_at(const DynamoInput& input,
                                                    std::string_view member,
                                                    std::string_view path);
Checked<std::optional<Throughput>> throughput_member(const DynamoInput& input,
                                                     std::string_view member,
                                                     std::string_view path);
// An integer read before: absent is the null violation, below 1 the minimum-value violation.
Checked<std::int64_t> capacity(std::optional<std::int64_t> value, std::string_view path);
// Never violations; a structure with neither limit is not given.
std::optional<OnDemandThroughput> on_demand_member(const DynamoInput& input,
                                                   std::string_view member);
// Never violations; a structure with neither limit is given (UpdateTable: it clears both).
std::optional<OnDemandThroughput> on_demand_update(const DynamoInput& input);
Checked<std::optional<StreamSpecification>> stream(const DynamoInput& input);
Checked<std::optional<SseSettings>> sse_at(const DynamoInput& input, std::string_view member,
                                                std::string_view path);
Checked<std::optional<TableClass>> table_class(const DynamoInput& input);
// Tags in request order; nothing when the member is missing (each caller decides what that
// means).
Checked<std::optional<std::vector<Tag>>> tags(const DynamoInput& input);
Checked<Tag> tag(const DynamoInput& element, std::size_t n);
Checked<AttributeName> attribute_name(const std::optional<std::string>& text,
                                      std::string_view path);

// An enumeration read before as text: `parse` gives its value; the violation lists `values`.
template <class E, class Parse>
Checked<std::optional<E>> optional(const std::optional<std::string>& text, std::string_view path,
                                   const std::vector<std::string_view>& values, Parse parse) {
    if (!text) return {};
    if (auto value = parse(*text)) return {value, {}};
    return {std::nullopt, models::violations::enumerated(*text, path, values)};
}
// As `optional`, and no text is the null violation.
template <class E, class Parse>
Checked<E> required(const std::optional<std::string>& text, std::string_view path,
                    const std::vector<std::string_view>& values, Parse parse) {
    if (!text) return {E{}, {models::violations::null(path)}};
    if (auto value = parse(*text)) return {*value, {}};
    return {E{}, models::violations::enumerated(*text, path, values)};
}

// The list-level violations first, then each element's in order; else the values in order.
template <class T>
Checked<std::vector<T>> all(Violations list_violations, std::vector<Checked<T>> elements) {
    Checked<std::vector<T>> out{{}, std::move(list_violations)};
    for (auto& element : elements) {
        if (!out.ok() || !element.ok()) {
            models::violations::add(out.violations, std::move(element.violations));
        } else {
            out.value.push_back(std::move(element.value));
        }
    }
    if (!out.ok()) out.value.clear();
    return out;
}

// ReturnConsumedCapacity (NONE when absent), a word outside its set added to `found`.
ReturnCapacity return_capacity(const DynamoInput& input, Violations& found);
// ReturnItemCollectionMetrics: SIZE is true, NONE or absent false; another word is added to
// `found`.
bool return_metrics(const DynamoInput& input, Violations& found);

// AttributesToGet in request order; a repeated name is "Duplicate value in attribute name".
std::vector<AttributeName> distinct_names(const std::vector<std::string>& names);

}  // namespace quoravin::routes::dynamodb::decode::members
