/*
 * Runs S3 Vectors calls on the catalog kept by the logged state and gathers what an authorization
 * decision needs from it. `execute` visits the decoded request into its handler: a read gets a
 * copied catalog and a null change, a change gets the live catalog and is measured before it
 * commits. Ranked query lists live apart from that state, under their own mutex, so that later
 * pages can reuse them.
 */
#include "services/s3vectors/vector_store.hpp"

#include <limits>
#include <variant>

#include "services/s3vectors/resolve.hpp"

namespace quoravin::services::s3vectors {

namespace {

using nlohmann::json;

// Goes through whole milliseconds: 1790726399999 ms becomes 1790726399.999.
double seconds_now(const clock::Clock& clock) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
            .count();
    return static_cast<double>(millis) / 1000.0;
}

}  // namespace

// Members are built in declaration order, so `account_` copies `account` before `state_` moves it
// away, and `clock_` is set before `state_` takes it. Keep `state_` declared last.
VectorStore::VectorStore(std::string account, std::shared_ptr<const clock::Clock> clock,
                         std::string name_space)
    : LoggedLifecycle(state_, "S3 Vectors requires an encrypted snapshot store"),
      account_(account),
      clock_(std::move(clock)),
      state_(clock_, Book(std::move(account)), {"S3 Vectors", std::move(name_space), 0}) {}

json VectorStore::execute(const std::string& region, std::string_view name,
                          const Member<Request>& input, std::string_view owner) {
    // An input refused as a whole throws here, before the catalog is touched.
    const auto& request = *input;
    const Call call{*this, name, region, seconds_now(*clock_), owner};
    const auto run = [&](const VectorCatalog& catalog, Change* change) {
        return std::visit(
            [&](const auto& decoded) { return handle(call, decoded, catalog, change); }, request);
    };
    const bool read_only =
        std::visit([](const auto& decoded) { return decoded.read_only; }, request);
    if (read_only) {
        // The catalog as the lock shows it, once what it shows is durable; the work runs after.
        VectorCatalog seen;
        state_.commit([&](Book&, Change& change, std::int64_t) { seen = change.state(); },
                      engine::Settle::record_or_reads);
        return run(seen, nullptr);
    }
    json reply;
    state_.commit(
        [&](Book& book, Change& change, std::int64_t) {
            reply = run(change.state(), &change);
            // Checked after the handler, so the operation's own refusal comes first.
            const auto revision = change.state().revision;
            if (revision == std::numeric_limits<std::uint64_t>::max()) {
                throw AwsError::internal("Vector revision exhausted");
            }
            // Set before measuring, as the revision's digits count towards the length: 9 to 10
            // adds a byte.
            change.set_revision(revision + 1);
            if (models::s3vectors::catalog_length(change.state()) > catalog_limit) {
                throw quota_exceeded();
            }
            if (book.past_share(change.state(), change)) throw book.over_share();
        },
        engine::Settle::record);
    // Reached only once the commit has returned; a throw inside it yields no reply.
    return reply;
}

models::authorization::ResourceAuthorization VectorStore::authorization(
    const std::string& region, bool secure, const std::map<std::string, std::string>& tags,
    const std::string& resource) {
    models::authorization::ResourceAuthorization out;
    out.context["aws:ResourceAccount"] = {account_};
    out.context["s3vectors:ResourceAccount"] = {account_};
    out.context["aws:SecureTransport"] = {secure ? "true" : "false"};
    if (!tags.empty()) {
        auto& keys = out.context["aws:TagKeys"];
        for (const auto& [key, value] : tags) {
            keys.push_back(key);
            out.context["aws:RequestTag/" + key] = {value};
        }
    }
    if (resource == "*") return out;
    // The prefix carries region and account, so an ARN of another region or account is foreign.
    const auto prefix = bucket_arn(region, account_, "");
    if (!resource.starts_with(prefix)) throw foreign_arn();
    const auto rest = resource.substr(prefix.size());
    // For "vecb/index/idx" the split is 4: "vecb" names the bucket and the index name starts 7
    // further, past "/index/". Without an index, `npos` keeps the whole rest.
    const auto split = rest.find("/index/");
    const auto bucket_key = region + "/" + rest.substr(0, split);
    const auto bucket = state_.read([&](const VectorCatalog& catalog, const Book&) -> BucketPtr {
        const auto* found = catalog.buckets.find(bucket_key);
        return found ? *found : nullptr;
    });
    // An unknown bucket is no error here; the context goes back without a policy.
    if (!bucket) return out;
    if (bucket->policy) out.policies.push_back({bucket->arn + "/policy", *bucket->policy});
    const models::s3vectors::Tags* resource_tags = &bucket->tags;
    if (split != std::string::npos) {
        const auto* index = bucket->indexes.find(rest.substr(split + 7));
        // A missing index gives no resource tags, rather than the bucket's.
        resource_tags = index ? &(*index)->tags : nullptr;
    }
    if (resource_tags != nullptr) {
        for (const auto& [key, value] : *resource_tags) {
            out.context["aws:ResourceTag/" + key] = {value};
        }
    }
    return out;
}

VectorStore::Ranked VectorStore::ranked(const std::string& scope) const {
    const std::lock_guard lock(ranked_mutex_);
    for (const auto& [kept, items] : ranked_) {
        // The shared pointer keeps the list alive for the caller even if it is dropped from the
        // queue meanwhile.
        if (kept == scope) return items;
    }
    return nullptr;
}

void VectorStore::keep_ranked(std::string scope, Ranked items) const {
    // Enough for a few callers paging at once; each list holds at most 10000 small items.
    constexpr std::size_t kept_queries = 8;
    const std::lock_guard lock(ranked_mutex_);
    for (const auto& [kept, list] : ranked_) {
        if (kept == scope) return;
    }
    ranked_.emplace_back(std::move(scope), std::move(items));
    // The ninth list pushes out the one added first; a lookup does not renew a list's place.
    if (ranked_.size() > kept_queries) ranked_.pop_front();
}

VectorCatalog VectorStore::catalog() {
    return state_.read([](const VectorCatalog& catalog, const Book&) { return catalog; });
}

}  // namespace quoravin::services::s3vectors
