// The rendering of S3 Control configuration inputs (JSON) as the S3 XML documents that the S3
// service stores: element names "Tags" → "Tag" and "Rules" → "Rule", a "TagSet" array wrapped,
// other arrays as runs of sibling elements, object members in byte order of their keys, scalars
// as their text with "&", "<" and ">" escaped. No declaration, no namespace. Pure; never fails.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::s3control::regional::configuration_xml {

// One element `name` holding `value` (JSON null renders as the text "null").
std::string node(std::string_view name, const nlohmann::json& value);

}  // namespace quoravin::services::s3control::regional::configuration_xml
