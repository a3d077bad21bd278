// The record sets of hosted zones: their pages and the change batches that edit them.
#include "services/route53/record_sets.hpp"

#include <set>
#include <utility>

#include "services/route53/batch.hpp"
#include "services/route53/health.hpp"
#include "services/route53/records.hpp"

namespace quoravin::services::route53::zones {
namespace {

// Thrown out of a batch's transaction when it met alias targets whose health was not asked
// before the lock: asked then, and the batch runs again.
struct UnaskedAliases {
    std::vector<std::string> names;
};

}  // namespace

RecordPage RecordSets::records(const ZoneId& id, const RecordStart& start, std::size_t size) {
    const auto state = zones_.view();
    if (state->zone(id.text()) == nullptr) throw no_such_zone(id);
    RecordPage page;
    for (auto at = state->records.lower_bound(RecordPlace{id.text(), records::start_key(start)});
         at != state->records.end() && at->first.zone == id.text(); ++at) {
        if (page.records.size() == size) {
            page.next = at->second;
            break;
        }
        page.records.push_back(at->second);
    }
    return page;
}

ChangeInfo RecordSets::change_records(const ZoneId& id, const ChangeBatch& batch) {
    // The other services are asked which names they answer, and alias targets' health, off
    // every lock: the balancers' lock may be held by a caller that waits for the zones.
    const auto served = zones_.served_names(batch);
    health::AliasVerdicts verdicts;
    const auto ask = [&](const std::vector<std::string>& names) {
        const auto source = zones_.alias_source();
        for (const auto& name : names) {
            if (verdicts.contains(name)) continue;
            verdicts[name] = source ? source->healthy(name) : std::nullopt;
        }
    };
    {
        std::vector<RecordSet> given;
        for (const auto& change : batch.changes) given.push_back(change.record);
        ask(health::alias_names(given));
    }
    for (;;) {
        const bool attached = zones_.alias_source() != nullptr;
        ChangeInfo info;
        try {
            zones_.transact([&](HostedZones::Transaction& txn) {
                const auto& state = txn.state();
                const auto* zone = state.zone(id.text());
                if (zone == nullptr) throw no_such_zone(id);
                // Every rule of a batch looks only at the sets of the names it touches.
                std::set<std::string> names;
                std::set<std::pair<std::string, std::string>> touched;
                for (const auto& change : batch.changes) {
                    names.insert(change.record.name.text());
                    touched.emplace(change.record.name.text(), change.record.kind.text());
                }
                std::vector<RecordSet> current;
                for (const auto& name : names) {
                    for (auto& record : state.records_at(id.text(), name)) {
                        current.push_back(std::move(record));
                    }
                }
                const auto next = batch::apply(zone->name, current, batch.changes, served);
                std::vector<RecordSet> subject;
                for (const auto& record : next) {
                    if (touched.contains({record.name.text(), record.kind.text()})) {
                        subject.push_back(record);
                    }
                }
                std::vector<std::string> unasked;
                for (const auto& name : health::alias_names(subject)) {
                    if (!verdicts.contains(name)) unasked.push_back(name);
                }
                if (!unasked.empty()) throw UnaskedAliases{std::move(unasked)};
                health::validate_records(subject, next, [&state](const std::string& check) { return state.checks.find(check); },
                                         attached ? &verdicts : nullptr);
                std::set<records::Key> kept;
                for (const auto& record : next) kept.insert(records::key(record));
                for (const auto& record : current) {
                    const auto key = records::key(record);
                    if (!kept.contains(key)) txn.remove_record(id.text(), key);
                }
                for (const auto& record : next) txn.put_record(id.text(), record);
                info = zones_.submit(txn, batch.comment);
            });
            return info;
        } catch (const UnaskedAliases& unasked) {
            ask(unasked.names);
        }
    }
}

}  // namespace quoravin::services::route53::zones
