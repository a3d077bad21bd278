// FlatVectors: the vectors of one index laid out for the exhaustive scan of QueryVectors: their
// components in one contiguous array, their norms, and their filterable metadata members with
// each number already read, row by row in the order of the keys. Built from a sealed index on
// its first query and kept with it (VectorIndex::flat), so a scan walks arrays instead of the
// index's tree of records. An immutable value; its pointers lead into the index it was built
// from, which must outlive it. Safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/s3vectors/vector.hpp"

namespace quoravin::models::s3vectors {

// One filterable top-level member of a row's metadata.
struct FlatMember {
    std::uint32_t name = 0;  // FlatVectors::name_of
    bool number = false;
    double as_number = 0;  // the member's 64-bit float value when `number`
    const nlohmann::json* value = nullptr;
};

struct FlatVectors {
    std::size_t dimension = 0;
    std::size_t rows = 0;
    // Row r's components at [r * dimension, (r + 1) * dimension).
    std::vector<float> data;
    std::vector<double> norms;
    // Row r's key and record in the index.
    std::vector<const std::string*> keys;
    std::vector<const Vector*> vectors;
    // Row r's members are members[member_begin[r], member_begin[r + 1]).
    std::vector<std::uint32_t> member_begin;
    std::vector<FlatMember> members;
    std::unordered_map<std::string, std::uint32_t> names;

    std::span<const float> components(std::size_t row) const {
        return {data.data() + row * dimension, dimension};
    }
    std::span<const FlatMember> metadata(std::size_t row) const {
        return {members.data() + member_begin[row], members.data() + member_begin[row + 1]};
    }
    // The number of a member name found in some row; none when no row has it.
    std::optional<std::uint32_t> name_of(std::string_view name) const;
};

// The rows of an index of `dimension` holding `vectors`, the members named in `non_filterable`
// left out.
FlatVectors flatten(std::size_t dimension, const Vectors& vectors,
                    const std::vector<std::string>& non_filterable);

// The FlatVectors of the index that holds it, built once on first use. A copy starts empty, so
// the copy of an index being edited never keeps the layout of the index it came from.
class FlatCache {
  public:
    FlatCache() = default;
    FlatCache(const FlatCache&) {}
    FlatCache& operator=(const FlatCache&) {
        const std::lock_guard lock(mutex_);
        flat_.reset();
        return *this;
    }

    // The layout (as `flatten`) of the sealed index holding this cache, whose dimension, vectors
    // and non-filterable keys are given.
    std::shared_ptr<const FlatVectors> of(std::size_t dimension, const Vectors& vectors,
                                          const std::vector<std::string>& non_filterable) const;

  private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const FlatVectors> flat_;
};

}  // namespace quoravin::models::s3vectors
