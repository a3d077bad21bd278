/*
 * Decodes percent-encoded keys and splits a copy source header into bucket, key and query.
 */
#include "services/s3/keys.hpp"

#include <algorithm>

#include "models/query.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::s3::keys {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digits inside the text: "%41" becomes "A", while "%4" at the end
        // stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Checked on the whole result, as one character may be spread over several escapes.
    if (!models::utf8::valid(out)) throw AwsError("InvalidArgument", "Invalid UTF-8 in key", 400);
    return out;
}

std::string CopySource::arn() const {
    return "arn:aws:s3:::" + bucket + (key ? "/" + *key : "");
}

bool CopySource::names_version() const {
    // Exactly one parameter: a repeated versionId does not count.
    return query.size() == 1 && query.front().first == "versionId";
}

bool CopySource::plain_query() const { return query.empty() || names_version(); }

CopySource copy_source(std::string_view header) {
    // The query is cut off before decoding, so "%3F" stays part of the key.
    const auto mark = header.find('?');
    const auto path = decode(header.substr(0, mark));
    // Without the min, a path of slashes alone would make substr throw; now the bucket is empty.
    const auto start = std::min(path.find_first_not_of('/'), path.size());
    const auto slash = path.find('/', start);
    CopySource source;
    source.bucket = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // "/b/k/x" gives bucket "b" and key "k/x"; "b/" gives an empty key, "b" none.
    if (slash != std::string::npos) source.key = path.substr(slash + 1);
    if (mark != std::string_view::npos) source.query = models::query::decode_form(header.substr(mark + 1));
    return source;
}

}  // namespace quoravin::services::s3::keys
