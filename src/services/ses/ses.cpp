#include "services/ses/ses.hpp"

#include <algorithm>

#include "models/route53/names.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/mailbox.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trimmed_value(std::string_view value) {
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.back() == '.') value.remove_suffix(1);
    return value;
}

std::string_view without_trailing_dots(std::string_view value) {
    while (!value.empty() && value.back() == '.') value.remove_suffix(1);
    return value;
}

}  // namespace

const Identity& identity(const Working& region, const Text& name) {
    const auto* found = region.identity(*name);
    if (found == nullptr) throw not_found();
    return *found;
}

Identity& identity_mut(Working& region, const Text& name) {
    auto* found = region.edit_identity(*name);
    if (found == nullptr) throw not_found();
    return *found;
}

bool refresh_dns(const invocation::PublicRecords& zones, const std::string& name,
                 std::string_view type, std::string_view expected) {
    const auto parsed = models::route53::DnsName::parse(name);
    const auto records = zones.public_records_checked(parsed.text());
    if (!records) return false;
    const auto wanted = without_trailing_dots(expected);
    for (const auto& record : *records) {
        if (record.type != type) continue;
        for (const auto& value : record.values) {
            if (equal_ignoring_case(trimmed_value(value), wanted)) return true;
        }
    }
    return false;
}

Ses::Ses(std::string account, ids::IdSourceHandle ids, std::shared_ptr<const clock::Clock> clock,
         std::string name_space)
    : LoggedLifecycle(state_),
      account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(clock),
      state_(std::move(clock), Book{}, {"SES", std::move(name_space), 14}) {
    on_loaded([this] { export_mailbox(); });
}

Ses& Ses::with_zones(std::shared_ptr<const invocation::PublicRecords> zones) {
    zones_ = std::move(zones);
    return *this;
}

Ses& Ses::with_event_sink(std::shared_ptr<SesEventSink> sink) {
    sink_ = std::move(sink);
    return *this;
}

Ses& Ses::with_mailbox(std::shared_ptr<Mailbox> mailbox) {
    mailbox_ = std::move(mailbox);
    return *this;
}

Ses& Ses::with_verification(bool verify_identities) {
    verify_identities_ = verify_identities;
    return *this;
}

std::size_t Ses::export_mailbox() {
    if (!mailbox_) return 0;
    const auto written = state_.read([&](const Catalog& state, const Book&) {
        std::vector<std::shared_ptr<const json>> records;
        for (const auto& [name, region] : state.regions) {
            records.insert(records.end(), region.messages.begin(), region.messages.end());
        }
        return mailbox_->refresh(records);
    });
    // Bodies an earlier version kept in the catalog are in the mailbox now: the catalog lets
    // them go.
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            for (const auto& [name, region] : change.state().regions) {
                for (std::size_t i = 0; i < region.messages.size(); ++i) {
                    if (region.messages[i]->contains("MimeBase64")) change.drop_body(name, i);
                }
            }
        },
        engine::Settle::record);
    return written;
}

double Ses::timestamp() const { return static_cast<double>(clock::millis(clock_->now())) / 1000.0; }

json Ses::execute(const std::string& region_name, std::string_view name,
                  const Member<Request>& input) {
    json result;
    // The messages whose files this call wrote: removed again when the change is not kept.
    std::vector<std::string> written;
    try {
        state_.commit(
            [&](Book&, Book::Change& change, std::int64_t) {
                Working region(change, region_name);
                verify_dns(region);
                const auto before = region.state().messages.size();
                result = route(name, input, region);
                if (!mailbox_) return;
                const auto& messages = region.state().messages;
                for (auto i = before; i < messages.size(); ++i) {
                    auto id = messages[i]->value("MessageId", std::string());
                    const auto* body = region.body(id);
                    if (body == nullptr) {
                        mailbox_->write_unsynced(*messages[i], {});
                    } else {
                        auto record = *messages[i];
                        record["Tags"] = body->tags;
                        mailbox_->write_unsynced(record, body->mime);
                    }
                    written.push_back(std::move(id));
                }
                if (!written.empty()) mailbox_->sync();
            },
            engine::Settle::record_or_reads);
    } catch (...) {
        for (const auto& id : written) mailbox_->remove(id);
        throw;
    }
    publish_quietly(region_name);
    return result;
}

json Ses::route(std::string_view name, const Member<Request>& input, Working& region) const {
    const auto& request = *input;
    Call call{*this, name, region};
    return std::visit([&](const auto& decoded) { return handle(call, decoded); }, request);
}

bool Ses::dns_check(const std::string& name, std::string_view type, std::string_view expected) {
    auto key = std::make_tuple(name, std::string(type), std::string(expected));
    if (dns_generation_) {
        const auto cached = dns_cache_.find(key);
        if (cached != dns_cache_.end()) return cached->second;
    }
    ++dns_lookups_;
    const bool found = refresh_dns(*zones_, name, type, expected);
    if (dns_generation_) dns_cache_.emplace(std::move(key), found);
    return found;
}

void Ses::verify_dns(Working& region) {
    if (!zones_ || region.state().identities.empty()) return;
    // Read the generation before the records: a change published meanwhile makes the next
    // pass look again rather than keep a stale verdict.
    const auto generation = zones_->generation();
    if (generation != dns_generation_ || !generation) dns_cache_.clear();
    dns_generation_ = generation;

    const auto feedback_mx = "10 " + constants::feedback_host(region.name());
    std::vector<std::string> names;
    for (const auto& [name, identity] : region.state().identities) names.push_back(name);
    for (const auto& name : names) {
        const auto& identity = *region.identity(name);
        auto dkim_verified = identity.dkim_verified;
        auto verified = identity.verified;
        auto mail_from_verified = identity.mail_from_verified;
        if (!identity.is_email()) {
            bool all = true;
            for (const auto& token : identity.tokens) {
                const bool found = dns_check(constants::dkim_record(token, identity.name), "CNAME",
                                             constants::dkim_target(token));
                all = all && found;
            }
            dkim_verified = verify_identities_ || all;
            if (dkim_verified) {
                verified = true;
            } else if (dns_check(constants::verification_record(identity.name), "TXT",
                                 identity.token)) {
                verified = true;
            }
        }
        if (identity.mail_from) {
            const bool mx = dns_check(*identity.mail_from, "MX", feedback_mx);
            const bool spf = dns_check(*identity.mail_from, "TXT", constants::spf_value);
            mail_from_verified = mx && spf;
        }
        // Only flags that changed are staged.
        if (dkim_verified != identity.dkim_verified || verified != identity.verified ||
            mail_from_verified != identity.mail_from_verified) {
            auto& changed = *region.edit_identity(name);
            changed.dkim_verified = dkim_verified;
            changed.verified = verified;
            changed.mail_from_verified = mail_from_verified;
        }
    }
}

std::size_t Ses::retire_messages(const std::string& region) {
    std::size_t count = 0;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            if (!change.state().regions.contains(region)) return;
            Working working(change, region);
            count = working.state().index.older_than(timestamp() - seconds_per_day);
            working.retire_messages(count);
        },
        engine::Settle::record_or_reads);
    return count;
}

std::string Ses::authorizing_identity(const std::string& region, std::string_view address) {
    const auto at = address.rfind('@');
    const auto domain = at == std::string_view::npos ? address : address.substr(at + 1);
    return state_.read([&](const Catalog& state, const Book&) {
        const auto found = state.regions.find(region);
        if (found != state.regions.end()) {
            for (const auto wanted : {address, domain}) {
                for (const auto& [name, identity] : found->second.identities) {
                    if (identity->verified && equal_ignoring_case(name, wanted)) return name;
                }
            }
        }
        return std::string(domain);
    });
}

RegionState Ses::region_state(const std::string& region) {
    return state_.read([&](const Catalog& state, const Book&) {
        const auto found = state.regions.find(region);
        return found == state.regions.end() ? RegionState{} : found->second;
    });
}

std::uint64_t Ses::dns_lookups() const { return dns_lookups_; }

Working::Working(Book::Change& change, std::string region)
    : change_(change), region_(std::move(region)) {
    change_.region(region_);
}

const Identity* Working::identity(const std::string& name) const {
    const auto& identities = state().identities;
    const auto found = identities.find(name);
    return found == identities.end() ? nullptr : found->second.get();
}

const json* Working::record(RecordKind kind, const std::string& name) const {
    const auto& state = this->state();
    const auto& records = kind == RecordKind::templates            ? state.templates
                          : kind == RecordKind::configuration_sets ? state.configuration_sets
                                                                   : state.suppression;
    const auto found = records.find(name);
    return found == records.end() ? nullptr : found->second.get();
}

std::size_t Working::stored_template_bytes() const {
    std::size_t bytes = 0;
    for (const auto& [name, region] : change_.state().regions) bytes += region.template_bytes;
    return bytes;
}

}  // namespace quoravin::services::ses
