// Reads arbitrary bytes as a browser POST upload: the first line is the content type, the rest the
// form. A form that parses is checked against its policy; every refusal is one of the POST
// errors, and a PUT that is built names the bucket and carries the file as its body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "routes/s3/post.hpp"

namespace post = quoravin::routes::s3::post;

namespace {

bool known(const quoravin::AwsError& error) {
    return error.code == "InvalidRequest" || error.code == "AccessDenied" ||
           error.code == "EntityTooLarge" || error.code == "NotImplemented";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto content_type = input.substr(0, newline);
    const auto body =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    static const auto now =
        quoravin::models::date_time::parse_rfc3339("2026-12-17T08:00:00Z").value();
    try {
        const auto upload = post::parse(content_type, body);
        if (upload.fields.size() > 64) std::abort();
        const auto put = upload.request("bucket", "host", "id", now);
        if (!put.path.starts_with("/bucket/") || put.body.view() != upload.content) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (!known(error)) std::abort();
    }
    return 0;
}
