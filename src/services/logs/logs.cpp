#include "services/logs/logs.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "clients/catalog/envelope.hpp"
#include "models/error.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/event_target.hpp"
#include "services/logs/metric_filters.hpp"
#include "services/logs/names.hpp"
#include "services/logs/queries.hpp"

namespace quoravin::services::logs {

namespace {

// The largest document whose sealed file a catalog holds.
std::size_t sealable_bytes(const std::string& name_space) {
    std::size_t low = 0;
    std::size_t high = clients::catalog::max_catalog_bytes;
    while (low < high) {
        const std::size_t middle = low + (high - low + 1) / 2;
        if (clients::catalog::sealed_envelope_bytes(middle, name_space) <=
            clients::catalog::max_catalog_bytes) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The group a "logGroupIdentifier" names: a name as it stands, a group ARN of this account and
// region without its prefix and ":*"; none for any other ARN.
std::optional<std::string> identified_group(std::string name, std::string_view region,
                                            const std::string& account) {
    if (name.starts_with("arn:")) {
        const auto prefix = group_arn_prefix(region, account);
        if (!name.starts_with(prefix)) return std::nullopt;
        name.erase(0, prefix.size());
        if (name.ends_with(":*")) name.resize(name.size() - 2);
    }
    return name;
}

// What each commit of a request does first: the groups due expired, the queries past their
// lifetime cut.
void expire_due(const Book& book, Book::Change& change, std::int64_t now) {
    expire_due_groups(book, change, now);
    if (book.due().queries_due(now, query_lifetime_ms)) change.cut_queries(now - query_lifetime_ms);
}

}  // namespace

void resolve_identifier(GroupReference& group, std::string_view region,
                        const std::string& account) {
    if (!group.identifier.given) return;
    if (group.log_group_name_given) {
        throw AwsError::client("InvalidParameterException",
                               "Specify logGroupName or logGroupIdentifier");
    }
    if (!group.identifier.text) {
        throw AwsError::client("InvalidParameterException", "logGroupIdentifier must be a string");
    }
    auto name = identified_group(*group.identifier.text, region, account);
    if (!name) throw not_found();
    group.log_group_name = std::move(*name);
    group.log_group_name_given = true;
    group.log_group_name_set = true;
    group.identifier = {};
}

engine::Settle settle_of(const Request& request) {
    // The reads wait for what they saw; the rest for their record.
    const bool reads = std::holds_alternative<DescribeLogGroups>(request) ||
                       std::holds_alternative<DescribeLogStreams>(request) ||
                       std::holds_alternative<ListTagsLogGroup>(request) ||
                       std::holds_alternative<ListTagsForResource>(request) ||
                       std::holds_alternative<DescribeResourcePolicies>(request) ||
                       std::holds_alternative<GetLogEvents>(request) ||
                       std::holds_alternative<FilterLogEvents>(request) ||
                       std::holds_alternative<GetLogRecord>(request) ||
                       std::holds_alternative<GetQueryResults>(request) ||
                       std::holds_alternative<DescribeQueries>(request) ||
                       std::holds_alternative<GetLogGroupFields>(request) ||
                       std::holds_alternative<DescribeMetricFilters>(request) ||
                       std::holds_alternative<TestMetricFilter>(request);
    return reads ? engine::Settle::record_or_reads : engine::Settle::record;
}

CloudWatchLogs::CloudWatchLogs(std::string account, std::shared_ptr<const clock::Clock> clock,
                               std::uint64_t max_bytes)
    : account_(std::move(account)),
      clock_(clock),
      budget_(std::min<std::size_t>(max_bytes, sealable_bytes(account_ + "/logs"))),
      state_(std::move(clock), Book{},
             {.display_name = "CloudWatch Logs", .name_space = account_ + "/logs"}) {}

void CloudWatchLogs::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                std::shared_ptr<clients::catalog::ChangeLog> log) {
    state_.start(std::move(store), std::move(log));
}

void CloudWatchLogs::with_store_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                        std::shared_ptr<clients::catalog::ChangeLog> log,
                                        std::function<void(std::exception_ptr)> finished,
                                        std::chrono::milliseconds pause) {
    state_.start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

std::string CloudWatchLogs::arn(std::string_view region, std::string_view group) const {
    return group_arn_prefix(region, account_) + std::string(group);
}

void CloudWatchLogs::with_ids(std::shared_ptr<const ids::IdSource> ids) { ids_ = std::move(ids); }

void CloudWatchLogs::check_writer(std::string_view region, std::string_view operation,
                                  const NamedGroup& named) const {
    static constexpr std::string_view writes[] = {
        "CreateLogGroup",        "DeleteLogGroup",     "CreateLogStream",
        "DeleteLogStream",       "PutLogEvents",       "PutRetentionPolicy",
        "DeleteRetentionPolicy", "UpdateLogGroup",     "PutLogGroupDeletionProtection",
        "AssociateKmsKey",       "DisassociateKmsKey", "PutDataProtectionPolicy"};
    if (std::find(std::begin(writes), std::end(writes), operation) == std::end(writes)) return;
    std::string name;
    if (named.log_group_name) {
        name = *named.log_group_name;
    } else if (named.log_group_identifier) {
        name = identified_group(*named.log_group_identifier, region, account_).value_or("");
    }
    if (delivery_only(name)) throw delivery_only_refusal(name);
}

std::string CloudWatchLogs::authorize_event_target(std::string_view region,
                                                   std::string_view target_arn,
                                                   std::string_view source_arn) {
    const auto prefix = group_arn_prefix(region, account_);
    if (!target_arn.starts_with(prefix)) {
        throw AwsError::client("ValidationException",
                               "Logs target must belong to this account and region");
    }
    std::string name(target_arn.substr(prefix.size()));
    if (name.size() > 1 && name.ends_with(":*")) name.resize(name.size() - 2);
    validate_group(name);
    if (delivery_only(name)) throw delivery_only_refusal(name);
    const auto resource = prefix + name + ":*";
    const auto verdict = state_.read([&](const LogsState& state, const Book&) {
        const auto found = state.policies.find(std::string(region));
        if (found == state.policies.end()) return TargetVerdict::unmentioned;
        return event_target_verdict(found->second, resource, account_, source_arn);
    });
    if (verdict == TargetVerdict::denied) {
        throw AwsError("AccessDeniedException", "Logs resource policy denies EventBridge delivery",
                       403);
    }
    if (verdict != TargetVerdict::allowed) {
        throw AwsError("AccessDeniedException",
                       "Logs resource policy does not allow EventBridge delivery", 403);
    }
    return name;
}

std::size_t CloudWatchLogs::stored_bytes() {
    return state_.read([](const LogsState&, const Book& book) { return book.size(); });
}

void CloudWatchLogs::bound(Book& book, Book::Change& change) const {
    if (change.empty()) return;
    const auto before = book.size();
    auto after = book.size_with(change.state(), change.replaced());
    if (after <= before || !over_budget(after)) return;
    // The emulator's own events give way, oldest order first, until the change fits. Their
    // lasting events keep half of what the own groups keep (more while the others leave room):
    // each kind's oldest go, as much of each as that rule frees.
    using Held = Book::OwnChunk;
    const std::uint64_t needed = after - budget_;
    std::uint64_t lasting = 0;
    const auto held = book.own_chunks(
        change.state(), change.replaced(), [](const Held&) { return false; }, &lasting);
    if (held < needed) throw Book::storage_full();
    const auto kept = held - needed;
    const auto others = held - lasting;
    auto keep_lasting = lasting;
    if (lasting > kept / 2) keep_lasting = std::max(kept / 2, kept > others ? kept - others : 0);
    const std::uint64_t free_lasting = lasting - keep_lasting;
    const std::uint64_t free_others = needed - free_lasting;

    // The least order through which the events of one kind free `wanted` bytes, and the chunks
    // that hold any of them up to it. The book's index yields the chunks by their least order,
    // taken only until those taken free enough through the largest order they hold; the orders
    // are then halved over those chunks alone, so the work follows what is evicted (and the
    // lasting events passed over), not what is held.
    struct Plan {
        std::uint64_t through = 0;
        std::vector<Held> taken;
    };
    const auto plan = [&](bool of_lasting, std::uint64_t wanted) {
        Plan out;
        if (wanted == 0) return out;
        const auto bytes_of = [&](const Held& chunk) {
            return of_lasting ? chunk.lasting : chunk.bytes - chunk.lasting;
        };
        std::uint64_t high = 0;
        std::uint64_t sum = 0;
        book.own_chunks(change.state(), change.replaced(), [&](const Held& chunk) {
            if (bytes_of(chunk) == 0) return true;
            if (sum < wanted) {
                sum += bytes_of(chunk);
                high = std::max(high, chunk.max_order);
            } else if (chunk.min_order > high) {
                return false;
            }
            // Then every chunk that holds an order up to `high` is taken: those left free
            // nothing through it.
            out.taken.push_back(chunk);
            return true;
        });
        if (out.taken.empty() || sum < wanted) throw Book::storage_full();
        const auto freed_through = [&](std::uint64_t through) {
            std::uint64_t bytes = 0;
            for (const auto& chunk : out.taken) {
                if (chunk.max_order <= through) {
                    bytes += bytes_of(chunk);
                } else if (chunk.min_order <= through) {
                    for (const auto& event : chunk.chunk->events) {
                        if (event.order <= through && event.lasting == of_lasting) {
                            bytes += models::logs::event_document_bytes(event) + 1;
                        }
                    }
                }
            }
            return bytes;
        };
        std::uint64_t least = out.taken.front().min_order;
        while (least < high) {
            const auto middle = least + (high - least) / 2;
            if (freed_through(middle) >= wanted) {
                high = middle;
            } else {
                least = middle + 1;
            }
        }
        out.through = least;
        return out;
    };
    const auto other_plan = plan(false, free_others);
    const auto lasting_plan = plan(true, free_lasting);
    const auto through = other_plan.through;
    const auto lasting_through = lasting_plan.through;
    const auto limit = [&](const models::logs::StoredLogEvent& event) {
        return event.lasting ? lasting_through : through;
    };
    // The streams that lose events, in the order of their groups and names, and the producer
    // keys of the events they lose: kept, those would fill the bound themselves and refuse
    // every later delivery. Copies: an eviction replaces the group whose stream names these
    // point into.
    std::vector<std::array<std::string, 3>> names;
    std::vector<models::logs::ProducerIds::Setting> keys;
    // Every evicted event's key is looked up: the lookups' memory is brought in for all first.
    std::vector<std::uint64_t> hashes;
    for (const auto* each : {&other_plan, &lasting_plan}) {
        for (const auto& chunk : each->taken) {
            if (chunk.min_order > each->through) continue;
            names.push_back({*chunk.region, *chunk.group, *chunk.stream});
            for (const auto& event : chunk.chunk->events) {
                if (event.order > limit(event)) continue;
                keys.push_back({producer_key(*chunk.region, *chunk.group, event.event_id()),
                                std::nullopt});
                hashes.push_back(models::logs::ProducerIds::hash_of(keys.back().key));
            }
        }
    }
    const auto& ids = change.state().producer_ids;
    ids.warm(hashes);
    std::size_t present = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!ids.find(keys[i].key, hashes[i])) continue;
        if (present != i) keys[present] = std::move(keys[i]);
        ++present;
    }
    keys.resize(present);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const auto& a, const auto& b) { return a.key == b.key; }),
               keys.end());
    for (const auto& [region, group, stream] : names) {
        // Without lasting events the eviction is written as one order, as before they were.
        if (lasting == 0) {
            change.evict(region, group, stream, through);
        } else {
            change.evict(region, group, stream, through, lasting_through);
        }
    }
    change.put_producers(std::move(keys));
    after = book.size_with(change.state(), change.replaced());
    if (over_budget(after)) throw Book::storage_full();
}

nlohmann::json CloudWatchLogs::start_query(std::string_view region, const StartQuery& input) {
    if (!ids_) throw AwsError("InternalFailure", "CloudWatch Logs has no identifier source", 500);
    const auto request = read_query(input);
    const auto now = clock::millis(clock_->now());
    // The groups are taken as they stand (pointers), and scanned off the lock; what expiry would
    // remove by now is passed over.
    const auto groups = state_.read([&](const LogsState& state, const Book&) {
        std::vector<ScannedGroup> found;
        const auto groups = state.regions.find(std::string(region));
        for (const auto& name : request.groups) {
            if (groups == state.regions.end()) throw not_found();
            const auto group = groups->second.find(name);
            if (group == groups->second.end()) throw not_found();
            ScannedGroup scanned{group->second};
            if (const auto days = group->second->settings.retention) {
                scanned.cutoff = now - *days * day_ms;
            }
            found.push_back(std::move(scanned));
        }
        return found;
    });
    auto outcome = run_query(request, groups);
    if (outcome.result_bytes > max_query_result_bytes) {
        throw AwsError::client("LimitExceededException",
                               "Query results exceed 8 MiB; narrow the query or lower its limit");
    }
    const auto record = std::make_shared<const nlohmann::json>(
        query_record(request, region, now, std::move(outcome)));
    std::string id;
    state_.commit(
        [&](Book& book, Book::Change& change, std::int64_t at) {
            expire_due(book, change, at);
            do {
                id = ids_->uuid();
            } while (change.state().queries.contains(id));
            change.put_query(id, record);
            bound(book, change);
        },
        engine::Settle::record);
    return {{"queryId", id}};
}

nlohmann::json CloudWatchLogs::request(std::string_view region, Request request) {
    std::visit(
        [&](auto& input) {
            if constexpr (requires { input.group.identifier; }) {
                resolve_identifier(input.group, region, account_);
            }
        },
        request);
    if (const auto* query = std::get_if<StartQuery>(&request)) return start_query(region, *query);
    // A batch is read and checked whole before the state is touched.
    std::optional<Batch> batch;
    if (const auto* events = std::get_if<PutLogEvents>(&request)) {
        if (!ids_)
            throw AwsError("InternalFailure", "CloudWatch Logs has no identifier source", 500);
        batch = read_batch(*events);
        batch->uuids.reserve(batch->events.size());
        for (std::size_t i = 0; i < batch->events.size(); ++i) batch->uuids.push_back(ids_->uuid());
    }
    nlohmann::json reply;
    state_.commit(
        [&](Book& book, Book::Change& change, std::int64_t now) {
            expire_due(book, change, now);
            Call call{region, now, account_, change};
            call.book = &book;
            call.batch = batch ? &*batch : nullptr;
            call.ids = ids_.get();
            call.check_metric = &check_metric_;
            reply = std::visit(
                [&](const auto& input) -> nlohmann::json {
                    if constexpr (std::is_same_v<std::decay_t<decltype(input)>, StartQuery>) {
                        return {};  // run above, off the lock
                    } else {
                        return run(call, input);
                    }
                },
                request);
            bound(book, change);
        },
        settle_of(request));
    return reply;
}

}  // namespace quoravin::services::logs
