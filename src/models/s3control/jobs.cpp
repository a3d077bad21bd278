/*
 * Holds the work lists of a batch job and moves them to and from JSON. Results are paired with
 * tasks by index alone: result k belongs to task k, so there may never be more results than tasks,
 * and read_lists enforces this for stored data. Results sit in immutable chunks shared between
 * copies, and appended and prefix build a new value instead of changing the old one. The last
 * functions estimate the stored size without producing the JSON.
 */
#include "models/s3control/jobs.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace quoravin::models::s3control {

using json = nlohmann::json;

namespace {

json version_json(const std::optional<std::string>& version) {
    return version ? json(*version) : json(nullptr);
}

const std::string& string_member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        throw std::invalid_argument(std::string("job list entry without ") + name);
    }
    // The reference points into the given object and is valid only while that object lives
    // unchanged.
    return found->get_ref<const std::string&>();
}

std::optional<std::string> version_member(const json& object) {
    const auto found = object.find("version");
    // A missing version and a null one both mean none, while an empty text is kept as a version.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw std::invalid_argument("job list entry version");
    return found->get<std::string>();
}

}  // namespace

JobResults::JobResults(const std::vector<JobResult>& results) {
    // Each chunk except the last is full, which the index arithmetic of operator[] depends on. For
    // example, 600 results become chunks of 256, 256 and 88.
    for (std::size_t start = 0; start < results.size(); start += chunk_size) {
        const auto end = std::min(results.size(), start + chunk_size);
        chunks_.push_back(std::make_shared<const std::vector<JobResult>>(
            results.begin() + static_cast<std::ptrdiff_t>(start),
            results.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    size_ = results.size();
}

JobResults JobResults::appended(JobResult result) const {
    JobResults out = *this;
    // Either there are no chunks yet or the last one is full, so a new chunk starts. This also
    // keeps back() below from being called on an empty list.
    if (size_ % chunk_size == 0) {
        auto fresh = std::make_shared<std::vector<JobResult>>();
        fresh->reserve(chunk_size);
        fresh->push_back(std::move(result));
        out.chunks_.push_back(std::move(fresh));
    } else {
        // Other versions may share the last chunk, so it is copied before it grows. That costs at
        // most 255 results.
        auto last = std::make_shared<std::vector<JobResult>>(*chunks_.back());
        last->push_back(std::move(result));
        out.chunks_.back() = std::move(last);
    }
    ++out.size_;
    return out;
}

JobResults JobResults::prefix(std::size_t count) const {
    if (count >= size_) return *this;
    JobResults out;
    // With 300 of 600 results wanted, whole is 1 and rest is 44: the first chunk is shared and 44
    // results of the second are copied.
    const std::size_t whole = count / chunk_size;
    out.chunks_.assign(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(whole));
    if (const std::size_t rest = count % chunk_size; rest != 0) {
        const auto& partial = *chunks_[whole];
        out.chunks_.push_back(std::make_shared<const std::vector<JobResult>>(
            partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(rest)));
    }
    out.size_ = count;
    return out;
}

bool JobResults::operator==(const JobResults& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
        // Equal sizes imply the same chunk boundaries, so chunks can be compared in pairs. Shared
        // chunks match by pointer and their contents are not read.
        if (chunks_[k] != other.chunks_[k] && *chunks_[k] != *other.chunks_[k]) return false;
    }
    return true;
}

bool JobLists::operator==(const JobLists& other) const {
    return (tasks == other.tasks || *tasks == *other.tasks) &&
           (results == other.results || *results == *other.results);
}

json task_json(const JobTask& task) {
    return {{"bucket", task.bucket}, {"key", task.key}, {"version", version_json(task.version)}};
}

json result_json(const JobTask& task, const JobResult& result) {
    return {{"bucket", task.bucket},
            {"key", task.key},
            {"version", version_json(task.version)},
            {"success", result.success},
            {"code", result.code}};
}

json tasks_json(const JobLists& lists) {
    auto out = json::array();
    for (const auto& task : *lists.tasks) out.push_back(task_json(task));
    return out;
}

json results_json(const JobLists& lists) {
    auto out = json::array();
    for (std::size_t k = 0; k < lists.results->size(); ++k) {
        out.push_back(result_json((*lists.tasks)[k], (*lists.results)[k]));
    }
    return out;
}

JobLists read_lists(const json& tasks, const json& results) {
    // The size check also makes task_list[k] valid for each result further down.
    if (!tasks.is_array() || !results.is_array() || results.size() > tasks.size()) {
        throw std::invalid_argument("job lists");
    }
    std::vector<JobTask> task_list;
    task_list.reserve(tasks.size());
    for (const auto& task : tasks) {
        if (!task.is_object()) throw std::invalid_argument("job task");
        task_list.push_back(
            {string_member(task, "bucket"), string_member(task, "key"), version_member(task)});
    }
    std::vector<JobResult> result_list;
    result_list.reserve(results.size());
    for (std::size_t k = 0; k < results.size(); ++k) {
        const auto& result = results[k];
        if (!result.is_object()) throw std::invalid_argument("job result");
        const auto success = result.find("success");
        if (success == result.end() || !success->is_boolean()) {
            throw std::invalid_argument("job result success");
        }
        const JobTask& task = task_list[k];
        // A stored result repeats its task's texts. They are only compared here, to catch lists
        // that have drifted apart, and then dropped, as the index already gives the task.
        if (string_member(result, "bucket") != task.bucket ||
            string_member(result, "key") != task.key || version_member(result) != task.version) {
            throw std::invalid_argument("job result of another task");
        }
        result_list.push_back({success->get<bool>(), string_member(result, "code")});
    }
    return {std::make_shared<const std::vector<JobTask>>(std::move(task_list)),
            std::make_shared<const JobResults>(result_list)};
}

namespace {

// {"bucket":"","key":"","version":null}, and the result's further members.
constexpr std::size_t task_frame = 40;
constexpr std::size_t result_frame = task_frame + 30;

std::size_t task_texts(const JobTask& task) {
    // The 2 stands for the quotes around a version; those of bucket and key are part of the frame.
    return task.bucket.size() + task.key.size() + (task.version ? task.version->size() + 2 : 0);
}

}  // namespace

std::size_t lists_bytes(const JobLists& lists) {
    std::size_t bytes = 26;  // ,"tasks":[],"results":[]
    // Example: one task with bucket "b", key "k" and no version counts 40 + 2. Its successful
    // result counts 70 + 2, so the total is 26 + 42 + 72 = 140.
    for (std::size_t k = 0; k < lists.tasks->size(); ++k) {
        bytes += task_frame + task_texts((*lists.tasks)[k]);
        if (k < lists.results->size()) bytes += result_bytes(lists, k);
    }
    return bytes;
}

std::size_t result_bytes(const JobLists& lists, std::size_t k) {
    // The task's texts count again because the result entry repeats them. Neither index is
    // checked, so k must be below the result count.
    return result_frame + task_texts((*lists.tasks)[k]) + (*lists.results)[k].code.size();
}

}  // namespace quoravin::models::s3control
