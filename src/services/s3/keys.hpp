// Object keys as they arrive percent-encoded (in the request path, in copy sources). A stateless
// function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::s3::keys {

// Every "%" with two hexadecimal digits becomes the byte they denote; any other "%" and "+"
// stay as written. Throws "InvalidArgument" "Invalid UTF-8 in key" (400) when the bytes are
// not UTF-8.
std::string decode(std::string_view text);

}  // namespace quoravin::services::s3::keys
