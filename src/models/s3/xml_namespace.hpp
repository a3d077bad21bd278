// The XML namespace of the S3 API (its 2006-03-01 version), which replies and stored documents
// carry on their root.
#pragma once

#include <string_view>

namespace quoravin::models::s3 {

inline constexpr std::string_view xml_namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

}  // namespace quoravin::models::s3
