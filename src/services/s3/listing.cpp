#include "services/s3/listing.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/json/writer.hpp"

namespace quoravin::services::s3::listing {

namespace {

using models::error::AwsError;

AwsError invalid_token() { return AwsError("InvalidArgument", "Invalid continuation token", 400); }

// The least text greater than every text that begins with `prefix`; nothing when none is (the
// prefix is all 0xFF bytes).
std::optional<std::string> past(std::string_view prefix) {
    std::string next(prefix);
    while (!next.empty() && static_cast<unsigned char>(next.back()) == 0xFF) next.pop_back();
    if (next.empty()) return std::nullopt;
    next.back() = static_cast<char>(static_cast<unsigned char>(next.back()) + 1);
    return next;
}

// A position in an ordered map of keys that walks forward by seeking.
template <class Map>
class Seeker {
  public:
    Seeker(const Map& map, std::string_view from) : map_(map), it_(map.lower_bound(from)) {}
    bool done() const { return it_ == map_.end(); }
    const auto& operator*() const { return *it_; }
    void next() { ++it_; }
    // Moves past every key that begins with `prefix`.
    void skip(std::string_view prefix) {
        const auto beyond = past(prefix);
        it_ = beyond ? map_.lower_bound(*beyond) : map_.end();
    }

  private:
    const Map& map_;
    typename Map::const_iterator it_;
};

std::string_view version_id(const ObjectPtr& object) {
    return object->version_id ? std::string_view(*object->version_id) : "null";
}

// Standard base64 of the compact JSON array [1, fields...].
std::string encode_fields(std::initializer_list<std::string_view> fields) {
    std::string text = "[1";
    for (const auto field : fields) {
        text += ',';
        models::json::append_string(text, field);
    }
    text += ']';
    return models::base64::encode(text);
}

// The `count` fields of a token encode_fields wrote. Throws "Invalid continuation token".
std::vector<std::string> decode_fields(std::string_view token, std::size_t count) {
    const auto bytes = models::base64::decode(token);
    if (!bytes) throw invalid_token();
    nlohmann::json array;
    try {
        array = models::json::parse(*bytes);
    } catch (const std::exception&) {
        throw invalid_token();
    }
    if (!array.is_array() || array.size() != count + 1 || !array[0].is_number_integer() ||
        array[0].get<std::int64_t>() != 1) {
        throw invalid_token();
    }
    std::vector<std::string> fields;
    fields.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        if (!array[i].is_string()) throw invalid_token();
        fields.push_back(array[i].get<std::string>());
    }
    return fields;
}

}  // namespace

std::string encode_token(std::string_view account, const Bucket& bucket, std::string_view prefix,
                         std::string_view delimiter, std::string_view last) {
    return encode_fields({account, bucket.name, bucket.region, prefix, delimiter, last});
}

std::optional<std::string> decode_token(const std::optional<std::string>& token,
                                        const Bucket& bucket, std::string_view prefix,
                                        std::string_view delimiter, std::string_view account) {
    if (!token) return std::nullopt;
    auto fields = decode_fields(*token, 6);
    if (fields[0] != account || fields[1] != bucket.name || fields[2] != bucket.region ||
        fields[3] != prefix || fields[4] != delimiter) {
        throw invalid_token();
    }
    return std::move(fields[5]);
}

std::string encode_bucket_token(std::string_view account, std::string_view prefix,
                                std::string_view region, std::string_view last) {
    return encode_fields({"buckets", account, prefix, region, last});
}

std::optional<std::string> decode_bucket_token(const std::optional<std::string>& token,
                                               std::string_view account, std::string_view prefix,
                                               std::string_view region) {
    if (!token) return std::nullopt;
    auto fields = decode_fields(*token, 5);
    if (fields[0] != "buckets" || fields[1] != account || fields[2] != prefix ||
        fields[3] != region) {
        throw invalid_token();
    }
    return std::move(fields[4]);
}

std::optional<std::string_view> common_prefix(std::string_view key, std::string_view prefix,
                                              std::string_view delimiter) {
    if (delimiter.empty()) return std::nullopt;
    const auto at = key.find(delimiter, prefix.size());
    if (at == std::string_view::npos) return std::nullopt;
    return key.substr(0, at + delimiter.size());
}

void add_entry(Entries& entries, std::string_view prefix, std::string_view delimiter,
               std::string_view key, const ObjectPtr& object) {
    if (const auto folded = common_prefix(key, prefix, delimiter)) {
        entries.insert_or_assign(std::string(*folded), nullptr);
        return;
    }
    entries.insert_or_assign(std::string(key), object);
}

ListResult page(const Bucket& bucket, const ListRequest& request, std::string_view account) {
    const auto token = decode_token(request.continuation_token, bucket, request.prefix,
                                    request.delimiter, account);
    const std::string start = token ? *token : request.start_after;
    ListResult result;
    if (request.max_keys == 0) return result;

    // Gathers one entry more than the page holds, to know whether more remain.
    Seeker seek(bucket.objects, std::max<std::string_view>(request.prefix, start));
    while (!seek.done() && result.entries.size() <= request.max_keys) {
        const auto& [key, object] = *seek;
        if (!std::string_view(key).starts_with(request.prefix)) break;
        if (const auto folded = common_prefix(key, request.prefix, request.delimiter)) {
            // One entry for every key under it.
            const std::string name(*folded);
            if (name > start) result.entries.push_back({name, nullptr});
            seek.skip(name);
            continue;
        }
        if (key > start) result.entries.push_back({key, object});
        seek.next();
    }
    if (result.entries.size() > request.max_keys) {
        result.entries.pop_back();
        result.next_token = encode_token(account, bucket, request.prefix, request.delimiter,
                                         result.entries.back().name);
    }
    return result;
}

VersionPage versions(const Bucket& bucket, const VersionRequest& request) {
    VersionPage page;
    const auto from = std::max<std::string_view>(request.prefix, request.key_marker);
    // Keys with a version list, and keys whose only version is the current record.
    Seeker listed(bucket.versions, from);
    Seeker current(bucket.objects, from);
    std::size_t collected = 0;
    const auto full = [&] { return collected > request.max_keys; };
    while (!full()) {
        // The next key of the working set: a version list wins over a current record.
        const bool has_list = !listed.done();
        const bool has_current = !current.done();
        if (!has_list && !has_current) break;
        const std::string_view list_key = has_list ? std::string_view((*listed).first) : "";
        const std::string_view current_key = has_current ? std::string_view((*current).first) : "";
        const bool from_list = has_list && (!has_current || list_key <= current_key);
        const std::string key(from_list ? list_key : current_key);
        const auto advance = [&] {
            if (has_list && list_key == key) listed.next();
            if (has_current && current_key == key) current.next();
        };
        if (!std::string_view(key).starts_with(request.prefix)) break;
        if (key == request.key_marker && !request.version_id_marker) {
            advance();
            continue;
        }
        if (const auto folded = common_prefix(key, request.prefix, request.delimiter)) {
            const std::string name(*folded);
            if (name > request.key_marker) {
                page.entries.push_back({name, nullptr, false});
                ++collected;
            }
            listed.skip(name);
            current.skip(name);
            continue;
        }
        models::s3::VersionList only;
        const models::s3::VersionList* list = nullptr;
        if (from_list && !(*listed).second.empty()) {
            list = &(*listed).second;
        } else if (has_current && current_key == key) {
            only.push_back((*current).second);
            list = &only;
        }
        std::size_t first = 0;
        bool latest = true;
        if (list && key == request.key_marker) {
            const auto found = std::find_if(list->begin(), list->end(), [&](const ObjectPtr& v) {
                return version_id(v) == *request.version_id_marker;
            });
            if (found == list->end()) {
                throw AwsError("InvalidArgument", "Invalid version marker", 400);
            }
            first = static_cast<std::size_t>(found - list->begin()) + 1;
            latest = false;
        }
        if (list) {
            for (std::size_t i = first; i < list->size() && !full(); ++i) {
                page.entries.push_back({key, (*list)[i], latest && i == 0});
                ++collected;
            }
        }
        advance();
    }
    if (request.max_keys != 0 && page.entries.size() > request.max_keys) page.truncated = true;
    if (page.entries.size() > request.max_keys) page.entries.resize(request.max_keys);
    return page;
}

}  // namespace quoravin::services::s3::listing
