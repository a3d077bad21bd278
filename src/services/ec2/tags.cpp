/*
 * Adds, removes and lists the tags of EC2 resources held in the ledger. Both kinds of change go
 * through ResourceTags::change, which finds each tag list with tag_slot, edits it in one ledger
 * update and, when a keeper is set, notes the new tags of instances there and undoes everything if
 * that fails. Listings are made in two ways that must agree on rows and order: describe() gathers
 * and sorts all tags, while page() merges the index's ordered tag rows and stops when the page is
 * full.
 */
#include "services/ec2/tags.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <type_traits>
#include <utility>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/filters.hpp"

namespace quoravin::services::ec2::tags {
namespace {

using ledger::Kind;
using ledger::TagRow;

// The lookup comes first so that an unknown ID gives the not-found error of its own kind. The
// returned reference points into the editor's record and is for use within the update that
// supplied the editor.
template <class T>
std::vector<Tag>& slot_of(ledger::Editor& editor, std::string_view id) {
    if (editor.find<T>(id) == nullptr) throw describe::not_found(ledger::KindOf<T>::kind, id);
    return editor.edit<T>(id).tags;
}

using describe::Literal;
using describe::literals;

// A run of one kind's rows.
struct Run {
    Kind kind;
    std::set<TagRow>::const_iterator at;
    std::set<TagRow>::const_iterator end;
    // Points into the ID list built in page(), so that list must not grow or go away while runs
    // are in use.
    const Literal* id = nullptr;  // the resource ID the run is bounded by, if any

    // Rows are sorted by resource ID, so the first row with another ID ends a bounded run. The end
    // test must come first, as the end iterator may not be dereferenced.
    bool done() const { return at == end || (id != nullptr && !id->matches(at->resource_id)); }
};

// The listing's order: resource ID, key, then the order of kinds and of the tag list.
bool before(const Run& a, const Run& b) {
    if (const int c = a.at->resource_id.compare(b.at->resource_id); c != 0) return c < 0;
    if (const int c = a.at->key.compare(b.at->key); c != 0) return c < 0;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.at->position < b.at->position;
}

// Tells whether two runs stand on one and the same row, as happens if a filter names the same ID
// twice. The value is not compared, because the other fields already single out a row.
bool same_row(const Run& a, const Run& b) {
    return a.kind == b.kind && a.at->resource_id == b.at->resource_id && a.at->key == b.at->key &&
           a.at->position == b.at->position;
}

}  // namespace

std::vector<Tag>& tag_slot(ledger::Editor& editor, std::string_view resource_id) {
    const auto dash = resource_id.find('-');
    // Without a dash the prefix is empty and falls through to the invalid-ID error, so "vpc" is
    // invalid, while "vpc-cidr-assoc-1" has the prefix "vpc" and is looked up as a VPC.
    const std::string_view prefix =
        dash == std::string_view::npos ? std::string_view() : resource_id.substr(0, dash);
    if (prefix == "vpc") return slot_of<ledger::Vpc>(editor, resource_id);
    if (prefix == "subnet") return slot_of<ledger::Subnet>(editor, resource_id);
    if (prefix == "sg") return slot_of<ledger::SecurityGroup>(editor, resource_id);
    if (prefix == "acl") return slot_of<ledger::NetworkAcl>(editor, resource_id);
    if (prefix == "igw") return slot_of<ledger::InternetGateway>(editor, resource_id);
    if (prefix == "rtb") return slot_of<ledger::RouteTable>(editor, resource_id);
    if (prefix == "i") return slot_of<ledger::Instance>(editor, resource_id);
    if (prefix == "key") {
        // Key pairs are kept by name; the first name (in name order) holding the ID.
        const auto& by_id = editor.indexes().key_pairs_by_id;
        const auto it = by_id.find(std::string(resource_id));
        // An ID whose set of names is empty counts as unknown; the test also keeps begin() below
        // from being dereferenced on an empty set.
        if (it == by_id.end() || it->second.empty())
            throw errors::key_pair_id_not_found(resource_id);
        return editor.edit<ledger::KeyPair>(*it->second.begin()).tags;
    }
    throw errors::invalid_id(resource_id);
}

std::vector<Tag> merged(const std::vector<Tag>& existing, const std::vector<Tag>& requested) {
    auto out = models::aws::tags::replaced(existing, requested);
    // The limit applies to the result, not to the sum of both lists: 49 tags plus one replaced and
    // one new key make 50 and pass. A key sent twice in one request counts twice.
    if (out.size() > limits.most_tags) {
        throw AwsError("TagLimitExceeded",
                       "The maximum number of tags (" + std::to_string(limits.most_tags) +
                           ") has been exceeded",
                       400);
    }
    return out;
}

TagDescription describe(std::string_view resource_id, std::string_view resource_type,
                        const Tag& tag) {
    return {std::string(resource_id), std::string(resource_type), tag.key, tag.value};
}

std::vector<TagDescription> descriptions(const ledger::Ec2State& state) {
    std::vector<TagDescription> rows;
    // Indexes are cast straight to Kind, so the enumerators must run from 0 without gaps.
    for (std::size_t k = 0; k < ledger::kind_count; ++k) {
        const auto kind = static_cast<Kind>(k);
        // The pointer serves only to carry the record type into the lambda; its value is not used.
        ledger::visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            for (const auto& [key, record] : ledger::KindOf<T>::map(state)) {
                for (const auto& tag : record->tags) {
                    rows.push_back(
                        describe(ledger::resource_id(*record), ledger::kind_text(kind), tag));
                }
            }
        });
    }
    return rows;
}

namespace {

// Every tag of the region, ordered by resource ID and then key.
std::vector<TagDescription> sorted_descriptions(const ledger::Ec2State& state) {
    auto rows = descriptions(state);
    // The comparison leaves out kind and list position, so the sort must be stable: ties keep the
    // order descriptions() gave them, which is the one before() spells out for page().
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TagDescription& a, const TagDescription& b) {
                         if (const int c = a.resource_id.compare(b.resource_id); c != 0)
                             return c < 0;
                         return a.key < b.key;
                     });
    return rows;
}

}  // namespace

Page<TagDescription> page(const ledger::Ec2State& state, const std::vector<DescribeFilter>& filters,
                          const PageRequest& request) {
    // An unknown filter name takes the same route as ResourceTags::describe, so both give the same
    // answer to it.
    const bool all_known = std::all_of(filters.begin(), filters.end(), [](const DescribeFilter& f) {
        return filters::known<TagDescription>(f.name);
    });
    if (!all_known) {
        auto rows = sorted_descriptions(state);
        return request.slice(filters::keep_matching(rows, filters));
    }
    // The kinds and resource IDs the filters name literally bound the rows to walk.
    std::array<bool, ledger::kind_count> kinds;
    // All kinds start as allowed, and each resource-type filter can only take some away, since a
    // row has to pass all filters.
    kinds.fill(true);
    std::optional<std::vector<Literal>> ids;
    for (const auto& filter : filters) {
        if (filter.name == "resource-type") {
            // Values that are not plain literals give no list here and narrow nothing; their
            // effect comes from the filter check on each row.
            if (const auto types = literals(filter)) {
                for (std::size_t k = 0; k < ledger::kind_count; ++k) {
                    const auto text = ledger::kind_text(static_cast<Kind>(k));
                    kinds[k] =
                        kinds[k] && std::any_of(types->begin(), types->end(),
                                                [&](const Literal& l) { return l.matches(text); });
                }
            }
        } else if (filter.name == "resource-id" && !ids) {
            // Only one resource-id filter sets the bounds. A further one is applied row by row,
            // which may cost time but not correctness.
            ids = literals(filter);
        }
    }
    std::vector<Run> runs;
    for (std::size_t k = 0; k < ledger::kind_count; ++k) {
        if (!kinds[k]) continue;
        const auto& rows = state.indexes.tag_rows[k];
        if (!ids) {
            if (!rows.empty())
                runs.push_back({static_cast<Kind>(k), rows.begin(), rows.end(), nullptr});
            continue;
        }
        for (const auto& id : *ids) {
            // An empty key and position 0 sort ahead of the real rows of this ID, so the search
            // lands on its first row.
            Run run{static_cast<Kind>(k), rows.lower_bound(TagRow{std::string(id.text), {}, 0, {}}),
                    rows.end(), &id};
            // Runs without rows are left out, so each run in the list stands on a row, as before()
            // needs.
            if (!run.done()) runs.push_back(run);
        }
    }
    describe::PageCollector<TagDescription> collector(request);
    std::optional<Run> last;
    // Merges the runs by taking the smallest current row each time. With one run at sg-1:b and
    // another at vpc-1:Name, sg-1:b goes out first and its run moves on.
    while (!runs.empty()) {
        std::size_t next = 0;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            if (before(runs[i], runs[next])) next = i;
        }
        Run& run = runs[next];
        // Equal rows come out of the merge one after the other, so comparing with the previous row
        // is enough to drop repeats. The copy is made before the run advances and so keeps the old
        // position.
        const bool repeat = last && same_row(*last, run);
        last = run;
        if (!repeat) {
            const TagRow& row = *run.at;
            TagDescription description{row.resource_id, std::string(ledger::kind_text(run.kind)),
                                       row.key, row.value};
            // All filters are checked again here, because the bounds cover only literal kinds and
            // IDs. The walk ends as soon as the collector declines a row.
            if (filters::passes(description, filters) && !collector.offer(description)) break;
        }
        ++run.at;
        // Erasing invalidates the reference to the run, so it has to be the last step of the
        // round.
        if (run.done()) runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(next));
    }
    return std::move(collector).finish();
}

ResourceTags::ResourceTags(std::shared_ptr<ledger::Ledger> ledger) : ledger_(std::move(ledger)) {}

void ResourceTags::create(const Region& region, const std::vector<std::string>& resource_ids,
                          const std::vector<Tag>& tags) const {
    if (resource_ids.empty()) throw AwsError::missing_parameter("ResourceId");
    if (tags.empty()) throw AwsError::missing_parameter("Tag");
    // Keys are checked before any resource is looked up, so a reserved key is reported even if the
    // IDs are unknown too.
    for (const auto& tag : tags) {
        if (models::aws::tags::reserved(tag.key)) {
            throw AwsError(
                "InvalidParameterValue",
                "Tag keys starting with 'aws:' are reserved for internal use: " + tag.key, 400);
        }
    }
    // merged builds a new list and throws before the assignment, so a slot over the limit is not
    // touched.
    change(region, resource_ids, [&](std::vector<Tag>& slot) { slot = merged(slot, tags); });
}

void ResourceTags::remove(const Region& region, const std::vector<std::string>& resource_ids,
                          const std::vector<TagRemoval>& removals) const {
    change(region, resource_ids, [&](std::vector<Tag>& slot) {
        slot = models::aws::tags::removed(std::move(slot), removals);
    });
}

ResourceTags& ResourceTags::with_keeper(std::shared_ptr<const keeper::Keeper> keeper) {
    keeper_ = std::move(keeper);
    return *this;
}

void ResourceTags::change(const Region& region, const std::vector<std::string>& resource_ids,
                          const std::function<void(std::vector<Tag>&)>& edit) const {
    // What each resource held before and after, in the order named (each once).
    struct Retagged {
        std::string id;
        bool instance = false;
        std::vector<Tag> before;
        std::vector<Tag> after;
    };
    // With a keeper this runs inside holding(), so the ledger update, the notes and a possible
    // undo all happen under the same hold on the instances.
    const auto apply = [&] {
        std::vector<Retagged> changed;
        ledger_->update(region, [&](ledger::Editor& editor) {
            for (const auto& id : resource_ids) {
                auto& slot = tag_slot(editor, id);
                // The slot is edited in place, so the old list has to be copied first.
                auto before = slot;
                edit(slot);
                if (!keeper_) continue;
                // For an ID named twice the first "before" and the last "after" count: with i-1,
                // vpc-1, i-1 there are two entries, and an undo goes back to the state ahead of
                // the whole request.
                const auto seen = std::find_if(changed.begin(), changed.end(),
                                               [&](const Retagged& r) { return r.id == id; });
                if (seen == changed.end()) {
                    const bool instance = editor.find<ledger::Instance>(id) != nullptr;
                    changed.push_back({id, instance, std::move(before), slot});
                } else {
                    seen->after = slot;
                }
            }
        });
        // Declared outside the try block because the undo needs it: it is the index of the entry
        // that failed, so the entries below it have been dealt with.
        std::size_t kept = 0;
        try {
            for (; kept < changed.size(); ++kept) {
                const auto& each = changed[kept];
                if (!each.instance || each.after == each.before) continue;
                keeper_->keep(each.id, {std::nullopt, models::ec2::record::serialized_tags(each.after)});
            }
        } catch (const AwsError&) {
            // Not kept, so not acknowledged: every resource's tags go back, in the ledger and on
            // the machines noted already (only tag requests change tags, and this one holds the
            // instances').
            ledger_->update(region, [&](ledger::Editor& editor) {
                // The undo covers all resources of the request, not just instances, so that it
                // stays all or nothing. Each has its own try, so one that is gone does not stop
                // the rest.
                for (const auto& each : changed) {
                    try {
                        tag_slot(editor, each.id) = each.before;
                    } catch (const AwsError&) {
                        // Deleted since: nothing to put back.
                    }
                }
            });
            // Stops short of the entry that failed and skips those for which nothing was noted.
            for (std::size_t i = 0; i < kept; ++i) {
                if (!changed[i].instance || changed[i].after == changed[i].before) continue;
                try {
                    keeper_->keep(changed[i].id,
                                  {std::nullopt, models::ec2::record::serialized_tags(changed[i].before)});
                } catch (const AwsError&) {
                    // The machine then holds the tags the change would have set.
                }
            }
            // The inner handlers have finished by now, so this rethrows the keeper's first error.
            throw;
        }
    };
    if (!keeper_) return apply();
    std::vector<std::string> instance_ids;
    // The ledger has not been asked yet, so instances are picked by prefix alone; whether they
    // exist is settled in apply.
    for (const auto& id : resource_ids) {
        if (id.starts_with("i-")) instance_ids.push_back(id);
    }
    keeper_->holding(instance_ids, apply);
}

std::vector<TagDescription> ResourceTags::describe(
    const Region& region, const std::vector<DescribeFilter>& filters) const {
    return ledger_->read(region, [&](const ledger::Ec2State& state) {
        auto rows = sorted_descriptions(state);
        return filters::keep_matching(rows, filters);
    });
}

Page<TagDescription> ResourceTags::page(const Region& region,
                                        const std::vector<DescribeFilter>& filters,
                                        const PageRequest& request) const {
    // The qualified name is needed, as a plain page would find the member function.
    return ledger_->read(
        region, [&](const ledger::Ec2State& state) { return tags::page(state, filters, request); });
}

}  // namespace quoravin::services::ec2::tags
