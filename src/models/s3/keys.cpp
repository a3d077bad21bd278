/*
 * Decodes percent-encoded keys and splits a copy-source header into bucket, key and query, from
 * which the source's ARN and version check follow.
 */
#include "models/s3/keys.hpp"

#include <algorithm>

#include "models/query.hpp"
#include "models/s3/arns.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::s3::keys {

std::string decode(std::string_view text) {
    auto out = models::query::percent_decode(text, false);
    // The check follows decoding because an escape such as "%FF" yields a bad byte.
    if (!models::utf8::valid(out)) throw AwsError("InvalidArgument", "Invalid UTF-8 in key", 400);
    return out;
}

std::string CopySource::arn() const { return key ? object_arn(bucket, *key) : bucket_arn(bucket); }

bool CopySource::names_version() const {
    return query.size() == 1 && query.front().first == "versionId";
}

bool CopySource::plain_query() const { return query.empty() || names_version(); }

CopySource copy_source(std::string_view header) {
    // The "?" is sought before decoding, so "b/a%3Fc" keeps its mark in the key "a?c".
    const auto mark = header.find('?');
    const auto path = decode(header.substr(0, mark));
    // A path of slashes alone finds no start; the minimum turns that into an empty bucket instead
    // of a throw from substr.
    const auto start = std::min(path.find_first_not_of('/'), path.size());
    const auto slash = path.find('/', start);
    CopySource source;
    source.bucket =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash != std::string::npos) source.key = path.substr(slash + 1);
    if (mark != std::string_view::npos)
        source.query = models::query::decode_form(header.substr(mark + 1));
    return source;
}

}  // namespace quoravin::models::s3::keys
