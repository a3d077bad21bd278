/*
 * Reads the XML body of a Select request into a `Plan`: the query, the input element and the
 * chosen input and output formats. `plan_of` checks one thing after another and throws at the
 * first failure, so the order of its steps decides which code a request with several faults
 * receives. The format elements are kept as nodes for later reading of their options.
 */
#include "services/s3/select/request_document.hpp"

#include "models/xml_reader.hpp"
#include "services/s3/select/refusal.hpp"
#include "services/s3/select/sql_screen.hpp"

namespace quoravin::services::s3::select {

namespace {

// The one child of `element` named among `names`; "InvalidRequest" for none or several.
std::pair<pugi::xml_node, std::size_t> only_format(const pugi::xml_node& element,
                                                   std::initializer_list<std::string_view> names) {
    // The count runs over all the names together, so two CSV elements are refused just like one
    // CSV and one JSON. Elements with other names are skipped.
    pugi::xml_node found;
    std::size_t which = 0;
    std::size_t count = 0;
    for (auto node = element.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const auto name = models::xml_reader::local_name(node);
        std::size_t index = 0;
        for (const auto candidate : names) {
            if (candidate == name) {
                ++count;
                found = node;
                which = index;
            }
            ++index;
        }
    }
    if (count != 1) throw refused("InvalidRequest");
    return {found, which};
}

}  // namespace

pugi::xml_node child(const pugi::xml_node& element, std::string_view name) {
    for (auto node = element.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && models::xml_reader::local_name(node) == name)
            return node;
    }
    // An empty node tests false, which is how callers notice a missing element.
    return {};
}

std::string text(const pugi::xml_node& element, std::string_view name) {
    const auto node = child(element, name);
    // A missing element and one without text both read as empty, so a request lacking
    // ExpressionType fails the comparison with "SQL" below.
    if (!node) return {};
    return std::string(models::xml_reader::text(node).value_or(""));
}

Plan plan_of(std::string_view body) {
    Plan plan;
    // The plan holds the document because pugixml nodes are only handles into it and would dangle
    // once it was destroyed.
    plan.document = models::xml_reader::read(body);
    if (!plan.document) throw refused("MalformedXML");
    plan.root = plan.document->document_element();
    if (models::xml_reader::local_name(plan.root) != "SelectObjectContentRequest" ||
        text(plan.root, "ExpressionType") != "SQL") {
        throw refused("InvalidExpressionType");
    }
    // Comes before the serialization checks, so a refusal thrown here wins over "InvalidRequest".
    plan.query = query_sql(text(plan.root, "Expression"));
    plan.input = child(plan.root, "InputSerialization");
    if (!plan.input) throw refused("InvalidRequest");
    const auto output = child(plan.root, "OutputSerialization");
    if (!output) throw refused("InvalidRequest");
    const auto [input_format, which] = only_format(plan.input, {"CSV", "JSON", "Parquet"});
    plan.input_format = input_format;
    // `which` is a position in the name list above, so the two must keep the same order.
    plan.format = which == 0 ? InputFormat::Csv : which == 1 ? InputFormat::Json
                                                             : InputFormat::Parquet;
    // Parquet is not among the names, so asking for it as output gives "InvalidRequest".
    const auto [output_format, output_which] = only_format(output, {"CSV", "JSON"});
    plan.output_format = output_format;
    plan.csv_output = output_which == 0;
    return plan;
}

}  // namespace quoravin::services::s3::select
