/*
 * Splits the header at "&" and "=" first and decodes each part afterwards, so an escaped "%26" or
 * "%3D" stays inside its key or value.
 */
#include "routes/s3/tagging_header.hpp"

#include "models/error.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::s3::objects {

std::vector<models::s3::Tag> tagging(std::string_view header) {
    std::vector<models::s3::Tag> tags;
    while (!header.empty()) {
        const auto amp = header.find('&');
        const auto pair = header.substr(0, amp);
        // Moves on before the empty pair is skipped, so "a=1&&b=2" gives two tags and the loop
        // still ends.
        header = amp == std::string_view::npos ? std::string_view() : header.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first "=" divides: "k=a=b" has the value "a=b".
        const auto equals = pair.find('=');
        models::s3::Tag tag{models::query::percent_decode(pair.substr(0, equals), true),
                            equals == std::string_view::npos
                                ? std::string()
                                : models::query::percent_decode(pair.substr(equals + 1), true)};
        if (!models::utf8::valid(tag.key) || !models::utf8::valid(tag.value)) {
            throw AwsError("InvalidTag", "Invalid or duplicate tag", 400);
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace quoravin::routes::s3::objects
