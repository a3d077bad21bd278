// The work lists of a Batch Operations job, kept beside its record: the tasks its manifest named
// and the outcomes recorded so far, as compact vectors shared between versions of the state (a
// copy of the state copies two pointers per job). The stored document writes them as the
// record's "tasks" and "results" arrays ({"bucket","key","version"} and
// {"bucket","key","version","success","code"}).
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quoravin::models::s3control {

// One object of the manifest: its bucket, its decoded key and the version it names (none for a
// manifest without a version column; an empty text is a version).
struct JobTask {
    std::string bucket;
    std::string key;
    std::optional<std::string> version;

    bool operator==(const JobTask&) const = default;
};

// The outcome of the task of the same index: success, or the code of its error.
struct JobResult {
    bool success = false;
    std::string code;  // empty on success

    bool operator==(const JobResult&) const = default;
};

// The results of a job's first tasks, kept in chunks that the versions share: appending one
// copies the chunks' pointers and the last chunk only, whatever the number of results.
class JobResults {
  public:
    static constexpr std::size_t chunk_size = 256;

    JobResults() = default;
    explicit JobResults(const std::vector<JobResult>& results);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const JobResult& operator[](std::size_t index) const {
        return (*chunks_[index / chunk_size])[index % chunk_size];
    }
    // These results and `result` after them.
    JobResults appended(JobResult result) const;
    // The first `count` results (all of them when there are fewer).
    JobResults prefix(std::size_t count) const;
    bool operator==(const JobResults& other) const;

  private:
    std::vector<std::shared_ptr<const std::vector<JobResult>>> chunks_;
    std::size_t size_ = 0;
};

// A job's tasks (never changed once made) and the results of its first `results->size()` tasks.
// Both pointers are set; a change makes new values, the old ones stay with older states.
struct JobLists {
    std::shared_ptr<const std::vector<JobTask>> tasks =
        std::make_shared<const std::vector<JobTask>>();
    std::shared_ptr<const JobResults> results = std::make_shared<const JobResults>();

    std::size_t task_count() const { return tasks->size(); }
    std::size_t result_count() const { return results->size(); }
    // The task that runs next; none when every task has its result.
    const JobTask* next_task() const {
        return results->size() < tasks->size() ? &(*tasks)[results->size()] : nullptr;
    }
    // Pointer equality of both vectors or equal contents.
    bool operator==(const JobLists& other) const;
};

// {"bucket","key","version"} (version null when none).
nlohmann::json task_json(const JobTask& task);
// {"bucket","key","version","success","code"} of the result of `task`.
nlohmann::json result_json(const JobTask& task, const JobResult& result);
// The "tasks" and "results" arrays of the stored form.
nlohmann::json tasks_json(const JobLists& lists);
nlohmann::json results_json(const JobLists& lists);
// Reads the stored arrays back; throws std::invalid_argument for a value of another shape
// (results more than tasks, a result that does not name its task's object, a wrong type).
JobLists read_lists(const nlohmann::json& tasks, const nlohmann::json& results);
// The bytes the lists take in the stored document (about: each entry's texts plus its frame).
std::size_t lists_bytes(const JobLists& lists);
// The bytes result `k` adds to `lists_bytes` (k below the result count).
std::size_t result_bytes(const JobLists& lists, std::size_t k);

}  // namespace quoravin::models::s3control
