/*
 * Builds the reply to a read of a stored version from its own fields and its stored headers,
 * leaving out the internal ones. The version id, tags and delete marker are not put into the reply
 * here.
 */
#include "models/s3/object.hpp"

#include <string_view>

namespace quoravin::models::s3 {

namespace {

constexpr std::string_view internal_prefix = "x-quoravin-";

}  // namespace

AwsResponse Object::response(Body body, std::uint16_t status) const {
    auto type = headers.find("content-type");
    AwsResponse reply(status, type != headers.end() ? type->second : "binary/octet-stream",
                      std::move(body));
    reply.with_header("etag", etag);
    reply.with_header("last-modified", date_time::http_date(modified));
    reply.with_header("accept-ranges", "bytes");
    for (const auto& [name, value] : headers) {
        // The content type was already given to the reply above.
        if (name == "content-type" || name.starts_with(internal_prefix)) continue;
        reply.with_header(name, value);
    }
    if (retention_mode) reply.with_header("x-amz-object-lock-mode", *retention_mode);
    if (retain_until) {
        reply.with_header("x-amz-object-lock-retain-until-date",
                          date_time::rfc3339(*retain_until, date_time::Zone::Numeric));
    }
    // A hold that is off sends no header at all, not "OFF".
    if (legal_hold) reply.with_header("x-amz-object-lock-legal-hold", "ON");
    return reply;
}

}  // namespace quoravin::models::s3
