// The directory-bucket rule on a CompleteMultipartUpload document: its parts must be numbered
// 1, 2, 3, … in document order. A stateless function over outside input, safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::s3::directory {

// Reads `body` with the bounded XML reader. Throws "InvalidRequest" (400) "Invalid complete
// XML" or "Invalid part number" (not 1 to 6 digits, or above 65535), and "InvalidPartOrder"
// (400) "Directory multipart parts must be consecutive from 1".
void check_completion(std::string_view body);

}  // namespace quoravin::services::s3::directory
