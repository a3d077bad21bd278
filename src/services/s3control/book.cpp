/*
 * An account's S3 Control state is changed in memory, described as JSON log entries and indexed
 * for look-ups. `Change` writes each value into the state, keeps the old one for `undo` and adds
 * an entry that `replay` can apply to a loaded state. `refresh` brings the indexes and byte sizes
 * in line with the keys a change touched, and `reset` rebuilds them from a whole state. A job's
 * tasks and results are held apart from its record in memory; `load` and `replay` split them off,
 * and `document` joins them again.
 */
#include "services/s3control/book.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace quoravin::services::s3control {

using json = nlohmann::json;
using models::s3control::member_count;
using models::s3control::member_names;

namespace {

// The bytes a record takes in the document: its key, its value and the punctuation around.
std::size_t record_bytes(const std::string& key, const json& value) {
    // Key "a" with value {} counts 3 + 2 + 2 = 7 bytes, the last two for a colon and a comma.
    return json(key).dump().size() + value.dump().size() + 2;
}

std::string size_key(Member member, const std::string& key) {
    return std::string(member_names[static_cast<std::size_t>(member)]) + "\n" + key;
}

// Writes `record` under `key` (null removes it) and gives what the key held.
Record set_record(ControlState& state, Member member, const std::string& key, Record record) {
    auto& map = state[member];
    const Record* current = map.find(key);
    // `current` points into the map, so its value is copied before the map is written.
    Record before = current ? *current : nullptr;
    if (record) {
        map.insert_or_assign(key, std::move(record));
    } else if (current) {
        map.erase(key);
    }
    return before;
}

// Writes the work lists of job `key` (none removes them) and gives what they were.
std::optional<JobLists> set_lists(ControlState& state, const std::string& key,
                                  std::optional<JobLists> lists) {
    const JobLists* current = state.job_lists.find(key);
    std::optional<JobLists> before = current ? std::optional<JobLists>(*current) : std::nullopt;
    if (lists) {
        state.job_lists.insert_or_assign(key, std::move(*lists));
    } else if (current) {
        state.job_lists.erase(key);
    }
    return before;
}

// One newline more than the size key of the job's record: the lists have a size of their own, so
// an added result can be counted without measuring the record with them.
std::string lists_size_key(const std::string& key) { return size_key(Member::jobs, key) + "\n"; }

// A job's record without its work lists.
json job_head(const json& record) {
    // The lists live in `job_lists`. Left in the record they would be stored twice, and this copy
    // would go stale as outcomes are added. A record that is not an object passes through
    // unchanged.
    json head = record;
    if (head.is_object()) {
        head.erase("tasks");
        head.erase("results");
    }
    return head;
}

// Whether a stored job record carries its work lists.
bool holds_lists(const json& record) { return record.is_object() && record.contains("tasks"); }

JobLists lists_of(const json& record) {
    const auto results = record.find("results");
    return models::s3control::read_lists(record.at("tasks"),
                                         results == record.end() ? json::array() : *results);
}

// The outcome entry's record: `head` with the counters and status of `outcome`.
json with_outcome(const json& head, const json& outcome) {
    json out = head;
    auto& summary = out["ProgressSummary"];
    summary["NumberOfTasksSucceeded"] = outcome.at("NumberOfTasksSucceeded");
    summary["NumberOfTasksFailed"] = outcome.at("NumberOfTasksFailed");
    out["Status"] = outcome.at("Status");
    return out;
}

// Applies a logged outcome: the result at "index" (the results after it dropped, so a replay
// of it gives the same lists) and the counters and status.
void apply_outcome(ControlState& state, const std::string& id, const json& outcome) {
    const JobLists* lists = state.job_lists.find(id);
    const json* head = state.find(Member::jobs, id);
    if (lists == nullptr || head == nullptr) throw std::invalid_argument("outcome of no job");
    const auto index = outcome.at("index").get<std::size_t>();
    // An index equal to the number of results appends, and a smaller one cuts back first: with 5
    // results and index 3, three are kept and the new one makes four. A larger index would leave a
    // gap and is refused, as is one past the tasks.
    if (index >= lists->tasks->size() || index > lists->results->size()) {
        throw std::invalid_argument("outcome index");
    }
    JobLists next{
        lists->tasks,
        std::make_shared<const models::s3control::JobResults>(
            lists->results->prefix(index).appended(
                {outcome.at("success").get<bool>(), outcome.at("code").get<std::string>()}))};
    // Built before anything is stored, so an outcome with a missing field throws while the lists
    // and the record still agree.
    json record = with_outcome(*head, outcome);
    set_lists(state, id, std::move(next));
    set_record(state, Member::jobs, id, models::s3control::record(std::move(record)));
}

// This stands in a log entry where a member's name would, so it must not be the name of a member:
// `replay` tests for it first.
constexpr std::string_view outcome_entry = "job-outcome";

// The tagging walk's order of the taggable members; settings and regional have none.
std::optional<std::size_t> tag_rank(Member member) {
    // The ranks are positions in `tag_walk` below, which `tagged` uses to turn a rank back into
    // its member. The two have to change together.
    switch (member) {
        case Member::access_points:
            return 0;
        case Member::object_lambda:
            return 1;
        case Member::grants:
            return 2;
        case Member::jobs:
            return 3;
        case Member::storage:
            return 4;
        default:
            return std::nullopt;
    }
}
constexpr std::array<Member, 5> tag_walk = {Member::access_points, Member::object_lambda,
                                            Member::grants, Member::jobs, Member::storage};

// The counted prefix of a `grants` key: through ":location:" or ":grant:"; empty for other keys.
std::string_view counted_prefix(std::string_view key) {
    for (const std::string_view kind :
         {std::string_view(":location:"), std::string_view(":grant:")}) {
        // "x:location:7" gives "x:location:", the part shared by the keys that are counted
        // together.
        if (const auto at = key.find(kind); at != std::string_view::npos) {
            return key.substr(0, at + kind.size());
        }
    }
    return {};
}

Member member_of(const json& name) {
    const auto member = models::s3control::member_named(name.get<std::string>());
    if (!member) throw std::invalid_argument("unknown member");
    return *member;
}

}  // namespace

AwsError schema_mismatch() {
    return AwsError::internal("S3 Control catalog schema or account mismatch");
}

AwsError corrupt() { return AwsError::internal("S3 Control catalog is corrupt"); }

ControlState read_state(const json& stored) {
    ControlState state;
    const auto read_member = [&](Member member, const json& value) {
        if (!value.is_object()) throw corrupt();
        std::vector<std::pair<std::string, Record>> entries;
        std::vector<std::pair<std::string, JobLists>> lists;
        entries.reserve(value.size());
        for (const auto& [key, record] : value.items()) {
            // Only a job record with "tasks" is split. One without keeps its record whole and gets
            // no entry in `job_lists`.
            if (member == Member::jobs && holds_lists(record)) {
                try {
                    lists.emplace_back(key, lists_of(record));
                } catch (const std::exception&) {
                    throw corrupt();
                }
                entries.emplace_back(key, models::s3control::record(job_head(record)));
            } else {
                entries.emplace_back(key, models::s3control::record(record));
            }
        }
        // `from_sorted` is given keys in order because nlohmann objects iterate sorted by key;
        // `lists` is filled in the same pass and so is sorted as well.
        state[member] = models::s3control::Records::from_sorted(std::move(entries));
        if (member == Member::jobs) {
            state.job_lists = models::s3control::JobListsMap::from_sorted(std::move(lists));
        }
    };
    // An array gives the members by position, in the order of the `Member` values; a short one
    // leaves the rest empty and one too long is corrupt. In the object form, unknown names are
    // skipped.
    if (stored.is_array()) {
        if (stored.size() > member_count) throw corrupt();
        for (std::size_t k = 0; k < stored.size(); ++k) {
            read_member(static_cast<Member>(k), stored[k]);
        }
        return state;
    }
    if (!stored.is_object()) throw corrupt();
    for (const auto& [name, value] : stored.items()) {
        const auto member = models::s3control::member_named(name);
        if (member) read_member(*member, value);
    }
    return state;
}

json state_value(const ControlState& state) {
    auto out = json::object();
    for (std::size_t k = 0; k < member_count; ++k) {
        auto& member = out[std::string(member_names[k])] = json::object();
        state.members[k].for_each(
            [&](const std::string& key, const Record& record) { member[key] = *record; });
    }
    auto& jobs = out[std::string(member_names[static_cast<std::size_t>(Member::jobs)])];
    state.job_lists.for_each([&](const std::string& key, const JobLists& lists) {
        const auto found = jobs.find(key);
        // Lists are written only inside their job's record, so lists whose record is gone or is
        // not an object are left out.
        if (found == jobs.end() || !found->is_object()) return;
        (*found)["tasks"] = models::s3control::tasks_json(lists);
        (*found)["results"] = models::s3control::results_json(lists);
    });
    return out;
}

void Book::Change::put(Member member, const std::string& key, Record record) {
    const Record* current = state_[member].find(key);
    // There is nothing to do when the new record is the same or equal, or when the key to remove
    // is absent. Returning here keeps unchanged keys out of the log and out of `refresh`.
    if (record ? current && (*current == record || **current == *record) : !current) return;
    // The entry is made first because `record` is moved into the state next; a removal is logged
    // as null.
    json entry = json::array(
        {member_names[static_cast<std::size_t>(member)], key, record ? *record : json(nullptr)});
    replaced_.olds.push_back(
        Old{member, key, set_record(state_, member, key, std::move(record)), false, std::nullopt});
    written_.push_back(std::move(entry));
}

void Book::Change::put_job(const std::string& id, const json& record, JobLists lists) {
    json head = job_head(record);
    // One entry carries the record and its lists, the form `holds_lists` recognises in `replay`.
    // Empty lists are written too, since without "tasks" a replay would leave the old lists in
    // place.
    json entry = json::array({member_names[static_cast<std::size_t>(Member::jobs)], id, head});
    entry[2]["tasks"] = models::s3control::tasks_json(lists);
    entry[2]["results"] = models::s3control::results_json(lists);
    replaced_.olds.push_back(
        Old{Member::jobs, id,
            set_record(state_, Member::jobs, id, models::s3control::record(std::move(head))), false,
            std::nullopt});
    replaced_.olds.push_back(
        Old{Member::jobs, id, nullptr, true, set_lists(state_, id, std::move(lists))});
    written_.push_back(std::move(entry));
}

void Book::Change::put_outcome(const std::string& id, std::size_t index, JobResult result,
                               Record record) {
    const JobLists* lists = state_.job_lists.find(id);
    if (lists == nullptr || !record) throw std::logic_error("outcome of a job without lists");
    // Results fill up in task order without gaps: with 4 results of 10 tasks the only index
    // accepted is 4, and with 10 of 10 none is.
    if (index != lists->results->size() || index >= lists->tasks->size()) {
        throw std::logic_error("outcome out of order");
    }
    const auto& summary = record->at("ProgressSummary");
    // The entry holds one result, two counters and the status, so it does not grow with the job.
    // Only these fields of `record` come back on replay; another change made to it in the same
    // call would be missing then. It is built now because `result` and `record` are moved below.
    json outcome{{"index", index},
                 {"success", result.success},
                 {"code", result.code},
                 {"NumberOfTasksSucceeded", summary.at("NumberOfTasksSucceeded")},
                 {"NumberOfTasksFailed", summary.at("NumberOfTasksFailed")},
                 {"Status", record->at("Status")}};
    JobLists next{lists->tasks, std::make_shared<const models::s3control::JobResults>(
                                    lists->results->appended(std::move(result)))};
    replaced_.olds.push_back(Old{Member::jobs, id,
                                 set_record(state_, Member::jobs, id, std::move(record)), false,
                                 std::nullopt});
    replaced_.olds.push_back(
        Old{Member::jobs, id, nullptr, true, set_lists(state_, id, std::move(next))});
    written_.push_back(json::array({outcome_entry, id, std::move(outcome)}));
}

std::string Book::Change::record_text() const { return json(written_).dump(); }

Book::Book(std::string account) : account_(std::move(account)), shelf_(std::make_shared<Shelf>()) {}

void Book::undo(State& state, const Replaced& replaced) {
    // Newest first: if a key went from A to B to C, the old values are A and B, and walking
    // backwards ends on A, where walking forwards would end on B. Only the state is restored here,
    // not the indexes.
    for (auto old = replaced.olds.rbegin(); old != replaced.olds.rend(); ++old) {
        if (old->lists) {
            set_lists(state, old->key, old->lists_before);
        } else {
            set_record(state, old->member, old->key, old->before);
        }
    }
}

// The key's index entries are derived from what the state holds now, so the state has to be
// changed before this is called. A removed key is simply one without a record.
void Book::index(const State& state, Member member, const std::string& key) const {
    const auto rank = tag_rank(member);
    if (!rank) return;
    Ranked place{*rank, key};
    const json* record = state.find(member, key);
    if (member == Member::jobs) {
        bool live = false;
        if (record != nullptr && record->is_object()) {
            const auto status = record->find("Status");
            // A job without a status counts as live.
            live = status == record->end() || !(*status == "Complete" || *status == "Cancelled");
        }
        if (live) {
            live_jobs_.insert(key);
        } else {
            live_jobs_.erase(key);
        }
    }
    if (member == Member::grants) {
        const auto prefix = counted_prefix(key);
        // Whether the key was counted before is read from `arns_at_`, so this has to run before
        // that map is updated below. Adding a key raises the count by one, removing it lowers the
        // count, and overwriting it leaves the count alone.
        const bool before = arns_at_.contains(place);
        if (!prefix.empty() && before != (record != nullptr)) {
            auto& count = grants_counts_[std::string(prefix)];
            count = before ? count - 1 : count + 1;
        }
    }
    if (const auto found = arns_at_.find(place); found != arns_at_.end()) {
        for (const auto& arn : found->second) {
            const auto entry = by_arn_.find(arn);
            entry->second.erase(place);
            if (entry->second.empty()) by_arn_.erase(entry);
        }
        arns_at_.erase(found);
    }
    if (record == nullptr) return;
    std::vector<std::string> arns{key};
    if (record->is_object()) {
        for (const auto name : models::s3control::arn_members) {
            const auto value = record->find(name);
            if (value != record->end() && value->is_string()) {
                arns.push_back(value->get<std::string>());
            }
        }
    }
    for (const auto& arn : arns) by_arn_[arn].insert(place);
    arns_at_.emplace(std::move(place), std::move(arns));
}

std::optional<Book::Place> Book::tagged(std::string_view arn) const {
    const auto found = by_arn_.find(arn);
    if (found == by_arn_.end() || found->second.empty()) return std::nullopt;
    // Several records can share an ARN; the first place in the set is the answer, and its rank
    // gives the member back.
    const auto& [rank, key] = *found->second.begin();
    return Place{tag_walk[rank], key};
}

std::size_t Book::grants_counted(std::string_view prefix) const {
    // The prefix has to be in the form `counted_prefix` gives, with its closing ":location:" or
    // ":grant:"; another form counts as 0.
    const auto found = grants_counts_.find(prefix);
    return found == grants_counts_.end() ? 0 : found->second;
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    for (const auto& old : replaced.olds) index(state, old.member, old.key);
    if (sizes != nullptr) {
        std::vector<std::string_view> lists_seen;
        for (const auto& old : replaced.olds) {
            if (old.lists) {
                // The first record of a job's lists holds them as they were before the change.
                if (std::find(lists_seen.begin(), lists_seen.end(), old.key) != lists_seen.end()) {
                    continue;
                }
                lists_seen.push_back(old.key);
                const JobLists* lists = state.job_lists.find(old.key);
                const auto id = lists_size_key(old.key);
                const auto& before = old.lists_before;
                // One outcome added: the size grows by that result, without a walk of the job.
                if (lists != nullptr && before && lists->tasks == before->tasks &&
                    lists->result_count() == before->result_count() + 1 && sizes->of(id) != 0) {
                    // With 4 results before and 5 now, only the one at position 4 is added. Two
                    // outcomes in one change, another task list or a recorded size of 0 lead to
                    // the full count below instead.
                    sizes->set(id, sizes->of(id) + models::s3control::result_bytes(
                                                       *lists, before->result_count()));
                    continue;
                }
                sizes->set(id, lists ? models::s3control::lists_bytes(*lists) : 0);
                continue;
            }
            const Record* record = state[old.member].find(old.key);
            sizes->set(size_key(old.member, old.key), record ? record_bytes(old.key, **record) : 0);
        }
    }
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    // `index` counts a grants key only when `arns_at_` does not know it yet, so the maps are
    // emptied together: a place left over would keep its key out of the new count.
    by_arn_.clear();
    arns_at_.clear();
    grants_counts_.clear();
    live_jobs_.clear();
    for (const auto member : tag_walk) {
        state[member].for_each(
            [&](const std::string& key, const Record&) { index(state, member, key); });
    }
    if (sizes != nullptr) {
        for (std::size_t k = 0; k < member_count; ++k) {
            state.members[k].for_each([&](const std::string& key, const Record& record) {
                sizes->set(size_key(static_cast<Member>(k), key), record_bytes(key, *record));
            });
        }
        state.job_lists.for_each([&](const std::string& key, const JobLists& lists) {
            sizes->set(lists_size_key(key), models::s3control::lists_bytes(lists));
        });
    }
    publish(state);
}

AwsError Book::over_limit() const {
    return AwsError("InsufficientStorage", "S3 Control storage is full", 507);
}

json Book::document(const State& state) const {
    return {{"account", account_}, {"schema", 1}, {"state", state_value(state)}};
}

Book::State Book::load(const json& document, const std::vector<std::string>& repeated) const {
    if (!document.is_object()) throw schema_mismatch();
    const auto schema = document.find("schema");
    const auto account = document.find("account");
    // The type tests come before `get`, and a schema written as "1" or 1.0 is refused. Another
    // account's document is reported as a mismatch, not as corruption.
    if (schema == document.end() || !schema->is_number_integer() ||
        schema->get<std::int64_t>() != 1 || account == document.end() || !account->is_string() ||
        account->get<std::string>() != account_) {
        throw schema_mismatch();
    }
    // The state, or one of its members, given twice.
    for (const auto& pointer : repeated) {
        // "/state/" is 7 characters long, so the search from 7 looks for a deeper level:
        // "/state/x" is refused, while "/state/x/y" is let through.
        if (pointer == "/state" ||
            (pointer.starts_with("/state/") && pointer.find('/', 7) == std::string::npos)) {
            throw corrupt();
        }
    }
    const auto stored = document.find("state");
    if (stored == document.end() || stored->is_null()) throw corrupt();
    return read_state(*stored);
}

void Book::replay(State& state, const json& record) {
    // Entries are applied straight to `state` in their order, so when one throws, those before it
    // stay applied. The caller must not go on with the state after an exception.
    try {
        if (!record.is_array()) throw std::invalid_argument("record is not an array");
        for (const auto& entry : record) {
            if (!entry.is_array() || entry.size() != 3) throw std::invalid_argument("entry");
            const auto& value = entry[2];
            const auto key = entry[1].get<std::string>();
            if (entry[0] == outcome_entry) {
                apply_outcome(state, key, value);
                continue;
            }
            const Member member = member_of(entry[0]);
            // A job entry without "tasks" falls through to the plain write below, which replaces
            // the record and leaves the lists alone.
            if (member == Member::jobs && holds_lists(value)) {
                set_lists(state, key, lists_of(value));
                set_record(state, member, key, models::s3control::record(job_head(value)));
                continue;
            }
            set_record(state, member, key,
                       value.is_null() ? nullptr : models::s3control::record(value));
        }
    } catch (const AwsError&) {
        // An AwsError keeps its own code; JSON type errors and the `invalid_argument` thrown above
        // are turned into the one catalog error.
        throw;
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

AwsError Book::invalid(const std::string& what) {
    // The detail goes to the log only; the error returned does not carry it.
    spdlog::warn("s3control log record does not read: {}", what);
    return corrupt();
}

}  // namespace quoravin::services::s3control
