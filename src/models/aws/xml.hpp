// Escaping text for XML content and attribute values: the one escape behind every XML reply the
// server writes and every XML request body the console sends. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::aws {

// Appends `text` to `out` with "&", "<", ">", the double quote and the apostrophe written as
// entities; every other byte (UTF-8 included) is copied unchanged, so escaping twice escapes the
// first pass's ampersands again.
void append_xml_escaped(std::string& out, std::string_view text);

// `text` escaped as append_xml_escaped does.
std::string xml_escaped(std::string_view text);

// Appends `text` to `out` with only "&", "<" and ">" written as entities, for element content
// whose quotes are kept as they are (the S3 Control configurations that S3 stores).
void append_xml_content_escaped(std::string& out, std::string_view text);

}  // namespace quoravin::models::aws
