/*
 * Translates the permission targets of an S3 request into S3 Tables targets where they name a
 * backing bucket, or refuses them. `rewrite` and `admit` share one pass, `rewritten`, which looks
 * buckets up in the catalog and leaves the rules to `data_targets`; they differ in whether
 * listings are decided. `concerns` goes by names alone, so `admit` can let other requests through
 * without a catalog read.
 */
#include "routes/s3/tables.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "models/s3/keys.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/backing.hpp"
#include "routes/s3/transport.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::routes::s3::tables {

namespace {

using services::s3tables::BackingBucket;

AwsError refused() { return services::s3tables::backing_refused(); }

// The catalog's account of each backing bucket the targets name, read once per bucket.
class Backings {
  public:
    explicit Backings(services::s3tables::TableStore& store) : store_(store) {}

    // A bucket the catalog does not know is remembered as an empty entry, so it is not asked for
    // again. The pointer stays valid as long as this object, because map nodes do not move when
    // others are added.
    const BackingBucket* find(std::string_view bucket) {
        auto [found, fresh] = read_.try_emplace(std::string(bucket));
        if (fresh) found->second = store_.backing_bucket(bucket);
        return found->second ? &*found->second : nullptr;
    }

  private:
    services::s3tables::TableStore& store_;
    std::map<std::string, std::optional<BackingBucket>, std::less<>> read_;
};

// The S3 Tables targets of one target on the backing bucket `backing`; `prefix` is the
// listing's. Throws `refused()`.
Targets table_targets(const BackingBucket& backing, std::string_view action,
                      const backing::S3Resource& named, std::string_view prefix,
                      bool decide_lists) {
    // The key is passed only when the resource names an object, which keeps a target on the bucket
    // itself apart from one on a key.
    return services::s3tables::data_targets(
        backing, action, named.object ? std::optional<std::string_view>(named.key) : std::nullopt,
        prefix, decide_lists);
}

// The copy source's bucket; empty without one (or with one the copy's rules refuse).
std::string source_bucket(const AwsRequest& request) {
    const auto header = request.header("x-amz-copy-source");
    if (!header) return {};
    try {
        return models::s3::keys::copy_source(*header).bucket;
    } catch (const AwsError&) {
        return {};
    }
}

// Targets on other buckets pass through unchanged and in order: in a copy from an ordinary bucket
// to a backing one, the source's target stays and the destination's is replaced.
std::optional<Targets> rewritten(services::s3tables::TableStore& store, const AwsRequest& request,
                                 const Targets& targets, bool decide_lists) {
    Backings backings(store);
    const auto prefix = request.query_value("prefix").value_or("");
    Targets out;
    bool rewritten = false;
    for (const auto& target : targets) {
        const auto named = backing::s3_resource(target.resource);
        const auto* found = named ? backings.find(named->bucket) : nullptr;
        if (found == nullptr) {
            out.push_back(target);
            continue;
        }
        // Set before the rules run, so a backing bucket that yields no targets gives an empty list
        // and not "nothing to rewrite".
        rewritten = true;
        // Several keys can belong to one table; equal pairs of action and resource are kept once.
        for (auto& each : table_targets(*found, target.action, *named, prefix, decide_lists)) {
            if (std::find_if(out.begin(), out.end(), [&](const auto& kept) {
                    return kept.action == each.action && kept.resource == each.resource;
                }) == out.end()) {
                out.push_back(std::move(each));
            }
        }
    }
    if (!rewritten) return std::nullopt;
    return out;
}

}  // namespace

bool backs(services::s3tables::TableStore& store, std::string_view bucket) {
    // The name is checked first, so ordinary buckets cost no catalog read.
    if (!services::s3tables::backing_name(bucket)) return false;
    try {
        return store.backing_bucket(bucket).has_value();
    } catch (const AwsError&) {
        return false;
    }
}

bool concerns(const AwsRequest& request) {
    return services::s3tables::backing_name(transport::address(request.path).bucket) ||
           services::s3tables::backing_name(source_bucket(request));
}

std::optional<Targets> rewrite(services::s3tables::TableStore& store, const AwsRequest& request,
                               const Targets& targets) {
    return rewritten(store, request, targets, true);
}

void admit(services::s3tables::TableStore& store, const AwsRequest& request) {
    if (!concerns(request)) return;
    Targets targets;
    try {
        targets = actions::targets(request);
    } catch (const AwsError& error) {
        // A request the rows do not cover is refused on a backing bucket as anywhere else.
        if (error.code != "AccessDenied") throw;
        Backings backings(store);
        if (backings.find(transport::address(request.path).bucket)) throw refused();
        // A bucket that has only the name of a backing bucket, without a catalog entry, is left to
        // the usual handling.
        return;
    }
    // The result is dropped: the call is made for the refusals it throws.
    rewritten(store, request, targets, false);
}

}  // namespace quoravin::routes::s3::tables
