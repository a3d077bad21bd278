// The tags an object takes from the "x-amz-tagging" header of its PUT, copy or multipart upload.
// A pure function; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::routes::s3::objects {

// The tags of an "x-amz-tagging" value, form-decoded ("&" between pairs, "=" within, "+" a
// blank, percent escapes); a pair without "=" has an empty value. "InvalidTag" "Invalid or
// duplicate tag" (400) when a decoded key or value is not UTF-8.
std::vector<models::s3::Tag> tagging(std::string_view header);

}  // namespace quoravin::routes::s3::objects
