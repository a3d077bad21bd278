#include "services/iam/credentials/passwords.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <semaphore>
#include <vector>

#include "models/aws/text.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/iam/credentials/secret_source.hpp"

namespace quoravin::services::iam::credentials {

namespace {

using nlohmann::json;

constexpr std::uint32_t hash_memory_kib = 19456;
constexpr std::uint32_t hash_passes = 2;
constexpr std::uint32_t hash_lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t output_bytes = 32;
constexpr std::size_t longest_password = 128;
constexpr std::string_view symbols = "!@#$%^&*()_+-=[]{}|'";

// Bounds on what a stored hash may ask of a verification, so an odd record costs no more than
// a few of our own hashes.
constexpr std::uint32_t most_memory_kib = 262144;
constexpr std::uint32_t most_passes = 16;
constexpr std::uint32_t most_lanes = 16;
constexpr std::size_t most_hash_bytes = 64;

// Argon2 runs over 19 MiB each; two at a time keep the memory and the cores of a burst bounded.
std::counting_semaphore<2> argon2_slots{2};

struct Slot {
    Slot() { argon2_slots.acquire(); }
    ~Slot() { argon2_slots.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

AwsError violation() {
    return AwsError("PasswordPolicyViolation",
                    "Password does not satisfy the account password policy", 400);
}

// The policy's non-negative integer member `name`, else `fallback`.
std::int64_t count_member(const json& policy, const char* name, std::int64_t fallback) {
    if (!policy.is_object()) return fallback;
    const auto found = policy.find(name);
    if (found == policy.end() || !found->is_number_integer()) return fallback;
    if (found->is_number_unsigned()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(found->get<std::uint64_t>(), INT64_MAX));
    }
    const auto value = found->get<std::int64_t>();
    return value < 0 ? fallback : value;
}

bool flag(const json& policy, const char* name) {
    if (!policy.is_object()) return false;
    const auto found = policy.find(name);
    return found != policy.end() && found->is_boolean() && found->get<bool>();
}

// PHC strings write their salt and output in standard base64 without padding.
std::string unpadded(std::string_view bytes) {
    auto text = models::base64::encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::optional<std::string> from_unpadded(std::string_view text) {
    if (text.empty() || text.find('=') != std::string_view::npos) return std::nullopt;
    std::string padded(text);
    while (padded.size() % 4 != 0) padded.push_back('=');
    return models::base64::decode(padded);
}

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    std::string salt;
    std::string output;
};

// "$argon2{d,i,id}[$v=16|19]$m=M,t=T,p=P$salt$output", within the bounds above.
std::optional<Phc> parse_phc(std::string_view text) {
    if (text.size() > 512) return std::nullopt;
    const auto parts = models::aws::split(text, '$');
    if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
    if (!parts[0].empty()) return std::nullopt;
    Phc phc;
    if (parts[1] == "argon2id") {
        phc.type = Argon2_id;
    } else if (parts[1] == "argon2i") {
        phc.type = Argon2_i;
    } else if (parts[1] == "argon2d") {
        phc.type = Argon2_d;
    } else {
        return std::nullopt;
    }
    std::size_t next = 2;
    if (parts.size() == 6) {
        if (parts[2] == "v=19") {
            phc.version = ARGON2_VERSION_13;
        } else if (parts[2] == "v=16") {
            phc.version = ARGON2_VERSION_10;
        } else {
            return std::nullopt;
        }
        next = 3;
    }
    const auto parameters = models::aws::split(parts[next], ',');
    if (parameters.size() != 3) return std::nullopt;
    const std::pair<std::string_view, std::uint32_t*> wanted[] = {
        {"m=", &phc.memory}, {"t=", &phc.passes}, {"p=", &phc.lanes}};
    for (std::size_t k = 0; k < 3; ++k) {
        if (!parameters[k].starts_with(wanted[k].first)) return std::nullopt;
        const auto value = number(parameters[k].substr(2));
        if (!value) return std::nullopt;
        *wanted[k].second = *value;
    }
    if (phc.passes < 1 || phc.passes > most_passes || phc.lanes < 1 || phc.lanes > most_lanes ||
        phc.memory < 8 * phc.lanes || phc.memory > most_memory_kib) {
        return std::nullopt;
    }
    auto salt = from_unpadded(parts[next + 1]);
    auto output = from_unpadded(parts[next + 2]);
    if (!salt || !output || salt->size() < ARGON2_MIN_SALT_LENGTH || salt->size() > 64 ||
        output->size() < ARGON2_MIN_OUTLEN || output->size() > most_hash_bytes) {
        return std::nullopt;
    }
    phc.salt = std::move(*salt);
    phc.output = std::move(*output);
    return phc;
}

// Argon2 of `password` with the parameters of `phc` into `out` (sized to the wanted output).
bool run_argon2(const Phc& phc, std::string_view password, std::string& out) {
    argon2_context context{};
    context.out = reinterpret_cast<std::uint8_t*>(out.data());
    context.outlen = static_cast<std::uint32_t>(out.size());
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(phc.salt.data()));
    context.saltlen = static_cast<std::uint32_t>(phc.salt.size());
    context.t_cost = phc.passes;
    context.m_cost = phc.memory;
    context.lanes = phc.lanes;
    context.threads = phc.lanes;
    context.version = phc.version;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const Slot slot;
    return argon2_ctx(&context, phc.type) == ARGON2_OK;
}

}  // namespace

json default_policy() {
    return json{{"AllowUsersToChangePassword", false},
                {"ExpirePasswords", false},
                {"HardExpiry", false},
                {"MaxPasswordAge", 0},
                {"MinimumPasswordLength", 6},
                {"PasswordReusePrevention", 0},
                {"RequireLowercaseCharacters", false},
                {"RequireNumbers", false},
                {"RequireSymbols", false},
                {"RequireUppercaseCharacters", false}};
}

json unset_policy() {
    auto policy = default_policy();
    policy["MinimumPasswordLength"] = 8;
    policy["minimum_types"] = 3;
    return policy;
}

json effective_policy(const catalog::IamState& state) {
    if (const auto* stored = state.account_settings.find(password_policy_key)) return *stored;
    return unset_policy();
}

json checked_policy(const json& fields) {
    auto policy = default_policy();
    if (!fields.is_object()) {
        throw AwsError("InvalidInput", "Password policy must be an object", 400);
    }
    struct Range {
        const char* name;
        std::int64_t low;
        std::int64_t high;
    };
    constexpr Range ranges[] = {{"MaxPasswordAge", 1, 1095},
                                {"MinimumPasswordLength", 6, 128},
                                {"PasswordReusePrevention", 1, 24}};
    // Not a structured binding: clang 14 cannot capture one in the lambda below.
    for (const auto& item : fields.items()) {
        const auto& name = item.key();
        const auto& value = item.value();
        if (!policy.contains(name) || name == "ExpirePasswords") {
            throw AwsError("InvalidInput", "Unknown password policy field", 400);
        }
        const auto* range = std::find_if(std::begin(ranges), std::end(ranges),
                                         [&key = name](const Range& r) { return key == r.name; });
        if (range != std::end(ranges)) {
            const bool fits =
                value.is_number_integer() &&
                (value.is_number_unsigned()
                     ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(range->high) &&
                           value.get<std::uint64_t>() >= static_cast<std::uint64_t>(range->low)
                     : value.get<std::int64_t>() >= range->low &&
                           value.get<std::int64_t>() <= range->high);
            if (!fits) {
                throw AwsError("ValidationError", "Password policy number outside valid range",
                               400);
            }
        } else if (!value.is_boolean()) {
            throw AwsError("ValidationError", "Password policy field requires a boolean", 400);
        }
        policy[name] = value;
    }
    policy["ExpirePasswords"] = count_member(policy, "MaxPasswordAge", 0) > 0;
    return policy;
}

void enforce_password(const json& policy, std::string_view password) {
    const auto minimum = count_member(policy, "MinimumPasswordLength", 6);
    if (!models::utf8::valid(password)) throw violation();
    const auto characters = models::utf8::decode_lossy(password);
    const auto length = static_cast<std::int64_t>(characters.size());
    if (length < minimum || characters.size() > longest_password) throw violation();
    bool upper = false;
    bool lower = false;
    bool digit = false;
    bool symbol = false;
    for (const char32_t c : characters) {
        if (c != U'\t' && c != U'\n' && c != U'\r' && (c < 0x20 || c > 0xFF)) throw violation();
        upper = upper || (c >= U'A' && c <= U'Z');
        lower = lower || (c >= U'a' && c <= U'z');
        digit = digit || (c >= U'0' && c <= U'9');
        symbol = symbol || (c < 0x80 && symbols.find(static_cast<char>(c)) != symbols.npos);
    }
    const auto types = count_member(policy, "minimum_types", -1);
    if (types >= 0 && static_cast<int>(upper) + static_cast<int>(lower) + static_cast<int>(digit) +
                              static_cast<int>(symbol) <
                          types) {
        throw violation();
    }
    if ((flag(policy, "RequireUppercaseCharacters") && !upper) ||
        (flag(policy, "RequireLowercaseCharacters") && !lower) ||
        (flag(policy, "RequireNumbers") && !digit) || (flag(policy, "RequireSymbols") && !symbol)) {
        throw violation();
    }
}

std::string hash_password(const SecretSource& source, std::string_view password) {
    Phc phc;
    phc.salt = source.bytes(salt_bytes);
    if (phc.salt.size() != salt_bytes) {
        throw AwsError("InternalFailure", "Password salt generation failed", 500);
    }
    phc.memory = hash_memory_kib;
    phc.passes = hash_passes;
    phc.lanes = hash_lanes;
    std::string output(output_bytes, '\0');
    if (!run_argon2(phc, password, output)) {
        throw AwsError("InternalFailure", "Password hashing failed", 500);
    }
    return "$argon2id$v=19$m=" + std::to_string(phc.memory) + ",t=" + std::to_string(phc.passes) +
           ",p=" + std::to_string(phc.lanes) + "$" + unpadded(phc.salt) + "$" + unpadded(output);
}

bool verify_hash(std::string_view hash, std::string_view password) {
    const auto phc = parse_phc(hash);
    if (!phc) return false;
    std::string output(phc->output.size(), '\0');
    if (!run_argon2(*phc, password, output)) return false;
    return CRYPTO_memcmp(output.data(), phc->output.data(), output.size()) == 0;
}

}  // namespace quoravin::services::iam::credentials
