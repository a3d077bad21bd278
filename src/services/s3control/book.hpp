// The S3 Control state as the logged-state engine keeps it ("s3control"): the seven record maps
// of models/s3control/state.hpp. A change writes whole records (put or removed) and keeps what
// it replaced; its one log record lists the records it wrote, new values whole, so replaying
// from any point gives the same state. The checkpoint is the "s3control" document
// {"account", "schema": 1, "state": {the seven members}}, each job's record there holding its work
// lists as "tasks" and "results"; a job's outcome is logged as that one result with the counters
// and status it set. The book publishes the state as an immutable snapshot that readers use
// without the engine's lock: at the load, and after a change only once its record is durable
// (`capture` under the lock, `Shelf::offer` after the commit returned), so that no reader sees a
// change that a failed flush or a crash then takes back.
// Owned by the engine of one ControlComponents; the engine calls it under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/s3control/state.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/undoing_book.hpp"

namespace quoravin::services::s3control {

using models::s3control::ControlState;
using models::s3control::JobLists;
using models::s3control::JobResult;
using models::s3control::Member;
using models::s3control::Record;
using models::s3control::Snapshot;

// "InternalFailure" (500) "S3 Control catalog schema or account mismatch".
AwsError schema_mismatch();
// "InternalFailure" (500) "S3 Control catalog is corrupt".
AwsError corrupt();

// Reads a stored "state" value (an object of the seven members, or an array of up to seven
// objects in member order); a member of another name is dropped. Throws `corrupt()`.
ControlState read_state(const nlohmann::json& state);
// The "state" value of the document: an object with all seven members.
nlohmann::json state_value(const ControlState& state);

struct Book : public engine::UndoingBook<Book> {
    using State = ControlState;

    // One record a change wrote over: its place and what it held (null: nothing). With `lists`
    // set, the place is the work lists of job `key` and `lists_before` what they were.
    struct Old {
        Member member = Member::access_points;
        std::string key;
        Record before;
        bool lists = false;
        std::optional<JobLists> lists_before;
    };
    struct Replaced {
        std::vector<Old> olds;

        bool empty() const { return olds.empty(); }
    };

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        // Writes `record` under `key` of `member` (null removes it); nothing when the map holds
        // an equal record there already (an absent one for null).
        void put(Member member, const std::string& key, Record record);
        // Writes a whole job: its record under `id` of `jobs` (any "tasks" or "results" member
        // of `record` dropped) and its work lists; logged as the record with both arrays.
        void put_job(const std::string& id, const nlohmann::json& record, JobLists lists);
        // Records the outcome of the task at `index` of job `id`, which must be the job's
        // result count: `result` appended, and `record` (the job's record with the counters of
        // "ProgressSummary" and "Status" as the outcome set them) put. Logged as
        // {"index","success","code","NumberOfTasksSucceeded","NumberOfTasksFailed","Status"}
        // alone, so the rest of `record` must equal the stored one. Throws std::logic_error for
        // a job without lists or an index other than the result count.
        void put_outcome(const std::string& id, std::size_t index, JobResult result, Record record);

        void rollback() { Book::undo(state_, take()); }
        Replaced take() {
            written_.clear();
            return ReplacingChange::take();
        }
        // [[member, key, value or null], ...] in writing order.
        std::string record_text() const;

      private:
        std::vector<nlohmann::json> written_;
    };

    explicit Book(std::string account);

    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    // "InsufficientStorage" (507) "S3 Control storage is full".
    AwsError over_limit() const;

    nlohmann::json document(const State& state) const;
    // Throws `schema_mismatch()` or `corrupt()`. `repeated` holds the JSON Pointers of the
    // members the stored text repeats: "state" or one of its members repeated is corrupt.
    State load(const nlohmann::json& document, const std::vector<std::string>& repeated) const;
    // Throws `corrupt()` for a record it cannot read.
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);

    const std::string& account() const { return account_; }

    // A record's place: its member and key.
    struct Place {
        Member member = Member::access_points;
        std::string key;
    };
    // The first record, in the order access_points, object_lambda, grants, jobs, storage and
    // key order within each, whose key or one of whose ARN members is `arn`, in the state as
    // the last refresh left it (a change's own earlier writes are not seen); none when none is.
    std::optional<Place> tagged(std::string_view arn) const;

    // How many records of `grants` a region holds under `prefix` ("<region>:location:" or
    // "<region>:grant:"), in the state as the last refresh left it.
    std::size_t grants_counted(std::string_view prefix) const;

    // How many jobs of `jobs` are neither "Complete" nor "Cancelled", in the state as the last
    // refresh left it.
    std::size_t live_jobs() const { return live_jobs_.size(); }

    // A copy of the state as one change left it, numbered in staging order.
    struct Captured {
        std::uint64_t generation = 0;
        Snapshot state;
    };
    // Where the book publishes the newest durable state it was offered; shared with the
    // service, which reads it without the lock. `offer` keeps a capture only when it is newer
    // than the one published, so captures offered out of order never step back.
    struct Shelf {
        Snapshot published() const { return snapshot.load(); }
        void offer(const Captured& captured) {
            std::lock_guard lock(offering);
            if (captured.generation <= generation) return;
            generation = captured.generation;
            snapshot.store(captured.state);
        }
        std::atomic<Snapshot> snapshot{std::make_shared<const ControlState>()};
        std::mutex offering;
        std::uint64_t generation = 0;  // of the published capture, under `offering`
    };
    const std::shared_ptr<Shelf>& shelf() const { return shelf_; }
    // Under the lock, at the end of a change's work: the state as the change leaves it, to be
    // offered to the shelf once the change's record (and so every earlier one) is durable.
    Captured capture(const State& state) const {
        return {++captured_, std::make_shared<const ControlState>(state)};
    }

  private:
    void publish(const State& state) const { shelf_->offer(capture(state)); }
    // Reindexes the record at (member, key) as the state now holds it.
    void index(const State& state, Member member, const std::string& key) const;

    std::string account_;
    std::shared_ptr<Shelf> shelf_;
    // ARN (or key) text to the places of the taggable records that carry it, ranked by the
    // tagging walk's order; and each indexed place's texts. Live state only, under the lock.
    using Ranked = std::pair<std::size_t, std::string>;
    mutable std::map<std::string, std::set<Ranked>, std::less<>> by_arn_;
    mutable std::map<Ranked, std::vector<std::string>> arns_at_;
    // The locations and grants of each region by their key prefix; live state only.
    mutable std::map<std::string, std::size_t, std::less<>> grants_counts_;
    // The JobIds of the live jobs; live state only.
    mutable std::set<std::string, std::less<>> live_jobs_;
    // The generation of the last capture; under the lock.
    mutable std::uint64_t captured_ = 0;
};

}  // namespace quoravin::services::s3control
