/*
 * Keeps per-Outpost usage in step with single-bucket changes and decides whether a change still
 * fits. `change` computes a difference without touching the figures, `check` overlays it on them
 * and throws when the result is not allowed, and `apply` folds it in. A change holds only for the
 * figures it was computed from, so no other change may be applied in between. A blob's bytes count
 * once per Outpost, however many records or buckets there refer to it, so usage moves only when a
 * reference count leaves or reaches zero. `check_all` reaches the same verdict from the bare
 * state, without kept figures.
 */
#include "services/s3/quota/outposts.hpp"

#include <algorithm>

#include "models/decimal.hpp"
#include "models/utf8.hpp"
#include "services/s3/quota/estimate.hpp"
#include "services/s3/record_diff.hpp"

namespace quoravin::services::s3::quota {

using models::error::AwsError;
using models::s3::Bucket;
using models::s3::Object;

namespace {

constexpr const char* kOutpostsArn = "x-quoravin-outposts-arn";
constexpr const char* kOutpostsCapacity = "x-quoravin-outposts-capacity";

// A member with a fault has no usable Outpost or capacity, so it adds nothing to the figures, just
// like a bucket without the marker.
bool placed(const std::optional<Outposts::Member>& member) {
    return member && member->fault == Outposts::Member::Fault::none;
}

void refuse_fault(const Outposts::Member& member) {
    if (member.fault == Outposts::Member::Fault::marker) {
        throw AwsError::internal("Invalid Outposts model marker");
    }
    if (member.fault == Outposts::Member::Fault::capacity) throw quota_error();
}

AwsError exhausted() {
    return AwsError("InsufficientStorage", "Configured Outposts capacity is exhausted", 507);
}

}  // namespace

// The marker is read first: without it a capacity setting is ignored, and a marker that is not
// UTF-8 is reported even when the capacity is unreadable too. A missing capacity is the same fault
// as one that does not parse.
std::optional<Outposts::Member> Outposts::member(const Bucket& bucket) {
    auto arn = bucket.settings.find(kOutpostsArn);
    if (arn == bucket.settings.end()) return std::nullopt;
    Member member;
    if (!models::utf8::valid(arn->second)) {
        member.fault = Member::Fault::marker;
        return member;
    }
    // "arn:o-1/bucket/one" gives "arn:o-1". Without "/bucket/" the search returns npos and the
    // whole marker becomes the name.
    member.outpost = arn->second.substr(0, arn->second.find("/bucket/"));
    // A decimal unsigned 64-bit capacity, optionally after one "+".
    auto found = bucket.settings.find(kOutpostsCapacity);
    if (found == bucket.settings.end() || !models::utf8::valid(found->second)) {
        member.fault = Member::Fault::capacity;
        return member;
    }
    const auto capacity = models::decimal::parse_unsigned(found->second);
    if (!capacity) {
        member.fault = Member::Fault::capacity;
        return member;
    }
    member.capacity = *capacity;
    return member;
}

// Adds the buckets one at a time as changes from nothing, so a walk and later updates share one
// way of counting. It refuses nothing: a faulty bucket is kept as a member without figures.
Outposts Outposts::walk(const BucketMap& buckets) {
    Outposts outposts;
    for (const auto& [name, bucket] : buckets)
        outposts.apply(outposts.change(nullptr, bucket.get()));
    return outposts;
}

Outposts::Change Outposts::change(const Bucket* before, const Bucket* after) const {
    Change change;
    change.bucket = after ? after->name : before ? before->name : std::string();
    if (before) change.before = member(*before);
    if (after) change.after = member(*after);
    // Records of the same blob add up in one entry, which may end at zero when one record goes and
    // another comes. The Outpost is part of the key, so a blob that moves with its bucket gets -1
    // under the old Outpost and +1 under the new one.
    const auto count = [&](const Member& member, const Object& object, int sign) {
        if (object.delete_marker) return;
        Change::Blob& blob = change.blobs[{member.outpost, object.blob}];
        blob.references += sign;
        blob.size = object.size;
    };
    // A bucket that stays on its Outpost costs its difference; one that moves, its records.
    if (placed(change.before) && placed(change.after) &&
        change.before->outpost == change.after->outpost) {
        diff_each_record(*before, *after, [&](const Object& object, int sign) {
            count(*change.after, object, sign);
        });
        return change;
    }
    if (placed(change.before)) {
        for_each_record(*before, [&](const Object& object) { count(*change.before, object, -1); });
    }
    if (placed(change.after)) {
        for_each_record(*after, [&](const Object& object) { count(*change.after, object, 1); });
    }
    return change;
}

void Outposts::check(const Change& change) const {
    // A removed bucket, or one that no longer has the marker, can only take bytes and a capacity
    // limit away from its old Outpost, so there is nothing to check.
    if (!change.after) return;
    const Member& member = *change.after;
    refuse_fault(member);
    const auto found = outposts_.find(member.outpost);
    const Outpost* outpost = found != outposts_.end() ? &found->second : nullptr;
    std::uint64_t used = outpost ? outpost->used : 0;
    for (const auto& [key, blob] : change.blobs) {
        // After a move the change also holds the negative counts of the old Outpost, which must
        // not lower the usage of the new one.
        if (key.first != member.outpost) continue;
        std::uint64_t was = 0;
        // The size already on file wins over the one in the change, because `apply` also keeps the
        // first size; otherwise the check and the later figures could differ.
        std::uint64_t size = blob.size;
        if (outpost) {
            if (auto kept = outpost->blobs.find(key.second); kept != outpost->blobs.end()) {
                was = kept->second.references;
                size = kept->second.size;
            }
        }
        const std::int64_t now = static_cast<std::int64_t>(was) + blob.references;
        if (was == 0 && now > 0) {
            used = checked_add(used, size);
        } else if (was > 0 && now == 0) {
            used -= size;
        }
    }
    // The smallest capacity of the Outpost's buckets, this bucket's as it is after the change.
    std::uint64_t capacity = member.capacity;
    // The capacities are a multiset because buckets may have equal ones. With {100, 100} and this
    // bucket raised from 100 to 200, one 100 is skipped and the other still limits the Outpost to
    // 100. If the smallest differs from the old capacity, it belongs to another bucket and stands.
    if (outpost && !outpost->capacities.empty()) {
        auto smallest = outpost->capacities.begin();
        // The bucket's own capacity before the change is not one of the others.
        if (placed(change.before) && change.before->outpost == member.outpost &&
            *smallest == change.before->capacity) {
            ++smallest;
        }
        if (smallest != outpost->capacities.end()) capacity = std::min(capacity, *smallest);
    }
    // Filling the capacity exactly is allowed.
    if (used > capacity) throw exhausted();
}

void Outposts::check_all(const BucketMap& buckets) {
    struct Running {
        std::uint64_t used = 0;
        std::uint64_t capacity = 0;
        std::set<std::string, std::less<>> blobs;
    };
    std::map<std::string, Running, std::less<>> running;
    for (const auto& [name, bucket] : buckets) {
        const auto placed_member = member(*bucket);
        if (!placed_member) continue;
        refuse_fault(*placed_member);
        auto [it, fresh] = running.try_emplace(placed_member->outpost);
        Running& outpost = it->second;
        // A new entry starts with capacity 0, so the first bucket must set it; taking the minimum
        // at once would leave 0.
        outpost.capacity =
            fresh ? placed_member->capacity : std::min(outpost.capacity, placed_member->capacity);
        for_each_record(*bucket, [&](const Object& object) {
            if (object.delete_marker || !outpost.blobs.insert(object.blob).second) return;
            outpost.used = checked_add(outpost.used, object.size);
        });
        // As more buckets follow, usage can only grow and the smallest capacity only shrink, so an
        // excess found here would remain at the end.
        if (outpost.used > outpost.capacity) throw exhausted();
    }
}

void Outposts::apply(const Change& change) {
    // Outposts that may have lost their last bucket or blob. They are removed only at the end,
    // since a later step may fill them again.
    std::set<std::string, std::less<>> touched;
    if (change.before) {
        members_.erase(change.bucket);
        if (placed(change.before)) {
            auto& capacities = outposts_[change.before->outpost].capacities;
            if (auto found = capacities.find(change.before->capacity); found != capacities.end()) {
                // Erasing by iterator removes one copy; erasing by value would also drop the equal
                // capacities of other buckets.
                capacities.erase(found);
            }
            touched.insert(change.before->outpost);
        }
    }
    if (change.after) {
        members_.insert_or_assign(change.bucket, *change.after);
        if (placed(change.after)) {
            outposts_[change.after->outpost].capacities.insert(change.after->capacity);
        }
    }
    for (const auto& [key, delta] : change.blobs) {
        Outpost& outpost = outposts_[key.first];
        touched.insert(key.first);
        auto [it, fresh] = outpost.blobs.try_emplace(key.second);
        if (fresh) it->second.size = delta.size;
        const std::uint64_t was = it->second.references;
        const auto now =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(was) + delta.references);
        if (was == 0 && now > 0) {
            outpost.used += it->second.size;
        } else if (was > 0 && now == 0) {
            outpost.used -= it->second.size;
        }
        it->second.references = now;
        // Also drops an entry just made for a blob whose changes cancelled out.
        if (now == 0) outpost.blobs.erase(it);
    }
    // An emptied Outpost must go, or the figures would differ from a fresh walk, which never
    // creates it. One with a bucket but no blobs stays, because its capacity still limits.
    for (const auto& name : touched) {
        auto found = outposts_.find(name);
        if (found != outposts_.end() && found->second.capacities.empty() &&
            found->second.blobs.empty()) {
            outposts_.erase(found);
        }
    }
}

}  // namespace quoravin::services::s3::quota
