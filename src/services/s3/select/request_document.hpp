// The request document of SelectObjectContent as the engine reads it: elements found by local
// name, their texts, and the checks of the expression, its type and the two serializations that
// come before the object is read. Pure functions; a Plan is a value owned by one execution.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::s3::select {

// The first child element of `element` with that local name; an empty node when none.
pugi::xml_node child(const pugi::xml_node& element, std::string_view name);
// The text of that child (its first child node when that is text, references resolved, white
// space kept); empty when the child is absent or holds no text.
std::string text(const pugi::xml_node& element, std::string_view name);

enum class InputFormat { Csv, Json, Parquet };

struct Plan {
    std::shared_ptr<pugi::xml_document> document;
    pugi::xml_node root;
    std::string query;  // the rewritten query
    pugi::xml_node input;         // InputSerialization
    pugi::xml_node input_format;  // its CSV, JSON or Parquet child
    InputFormat format = InputFormat::Csv;
    pugi::xml_node output_format;  // the CSV or JSON child of OutputSerialization
    bool csv_output = true;
};

// Reads and checks the request document. Throws "MalformedXML" (not UTF-8, not well formed, a
// document type declaration), "InvalidExpressionType", the refusals of `query_sql`, and
// "InvalidRequest" (a serialization missing, none or two formats named).
Plan plan_of(std::string_view body);

}  // namespace quoravin::services::s3::select
