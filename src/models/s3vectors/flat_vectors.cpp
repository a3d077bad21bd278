#include "models/s3vectors/flat_vectors.hpp"

#include <algorithm>

namespace quoravin::models::s3vectors {

std::optional<std::uint32_t> FlatVectors::name_of(std::string_view name) const {
    const auto found = names.find(std::string(name));
    if (found == names.end()) return std::nullopt;
    return found->second;
}

FlatVectors flatten(std::size_t dimension, const Vectors& vectors,
                    const std::vector<std::string>& non_filterable) {
    FlatVectors out;
    out.dimension = dimension;
    out.rows = vectors.size();
    out.data.reserve(out.rows * out.dimension);
    out.norms.reserve(out.rows);
    out.keys.reserve(out.rows);
    out.vectors.reserve(out.rows);
    out.member_begin.reserve(out.rows + 1);
    out.member_begin.push_back(0);
    const auto& hidden = non_filterable;
    // Rows mostly share their member names: the previous row's name at the same place is tried
    // before the table.
    std::vector<const std::string*> spelled;  // each number's name
    std::vector<std::uint32_t> previous;
    std::vector<std::uint32_t> current;
    for (const auto& [key, vector] : vectors) {
        // Every stored vector has the index's dimension (checked on writing and on loading).
        out.data.insert(out.data.end(), vector->data.begin(), vector->data.end());
        out.data.resize(out.keys.size() * out.dimension + out.dimension);
        out.norms.push_back(vector->norm);
        out.keys.push_back(&key);
        out.vectors.push_back(vector.get());
        current.clear();
        if (vector->metadata && vector->metadata->is_object()) {
            const auto& members = vector->metadata->get_ref<const nlohmann::json::object_t&>();
            for (const auto& [name, value] : members) {
                if (!hidden.empty() &&
                    std::find(hidden.begin(), hidden.end(), name) != hidden.end()) {
                    continue;
                }
                std::uint32_t id = 0;
                const auto at = current.size();
                if (at < previous.size() && *spelled[previous[at]] == name) {
                    id = previous[at];
                } else {
                    const auto added =
                        out.names.try_emplace(name, static_cast<std::uint32_t>(spelled.size()));
                    id = added.first->second;
                    if (added.second) spelled.push_back(&added.first->first);
                }
                current.push_back(id);
                FlatMember member{id, value.is_number(), 0, &value};
                if (member.number) member.as_number = value.get<double>();
                out.members.push_back(member);
            }
        }
        std::swap(previous, current);
        out.member_begin.push_back(static_cast<std::uint32_t>(out.members.size()));
    }
    return out;
}

std::shared_ptr<const FlatVectors> FlatCache::of(
    std::size_t dimension, const Vectors& vectors,
    const std::vector<std::string>& non_filterable) const {
    const std::lock_guard lock(mutex_);
    if (!flat_)
        flat_ = std::make_shared<const FlatVectors>(flatten(dimension, vectors, non_filterable));
    return flat_;
}

}  // namespace quoravin::models::s3vectors
