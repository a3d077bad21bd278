/*
 * Turns an operation name and its JSON members into the typed request that the vector store
 * executes. request_of finds the operation's row, checks the member names against allowed_members
 * and then calls the row's handler. A bad member value is not thrown from there but kept as a
 * refusal in its Member, so that the error surfaces where the store reads that member. execute
 * hands the outcome, request or refusal, to the store, and the terms in the same rows drive the
 * permission rules.
 */
#include "routes/s3vectors/requests.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3vectors/operations.hpp"
#include "routes/s3vectors/resolve.hpp"
#include "services/s3vectors/pages.hpp"
#include "services/s3vectors/validation.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace quoravin::routes::s3vectors {

namespace {

using nlohmann::json;
namespace svc = services::s3vectors;
namespace validation = services::s3vectors::validation;
using validation::find;
using validation::member_error;

// What `read` gives, or its refusal, to be raised where the operation reads the member.
template <class Read>
auto lazily(Read&& read) -> svc::Member<std::decay_t<decltype(read())>> {
    using Value = std::decay_t<decltype(read())>;
    // Only an AwsError becomes the member's refusal; any other exception passes through to the
    // caller.
    try {
        return svc::Member<Value>(read());
    } catch (const AwsError& error) {
        return svc::Member<Value>::refused(error);
    }
}

// The members every operation accepts.
struct Allowed {
    // The key into the table, compared as exact text with the name of the operation's row.
    std::string_view operation;
    std::vector<std::string_view> members;
};

const std::vector<Allowed>& allowed_members() {
    // Built on the first call and kept for the life of the program, so returning a reference is
    // sound. The views point at string literals, which live as long.
    static const std::vector<Allowed> table = [] {
        const std::vector<std::string_view> bucket = {"vectorBucketName", "vectorBucketArn"};
        // Operations on an index take indexArn or the two names; vectorBucketArn is not in this
        // list, unlike in the bucket's.
        const std::vector<std::string_view> index = {"indexArn", "indexName", "vectorBucketName"};
        // The base list is taken by value, so adding members for one operation leaves the shared
        // bucket and index lists as they were.
        const auto with = [](std::vector<std::string_view> base,
                             std::initializer_list<std::string_view> more) {
            base.insert(base.end(), more);
            return base;
        };
        return std::vector<Allowed>{
            {"CreateVectorBucket", {"vectorBucketName", "tags", "encryptionConfiguration"}},
            {"GetVectorBucket", bucket},
            {"DeleteVectorBucket", bucket},
            {"ListVectorBuckets", {"prefix", "maxResults", "nextToken"}},
            {"PutVectorBucketPolicy", with(bucket, {"policy"})},
            {"GetVectorBucketPolicy", bucket},
            {"DeleteVectorBucketPolicy", bucket},
            {"PutVectorBucketDefaultIndexMode", with(bucket, {"defaultIndexMode"})},
            {"CreateIndex",
             with(bucket, {"indexName", "dimension", "dataType", "distanceMetric",
                           "metadataConfiguration", "encryptionConfiguration", "tags"})},
            {"ListIndexes", with(bucket, {"prefix", "maxResults", "nextToken"})},
            {"GetIndex", index},
            {"DeleteIndex", index},
            {"UpdateIndexMode", with(index, {"indexMode"})},
            {"PutVectors", with(index, {"vectors"})},
            {"GetVectors", with(index, {"keys", "returnData", "returnMetadata"})},
            {"DeleteVectors", with(index, {"keys"})},
            {"ListVectors", with(index, {"maxResults", "nextToken", "returnData", "returnMetadata",
                                         "segmentCount", "segmentIndex"})},
            {"QueryVectors", with(index, {"queryVector", "topK", "filter", "returnDistance",
                                          "returnMetadata", "queryMode", "nextToken"})},
            {"TagResource", {"resourceArn", "tags"}},
            {"UntagResource", {"resourceArn", "tagKeys"}},
            {"ListTagsForResource", {"resourceArn"}},
        };
    }();
    return table;
}

}  // namespace

// Throws the member error unless every member of `input` is allowed for `operation`.
void fields(std::string_view operation, const json& input) {
    // The first row of that name decides. The names must match those of the operations table: an
    // operation listed there but not here falls through to the empty list below and so accepts no
    // members.
    for (const auto& row : allowed_members()) {
        if (row.operation == operation) return validation::object_fields(input, row.members);
    }
    validation::object_fields(input, {});
}

// Absent: false; else a JSON boolean.
svc::Flag boolean(const json& input, std::string_view member) {
    const auto* value = find(input, member);
    // An absent flag is a valid false, while one given as text or a number is a refusal and is not
    // converted.
    if (value == nullptr) return false;
    if (!value->is_boolean()) return svc::Flag::refused(member_error());
    return value->get<bool>();
}

// A JSON integer written without sign, fraction or exponent (the number's text as the request
// gave it is not kept, so an integral value held as a float is refused); absent: `fallback`
// when `optional`, else refused. The value must lie in [minimum, maximum].
svc::Count integer(const json& input, std::string_view member, bool optional,
                   std::uint64_t fallback, std::uint64_t minimum, std::uint64_t maximum) {
    // The fallback goes through the same range check as a given value, so an optional member needs
    // a fallback within its own limits. A required member never uses it, which is why dimension
    // and topK can pass 0 with a minimum of 1.
    std::uint64_t value = fallback;
    if (const auto* found = find(input, member)) {
        // The library holds integers in a signed or an unsigned form; a signed one is taken only
        // when it isn't negative, so the conversion to an unsigned value can't wrap. 5 passes,
        // while -5 and 5.0 are refused.
        if (found->is_number_unsigned() ||
            (found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
            value = found->get<std::uint64_t>();
        } else {
            return svc::Count::refused(
                member_error());  // negative, fractional, exponent or not a number
        }
    } else if (!optional) {
        return svc::Count::refused(member_error());
    }
    // Both limits are included: a dimension of 4096 passes and 4097 is refused.
    if (value < minimum || value > maximum) return svc::Count::refused(member_error());
    return value;
}

namespace {

// Present, a JSON string, not empty.
std::string text(const json& input, std::string_view member) {
    const auto* value = find(input, member);
    // The order of the tests matters: the string is only looked at once the member is known to
    // exist and to be a string, as get_ref throws on another type.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw member_error();
    }
    return value->get<std::string>();
}

// Absent: none; else as `text`.
std::optional<std::string> optional_text(const json& input, std::string_view member) {
    // Only absence gives none; a member given as an empty string still goes to text and is
    // refused.
    if (find(input, member) == nullptr) return std::nullopt;
    return text(input, member);
}

// Member `prefix`: absent gives ""; else a non-empty string of at most 63 bytes.
svc::Text prefix(const json& input) {
    const auto* value = find(input, "prefix");
    // An empty result can only mean that no prefix was given, since an empty string in the request
    // is refused below.
    if (value == nullptr) return std::string();
    if (!value->is_string()) return svc::Text::refused(member_error());
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > 63) return svc::Text::refused(member_error());
    return text;
}

// A required text whose refusal is kept for later. It is the form handlers use for members like
// policy and indexMode, whose meaning isn't checked here.
svc::Text required(const json& input, std::string_view member) {
    return lazily([&] { return text(input, member); });
}

// Sizes run from 1 to `largest`, with `default_size` used when maxResults is absent. ListVectors
// passes 500 and 1000, so it returns pages of 500 unless asked and takes up to 1000.
svc::PageRequest page(const json& input, std::uint64_t default_size, std::uint64_t largest) {
    return {integer(input, "maxResults", true, default_size, 1, largest),
            lazily([&] { return optional_text(input, "nextToken"); }), svc::scope_text(input)};
}

// The resolver's refusal is kept in the key, so the handler still goes on to read the other
// members. The index and tag target helpers below work the same way.
svc::BucketKey bucket(const json& input, const Scope& scope) {
    return lazily([&] { return resolve_bucket(scope.region, scope.account, input); });
}

svc::IndexKey index(const json& input, const Scope& scope) {
    return lazily([&] { return resolve_index(scope.region, scope.account, input); });
}

svc::TagTarget tag_target(const json& input, const Scope& scope) {
    return lazily([&] { return resolve_tag(scope.region, scope.account, input); });
}

// Absence is passed on as a null pointer for validation::tags to handle, as suits creations where
// tags are optional. TagResource can't use this helper because it must refuse absent tags.
svc::TagMap tags(const json& input) {
    return lazily([&] { return validation::tags(find(input, "tags")); });
}

// Takes the found value instead of the whole input, so that each creation can decide for itself
// what absence means.
svc::Member<json> encryption(const json* value) {
    return lazily([&] { return validation::encryption(value); });
}

// 1 to `most` vector keys.
svc::Texts vector_keys(const json& input, std::size_t most) {
    // The list is checked before its keys, and the first bad key refuses the whole member, not
    // just that key.
    return lazily([&] {
        auto keys = validation::strings(input, "keys", most);
        for (const auto& vector_key : keys) validation::vector_key(vector_key);
        return keys;
    });
}

// The components of the member `member` of `value`, which must be given.
svc::Components components(const json& value, std::string_view member) {
    // Takes any object as `value`, so it serves both the queryVector of a query and the data of
    // one vector in PutVectors.
    return lazily([&] {
        const auto* given = find(value, member);
        if (given == nullptr) throw member_error();
        return validation::components(*given);
    });
}

// The most vectors one PutVectors may carry. These limits are inclusive: 500 vectors pass and 501
// are refused.
constexpr std::size_t most_put = 500;
constexpr std::size_t most_get = 100;
constexpr std::size_t most_deleted = 500;
constexpr std::uint64_t most_top_k = 10'000;

// The scope is unnamed because no existing resource is resolved here; the parameter stays because
// handlers in the table share one signature.
svc::Request create_vector_bucket(const json& input, const Scope&) {
    return svc::CreateVectorBucket{required(input, "vectorBucketName"),
                                   encryption(find(input, "encryptionConfiguration")), tags(input)};
}

// Serves the operations whose only input is the bucket; the table picks the request type, as in
// on_bucket<svc::GetVectorBucket>. Input must be constructible from one bucket key.
template <class Input>
svc::Request on_bucket(const json& input, const Scope& scope) {
    return Input{bucket(input, scope)};
}

// The default and the largest page are both 500, so maxResults can only make a page smaller.
svc::Request list_vector_buckets(const json& input, const Scope&) {
    return svc::ListVectorBuckets{prefix(input), page(input, 500, 500)};
}

svc::Request put_vector_bucket_policy(const json& input, const Scope& scope) {
    return svc::PutVectorBucketPolicy{bucket(input, scope), required(input, "policy")};
}

svc::Request put_default_index_mode(const json& input, const Scope& scope) {
    return svc::PutVectorBucketDefaultIndexMode{bucket(input, scope),
                                                required(input, "defaultIndexMode")};
}

svc::Request create_index(const json& input, const Scope& scope) {
    // The values are positional and must follow the order of the fields in svc::CreateIndex;
    // several are plain texts, so two swapped by mistake would still compile.
    svc::CreateIndex out{
        bucket(input, scope),
        required(input, "indexName"),
        integer(input, "dimension", false, 0, 1, 4096),
        required(input, "dataType"),
        required(input, "distanceMetric"),
        lazily([&] { return validation::non_filterable(find(input, "metadataConfiguration")); }),
        std::nullopt,
        tags(input)};
    // An index created without the member keeps nullopt, so the store can tell "not given" from a
    // given configuration. CreateVectorBucket makes no such difference and passes the null pointer
    // on to the validation.
    if (const auto* given = find(input, "encryptionConfiguration")) {
        out.encryption_configuration = encryption(given);
    }
    return out;
}

// The counterpart of on_bucket for operations that need nothing but the index.
template <class Input>
svc::Request on_index(const json& input, const Scope& scope) {
    return Input{index(input, scope)};
}

svc::Request list_indexes(const json& input, const Scope& scope) {
    return svc::ListIndexes{bucket(input, scope), prefix(input), page(input, 500, 500)};
}

svc::Request update_index_mode(const json& input, const Scope& scope) {
    return svc::UpdateIndexMode{index(input, scope), required(input, "indexMode")};
}

svc::Request tag_resource(const json& input, const Scope& scope) {
    // Unlike for creations, tags are the point of this call, so their absence is refused before
    // the validation sees them.
    return svc::TagResource{tag_target(input, scope), lazily([&] {
                                const auto* given = find(input, "tags");
                                if (given == nullptr) throw member_error();
                                return validation::tags(given);
                            })};
}

svc::Request untag_resource(const json& input, const Scope& scope) {
    // The number of keys is bounded by the same limit as the tags themselves, most_tags. The
    // decoder passes a DELETE without any keys on as an empty array, so that case is left to
    // validation::strings.
    return svc::UntagResource{tag_target(input, scope), lazily([&] {
                                  return validation::strings(input, "tagKeys",
                                                             validation::tag_limits.most_tags);
                              })};
}

svc::Request list_tags_for_resource(const json& input, const Scope& scope) {
    return svc::ListTagsForResource{tag_target(input, scope)};
}

// One element of a PutVectors: refused whole when it is no object of "key", "data" and
// "metadata".
svc::Member<svc::PutInputVector> input_vector(const json& element) {
    // An element with a wrong shape or an unknown member has no fields worth reading and is
    // refused as a whole. Once the shape is right, a bad key or bad data is kept in its own field
    // instead.
    try {
        validation::object_fields(element, {"key", "data", "metadata"});
    } catch (const AwsError& error) {
        return svc::Member<svc::PutInputVector>::refused(error);
    }
    svc::PutInputVector out{lazily([&] {
                                auto key = text(element, "key");
                                validation::vector_key(key);
                                return key;
                            }),
                            components(element, "data"), std::nullopt};
    // The metadata is copied as it stands; without the member it stays nullopt.
    if (const auto* metadata = find(element, "metadata")) out.metadata = *metadata;
    return out;
}

svc::Request put_vectors(const json& input, const Scope& scope) {
    using Vectors = svc::Member<std::vector<svc::Member<svc::PutInputVector>>>;
    const auto* given = find(input, "vectors");
    // The type is tested before the size because a JSON object or string has a size too. A list
    // outside 1 to 500 elements is refused in one piece, and none of its elements are read.
    if (given == nullptr || !given->is_array() || given->empty() || given->size() > most_put) {
        // The index is still resolved, so the request carries both outcomes and the store can
        // raise them in its own order.
        return svc::PutVectors{index(input, scope), Vectors::refused(member_error())};
    }
    std::vector<svc::Member<svc::PutInputVector>> vectors;
    vectors.reserve(given->size());
    // Each element keeps its own result in the request's order, so one refused vector doesn't hide
    // the others.
    for (const auto& element : *given) vectors.push_back(input_vector(element));
    return svc::PutVectors{index(input, scope), std::move(vectors)};
}

svc::Request get_vectors(const json& input, const Scope& scope) {
    // A read takes at most 100 keys, a deletion up to 500.
    return svc::GetVectors{index(input, scope), vector_keys(input, most_get),
                           boolean(input, "returnData"), boolean(input, "returnMetadata")};
}

svc::Request delete_vectors(const json& input, const Scope& scope) {
    return svc::DeleteVectors{index(input, scope), vector_keys(input, most_deleted)};
}

// Without segment members the call reads segment 0 of 1. Because defaults hide whether a member
// was given, the comparison of the two absences records it: it is true when segmentCount and
// segmentIndex are both given or both absent, and false when just one is there.
svc::Request list_vectors(const json& input, const Scope& scope) {
    return svc::ListVectors{
        index(input, scope),
        integer(input, "segmentCount", true, 1, 1, 16),
        integer(input, "segmentIndex", true, 0, 0, 15),
        (find(input, "segmentCount") == nullptr) == (find(input, "segmentIndex") == nullptr),
        boolean(input, "returnData"),
        boolean(input, "returnMetadata"),
        page(input, 500, 1000)};
}

// queryVector and topK are required, with topK from 1 to 10'000, while queryMode may be absent. As
// maxResults is not among the allowed members, request_of refuses it before this runs, and page
// gives its default of 100.
svc::Request query_vectors(const json& input, const Scope& scope) {
    svc::QueryVectors out{index(input, scope), components(input, "queryVector"),
                          integer(input, "topK", false, 0, 1, most_top_k),
                          lazily([&] { return optional_text(input, "queryMode"); }), std::nullopt,
                          boolean(input, "returnMetadata"), boolean(input, "returnDistance"),
                          // A query's page size is fixed; maxResults is no member of it.
                          page(input, 100, 100)};
    // The filter is copied without a check at this point; nullopt means that the query has none.
    if (const auto* filter = find(input, "filter")) out.filter = *filter;
    return out;
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateVectorBucket", false, create_vector_bucket, {.creates = Creates::bucket}},
    {"GetVectorBucket", true, on_bucket<svc::GetVectorBucket>},
    {"ListVectorBuckets", true, list_vector_buckets, {.resource = Resource::every}},
    {"DeleteVectorBucket", false, on_bucket<svc::DeleteVectorBucket>},
    {"PutVectorBucketPolicy", false, put_vector_bucket_policy},
    {"GetVectorBucketPolicy", true, on_bucket<svc::GetVectorBucketPolicy>},
    {"DeleteVectorBucketPolicy", false, on_bucket<svc::DeleteVectorBucketPolicy>},
    {"PutVectorBucketDefaultIndexMode", false, put_default_index_mode},
    {"CreateIndex", false, create_index, {.creates = Creates::index}},
    {"GetIndex", true, on_index<svc::GetIndex>, {.resource = Resource::index}},
    {"ListIndexes", true, list_indexes},
    {"DeleteIndex", false, on_index<svc::DeleteIndex>, {.resource = Resource::index}},
    {"UpdateIndexMode", false, update_index_mode, {.resource = Resource::index}},
    {"TagResource", false, tag_resource, {.resource = Resource::named_by_arn}},
    {"UntagResource", false, untag_resource, {.resource = Resource::named_by_arn}},
    {"ListTagsForResource", true, list_tags_for_resource, {.resource = Resource::named_by_arn}},
    {"PutVectors", false, put_vectors, {.resource = Resource::index}},
    {"GetVectors", true, get_vectors, {.resource = Resource::index}},
    {"DeleteVectors", false, delete_vectors, {.resource = Resource::index}},
    {"ListVectors", true, list_vectors,
     {.reads_when_true = {"returnData", "returnMetadata"}, .resource = Resource::index}},
    {"QueryVectors", true, query_vectors,
     {.reads_when_given = "filter", .reads_when_true = {"returnMetadata"},
      .resource = Resource::index}},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

// Gives a null pointer for a name outside the table, which callers must test. The static_assert
// above ties the rows to operations::names, so a name added to only one of them doesn't compile.
const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

// The span views the constexpr table itself, so it stays valid for the whole run.
std::span<const Operation> operation_rows() { return operations_table.rows(); }

svc::Member<svc::Request> request_of(std::string_view operation, const json& input,
                                     const Scope& scope) {
    using Decoded = svc::Member<svc::Request>;
    // The row must be found first, since both the member check and the handler depend on it. The
    // three kinds of failure come back as a refused Member, not as an AwsError thrown at the
    // caller.
    const auto* row = operation_named(operation);
    if (row == nullptr) {
        return Decoded::refused(
            AwsError("NotImplementedException", "Unknown S3 Vectors operation", 501));
    }
    try {
        // Unknown member names refuse the whole request before any value is read, so they win over
        // errors in the values.
        fields(row->name, input);
    } catch (const AwsError& error) {
        return Decoded::refused(error);
    }
    return row->handler(input, scope);
}

json execute(svc::VectorStore& store, const AwsRequest& request, std::string_view operation,
             const json& input) {
    const auto& region = request.region.name();
    // The owner comes from the ARN in the verified header, never from the members of the call; an
    // absent header is read as an empty ARN.
    const auto owner = models::iam::principal_of(
        request.header(models::request::verified_arn_header).value_or(""));
    // A refused request is handed over too, with the operation's name beside it, so raising the
    // refusal is left to the store.
    return store.execute(region, operation, request_of(operation, input, {region, store.account()}),
                         owner);
}

models::authorization::ResourceAuthorization authorization(svc::VectorStore& store,
                                                           const AwsRequest& request,
                                                           const json& input,
                                                           const std::string& resource) {
    // True only on a connection the gateway saw arrive over TLS.
    const bool secure = request.header(models::request::secure_transport_header) == "true";
    // The tags are read directly and not through lazily, so an AwsError from their validation
    // leaves this function at once instead of being kept for later.
    return store.authorization(request.region.name(), secure, validation::tags(find(input, "tags")),
                               resource);
}

}  // namespace quoravin::routes::s3vectors
