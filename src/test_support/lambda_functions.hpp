// The function the Lambda tests create: a zip archive whose one entry "app.py" holds a two-line
// handler, and the CreateFunction request of a python3.12 function made of it. Constants and a
// pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/lambda/function.hpp"

namespace quoravin::test_support {

// The archive as a request body carries it, base64-encoded.
inline constexpr std::string_view kHandlerZipBase64 =
    "UEsDBBQAAAAAAAAAIViXmWIwIAAAACAAAAAGAAAAYXBwLnB5ZGVmIGhhbmRsZXIoZSwgYyk6CiAgICByZXR1cm4gZQpQ"
    "SwECFAMUAAAAAAAAACFYl5liMCAAAAAgAAAABgAAAAAAAAAAAAAAgAEAAAAAYXBwLnB5UEsFBgAAAAABAAEANAAAAEQA"
    "AAAAAA==";

// The archive's bytes.
inline const std::string kHandlerZip = *models::base64::decode(kHandlerZipBase64);

// The function `name` of the archive: runtime "python3.12", handler "app.handler" and the role
// "arn:aws:iam::123456789012:role/r".
inline models::lambda::NewFunction zip_function(std::string name) {
    models::lambda::NewFunction function;
    function.function_name = std::move(name);
    function.role = "arn:aws:iam::123456789012:role/r";
    function.runtime = "python3.12";
    function.handler = "app.handler";
    function.code = models::lambda::ZipCode{kHandlerZip};
    return function;
}

}  // namespace quoravin::test_support
