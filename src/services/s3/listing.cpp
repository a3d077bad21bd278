/*
 * Turns the ordered key maps of one bucket record into pages, resuming each page by seeking to a
 * name instead of counting entries. Current objects resume from a token, or else from a start
 * name. Versions resume from a key marker and an optional version marker, merging two maps in key
 * order. Both walks gather one entry past the limit to learn whether more remain, and both fold
 * keys by the same rule, so a folded name can itself be a resume point.
 */
#include "services/s3/listing.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/aws/paging.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::listing {

namespace {

using models::error::AwsError;

AwsError invalid_token() { return AwsError("InvalidArgument", "Invalid continuation token", 400); }

// The least text greater than every text that begins with `prefix`; nothing when none is (the
// prefix is all 0xFF bytes).
std::optional<std::string> past(std::string_view prefix) {
    // Trailing 0xFF bytes go first because they cannot be raised by one: "ab\xFF" becomes "ab" and
    // then "ac", while "a/" becomes "a0". This relies on the maps ordering keys by unsigned bytes.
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
    // Holds a reference to the map, which must outlive the seeker and stay unchanged while it
    // walks. The first position is the key equal to `from` if there is one, so callers drop that
    // key themselves.
    Seeker(const Map& map, std::string_view from) : map_(map), it_(map.lower_bound(from)) {}
    bool done() const { return it_ == map_.end(); }
    const auto& operator*() const { return *it_; }
    void next() { ++it_; }
    // Moves past every key that begins with `prefix`.
    void skip(std::string_view prefix) {
        // One seek replaces a step over each key under the prefix, so a large folded group costs
        // no more than a small one.
        const auto beyond = past(prefix);
        it_ = beyond ? map_.lower_bound(*beyond) : map_.end();
    }

  private:
    const Map& map_;
    typename Map::const_iterator it_;
};

// A record without an id goes by "null", the text a version marker must carry to match it. The
// view points into the record and lasts no longer than it does.
std::string_view version_id(const ObjectPtr& object) {
    return object->version_id ? std::string_view(*object->version_id) : "null";
}

// What a key listing's token is bound to: the account, the bucket and its region, the prefix and
// the delimiter.
nlohmann::json key_scope(std::string_view account, const Bucket& bucket, std::string_view prefix,
                         std::string_view delimiter) {
    // An array keeps the field boundaries, so prefix "a" with delimiter "b" differs from prefix
    // "ab" with none. The leading word keeps key tokens apart from bucket tokens.
    return nlohmann::json::array({"keys", account, bucket.name, bucket.region, prefix, delimiter});
}

// What a ListBuckets token is bound to: the account, the prefix and the region asked for.
nlohmann::json bucket_scope(std::string_view account, std::string_view prefix,
                            std::string_view region) {
    return nlohmann::json::array({"buckets", account, prefix, region});
}

// The name a token of `scope` resumes after; "Invalid continuation token" for any other text.
std::optional<std::string> resumed_after(const std::optional<std::string>& token,
                                         const nlohmann::json& scope) {
    if (!token) return std::nullopt;
    const auto invalid = invalid_token();
    // The same error fills all four slots, so a caller cannot tell one reason for refusal from
    // another.
    const auto last = models::aws::paging::read(*token, {models::aws::paging::scope_of(scope)},
                                                {invalid, invalid, invalid, invalid});
    // A token can match the scope and still hold a position of another type, such as the number 3;
    // without this check get would throw a JSON error instead.
    if (!last.is_string()) throw invalid;
    return last.get<std::string>();
}

}  // namespace

std::string encode_token(std::string_view account, const Bucket& bucket, std::string_view prefix,
                         std::string_view delimiter, std::string_view last) {
    return models::aws::paging::issue(
        {models::aws::paging::scope_of(key_scope(account, bucket, prefix, delimiter))},
        std::string(last));
}

std::optional<std::string> decode_token(const std::optional<std::string>& token,
                                        const Bucket& bucket, std::string_view prefix,
                                        std::string_view delimiter, std::string_view account) {
    return resumed_after(token, key_scope(account, bucket, prefix, delimiter));
}

std::string encode_bucket_token(std::string_view account, std::string_view prefix,
                                std::string_view region, std::string_view last) {
    return models::aws::paging::issue(
        {models::aws::paging::scope_of(bucket_scope(account, prefix, region))}, std::string(last));
}

std::optional<std::string> decode_bucket_token(const std::optional<std::string>& token,
                                               std::string_view account, std::string_view prefix,
                                               std::string_view region) {
    return resumed_after(token, bucket_scope(account, prefix, region));
}

std::optional<std::string_view> common_prefix(std::string_view key, std::string_view prefix,
                                              std::string_view delimiter) {
    if (delimiter.empty()) return std::nullopt;
    // The search starts after the prefix, so delimiters inside the prefix do not count. With
    // prefix "photos/", the key "photos/2024/a.jpg" has its next "/" at 11 and yields its first 12
    // bytes, "photos/2024/". The result is a view into `key`.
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
    // The token is decoded before the check for a zero limit, so a bad token is refused even when
    // no keys are asked for. A token takes precedence over `start_after`.
    const auto token = decode_token(request.continuation_token, bucket, request.prefix,
                                    request.delimiter, account);
    const std::string start = token ? *token : request.start_after;
    ListResult result;
    if (request.max_keys == 0) return result;

    // Gathers one entry more than the page holds, to know whether more remain.
    Seeker seek(bucket.objects, std::max<std::string_view>(request.prefix, start));
    while (!seek.done() && result.entries.size() <= request.max_keys) {
        const auto& [key, object] = *seek;
        // Keys sharing a prefix are adjacent and the walk starts no earlier than the prefix, so
        // the first key outside it ends the listing.
        if (!std::string_view(key).starts_with(request.prefix)) break;
        if (const auto folded = common_prefix(key, request.prefix, request.delimiter)) {
            // One entry for every key under it.
            const std::string name(*folded);
            // A start of "a/" or "a/1" still lands on keys that fold into "a/". The folded name is
            // compared, not the key, so a prefix already listed does not return on the next page.
            if (name > start) result.entries.push_back({name, nullptr});
            seek.skip(name);
            continue;
        }
        if (key > start) result.entries.push_back({key, object});
        seek.next();
    }
    if (result.entries.size() > request.max_keys) {
        // With a limit of 1 and "a/" and "b" gathered, "b" is dropped and the token names "a/".
        // The limit is at least 1 here, so an entry is left to name.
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
        // On a tie the list is chosen, and `advance` then moves both seekers, so a key held in
        // both maps is reported once.
        const bool from_list = has_list && (!has_current || list_key <= current_key);
        const std::string key(from_list ? list_key : current_key);
        const auto advance = [&] {
            if (has_list && list_key == key) listed.next();
            if (has_current && current_key == key) current.next();
        };
        if (!std::string_view(key).starts_with(request.prefix)) break;
        // Without a version marker the whole marker key counts as already listed. Past this point,
        // a key equal to the marker implies that a version marker is present, which the
        // dereference in the search below depends on.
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
            // Keys under the folded prefix may sit in either map, so both seekers must leave it or
            // the prefix would be listed again.
            listed.skip(name);
            current.skip(name);
            continue;
        }
        models::s3::VersionList only;
        const models::s3::VersionList* list = nullptr;
        // An empty list falls back to the current record of the same key. `only` is declared
        // outside the branches because `list` may point to it until the loop below ends.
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
            // Resuming after the last version makes `first` equal the list size, so the loop adds
            // nothing and the walk goes on to the next key.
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
    // A limit of 0 still gathers one entry, which the resize removes, but the page is not reported
    // as truncated.
    if (request.max_keys != 0 && page.entries.size() > request.max_keys) page.truncated = true;
    if (page.entries.size() > request.max_keys) page.entries.resize(request.max_keys);
    return page;
}

}  // namespace quoravin::services::s3::listing
