/*
 * Builds a password by collecting the character classes that a request leaves in, checking that
 * they can meet its constraints, then drawing and shuffling. When each class is required, one
 * character is taken from each before the rest come from the pool of all classes. Every random
 * choice, the shuffle included, goes through one Draws object local to the call, so no state is
 * shared between calls. The checks must come before the draws, because a draw from an empty class
 * or pool would divide by zero.
 */
#include "services/secretsmanager/password.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;

// Random 32-bit words from RAND_bytes, taken a block at a time.
class Draws {
  public:
    // A number drawn uniformly below `n` (1 to 2^32): words at or above the largest multiple
    // of `n` are drawn again, so no remainder is favoured.
    std::uint32_t below(std::uint64_t n) {
        const std::uint64_t span = std::uint64_t{1} << 32;
        // For n = 26 the remainder of 2^32 is 22, so the limit is 4294967274 and the top 22 words
        // are redrawn. When n is a power of two the limit is 2^32 itself, which needs 64 bits, and
        // no word is redrawn.
        const std::uint64_t limit = span - span % n;
        while (true) {
            const std::uint64_t word = next();
            if (word < limit) return static_cast<std::uint32_t>(word % n);
        }
    }

  private:
    std::uint32_t next() {
        if (used_ == block_.size()) {
            // RAND_bytes returns 1 on success. On failure the throw comes before used_ is reset,
            // so the block still counts as spent and no word of it is handed out.
            if (RAND_bytes(reinterpret_cast<unsigned char*>(block_.data()),
                           static_cast<int>(block_.size() * sizeof(block_[0]))) != 1) {
                throw AwsError::internal("Random password generator failed");
            }
            used_ = 0;
        }
        return block_[used_++];
    }

    std::array<std::uint32_t, 512> block_{};
    // Starts as fully used, so the first draw fills the block and its initial zeros are never
    // returned.
    std::size_t used_ = block_.size();
};

// The class's characters that `excluded` leaves.
std::string kept(std::string_view characters, const std::string& excluded) {
    std::string out;
    for (const char c : characters) {
        if (excluded.find(c) == std::string::npos) out.push_back(c);
    }
    return out;
}

// The 32 printable ASCII punctuation characters in ascending order.
std::string punctuation() {
    std::string out;
    // Stopping at 0x7E lets c end at 0x7F, which fits even a signed char.
    for (char c = 0x21; c <= 0x7E; ++c) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

json random_password(const GetRandomPassword& request) {
    // Reading a member can raise its refusal, so the order of these reads decides which one a
    // request with several bad members gets.
    const auto length = *request.password_length;
    const auto excluded = request.exclude_characters->value_or(std::string());
    const bool no_lower = request.exclude_lowercase->value_or(false);
    const bool no_upper = request.exclude_uppercase->value_or(false);
    const bool no_digits = request.exclude_numbers->value_or(false);
    const bool no_punctuation = request.exclude_punctuation->value_or(false);
    const bool space = request.include_space->value_or(false);
    const bool each_type = request.require_each_included_type->value_or(true);

    std::vector<std::string> classes;
    // A class emptied by the exclusions is still added, so that the checks below can tell it from
    // a class the request left out.
    if (!no_lower) classes.push_back(kept("abcdefghijklmnopqrstuvwxyz", excluded));
    if (!no_upper) classes.push_back(kept("ABCDEFGHIJKLMNOPQRSTUVWXYZ", excluded));
    if (!no_digits) classes.push_back(kept("0123456789", excluded));
    if (!no_punctuation) classes.push_back(kept(punctuation(), excluded));
    if (space) classes.push_back(kept(" ", excluded));
    const auto unsatisfiable = [] {
        return errors::invalid_parameter("Password constraints cannot be satisfied");
    };
    if (classes.empty()) throw unsatisfiable();
    if (each_type) {
        for (const auto& each : classes) {
            if (each.empty()) throw unsatisfiable();
        }
        // Each class needs a place of its own: a length of 3 cannot hold the four default classes.
        if (length < classes.size()) throw unsatisfiable();
    }
    // The classes share no characters, so each character is in the pool once and is equally
    // likely; a lowercase letter comes up 26 times in 94 by default.
    std::string pool;
    for (const auto& each : classes) pool += each;
    // Reached only when the classes need not all appear, since an empty one was refused above
    // otherwise.
    if (pool.empty()) throw errors::invalid_parameter("Password constraints leave no characters");

    Draws draws;
    std::string password;
    password.reserve(length);
    if (each_type) {
        for (const auto& each : classes) password.push_back(each[draws.below(each.size())]);
    }
    while (password.size() < length) password.push_back(pool[draws.below(pool.size())]);
    // Fisher–Yates: each position takes one of those not yet placed, uniformly.
    for (std::size_t n = password.size(); n > 1; --n) {
        // Without the shuffle the required characters would stand at the front in class order. The
        // draw may pick n - 1 itself, which leaves the character in place; ruling that out would
        // make some orders impossible.
        std::swap(password[n - 1], password[draws.below(n)]);
    }
    return {{"RandomPassword", std::move(password)}};
}

}  // namespace quoravin::services::secretsmanager
