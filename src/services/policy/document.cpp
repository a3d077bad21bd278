/*
 * Reads policy texts into checked statements and works out which of them apply to a request. The
 * raw listing and the compiled form share one parser and one statement check, so they refuse the
 * same texts. Evaluation derives a Subject from the request, then tests every statement on action,
 * resource, principal and condition in that order. It gathers allows, denies and absent context
 * keys, and leaves the ranking of a deny over an allow to the caller.
 */
#include "services/policy/document.hpp"

#include <algorithm>

#include "models/iam/arns.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::policy::document {
namespace {

constexpr std::size_t kMaxPolicyDepth = 128;

AwsError invalid(std::string message) {
    return AwsError::client("InvalidInput", std::move(message));
}

// Ordered from weakest to strongest; best_naming relies on this order when it takes the maximum.
enum class Naming { None, Account, Full };

// Reads a Principal or NotPrincipal value into its texts.
std::vector<std::string> principal_values(const nlohmann::json& value) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() != "*") {
            throw invalid("Principal must be '*' or an object");
        }
        return {"*"};
    }
    if (!value.is_object()) throw invalid("Principal must be '*' or an object");
    if (value.empty()) throw invalid("Principal cannot be empty");
    std::vector<std::string> values;
    // Texts of all four types end up in one flat list. The type is checked but not kept, so later
    // matching compares only the text.
    for (const auto& [type, member] : value.items()) {
        if (type != "AWS" && type != "Service" && type != "Federated" && type != "CanonicalUser") {
            throw invalid("Unsupported Principal type");
        }
        auto texts = matching::strings(member);
        if (texts.empty()) throw invalid("Principal cannot contain partial wildcards");
        for (auto& text : texts) {
            if (text != "*" && text.find_first_of("*?") != std::string::npos) {
                throw invalid("Principal cannot contain partial wildcards");
            }
            values.push_back(std::move(text));
        }
    }
    return values;
}

// Needs validate_pair to have run with `required` set: with neither member present, at() would
// throw the JSON library's own exception instead of an AwsError.
Selector read_selector(const nlohmann::json& statement, const char* name, const char* negated,
                       bool ignore_case) {
    const bool use_negated = statement.contains(negated);
    return Selector(matching::strings(statement.at(use_negated ? negated : name)), use_negated,
                    ignore_case);
}

// Checks one statement in the order a policy is read and builds its compiled form.
Statement read_statement(const nlohmann::json& value, std::size_t index) {
    if (!value.is_object()) throw invalid("Statement must be an object");
    const auto effect = value.find("Effect");
    if (effect == value.end() || !effect->is_string() ||
        (*effect != "Allow" && *effect != "Deny")) {
        throw invalid("Statement Effect must be Allow or Deny");
    }
    // These checks come before any selector is built. Principal is the one optional pair, since
    // identity policies leave it out.
    validate_pair(value, "Action", "NotAction", true);
    validate_pair(value, "Resource", "NotResource", true);
    validate_pair(value, "Principal", "NotPrincipal", false);
    for (const char* name : {"Action", "NotAction", "Resource", "NotResource"}) {
        if (value.contains(name) && matching::strings(value.at(name)).empty()) {
            throw invalid("Policy selectors cannot be empty");
        }
    }
    Statement statement;
    statement.allow = *effect == "Allow";
    statement.index = index;
    // A Sid that is not a string is ignored, not refused.
    if (const auto sid = value.find("Sid"); sid != value.end() && sid->is_string()) {
        statement.sid = sid->get<std::string>();
    }
    statement.action = read_selector(value, "Action", "NotAction", true);
    statement.resource = read_selector(value, "Resource", "NotResource", false);
    // At most one of this and the next block runs, because validate_pair has refused a statement
    // with both.
    if (value.contains("Principal")) {
        statement.principals = Principals::Named;
        statement.principal_values = principal_values(value.at("Principal"));
    }
    if (value.contains("NotPrincipal")) {
        statement.principals = Principals::Excluded;
        statement.principal_values = principal_values(value.at("NotPrincipal"));
    }
    if (const auto condition = value.find("Condition"); condition != value.end()) {
        statement.condition.emplace(*condition, true);
    }
    return statement;
}

// Parses a policy text and hands each statement value to `each` with its index.
template <typename Each>
void read_policy(std::string_view text, Each each) {
    nlohmann::json document;
    try {
        models::json::ReadOptions options;
        options.max_depth = kMaxPolicyDepth;
        document = models::json::parse(text, options);
    } catch (const models::json::SyntaxError&) {
        throw invalid("Malformed policy JSON");
    }
    const nlohmann::json* list = nullptr;
    if (document.is_object()) {
        if (const auto found = document.find("Statement"); found != document.end()) {
            list = &*found;
        }
    }
    // A top-level value that is no object, a missing Statement, and an empty list all end here
    // with the same message. An empty object passes and is refused later for its Effect.
    if (list == nullptr || !(list->is_object() || (list->is_array() && !list->empty()))) {
        throw invalid("Policy must contain a Statement object or nonempty list");
    }
    if (list->is_object()) {
        each(*list, 0);
        return;
    }
    // `each` sees statements one at a time, so a fault in a later one is thrown after earlier ones
    // were handed over. The references point into the local document, so a callback must copy what
    // it keeps.
    for (std::size_t i = 0; i < list->size(); ++i) each((*list)[i], i);
}

// Exact comparison throughout; only the lone "*" is special. Full means the value names the caller
// itself, Account means it names just the account the caller belongs to.
Naming naming(std::string_view value, const Subject& subject) {
    if (value == "*") return Naming::Full;
    if (!subject.caller.empty() && value == subject.caller) return Naming::Full;
    if (subject.principal_arns) {
        for (const auto& arn : *subject.principal_arns) {
            // Lets a role's ARN name its sessions: a caller "arn:aws:sts::1:assumed-role/R/s" is
            // named by "arn:aws:iam::1:role/R" when the context lists that ARN. ARNs of other
            // kinds in the context give no match here.
            if (arn == value && arn.find(":role/") != std::string::npos) return Naming::Full;
        }
    }
    // The empty check matters: a caller without an account field must not be equated with an empty
    // principal text.
    if (!subject.account.empty() && (value == subject.account || value == subject.account_root)) {
        return Naming::Account;
    }
    return Naming::None;
}

Naming best_naming(const std::vector<std::string>& values, const Subject& subject) {
    Naming best = Naming::None;
    for (const auto& value : values) {
        best = std::max(best, naming(value, subject));
        // Nothing ranks above Full, so the remaining values cannot change the result.
        if (best == Naming::Full) break;
    }
    return best;
}

// Whether the statement's principal element lets it apply, and how it names the caller.
Naming principal_applies(const Statement& statement, const Subject& subject, Mode mode) {
    switch (statement.principals) {
        case Principals::Excluded:
            // A Deny with NotPrincipal applies to every caller under a permissions boundary.
            if (!statement.allow && !subject.request.boundary_policies.empty()) {
                return Naming::Full;
            }
            // The result is inverted: being named even at account level excludes the caller, and a
            // caller not named at all is treated as fully named.
            return best_naming(statement.principal_values, subject) == Naming::None ? Naming::Full
                                                                                    : Naming::None;
        case Principals::Named:
            return best_naming(statement.principal_values, subject);
        case Principals::Absent:
            break;
    }
    // Without a principal element, a statement speaks for the identity it is attached to. In any
    // other mode nothing says whom it covers, so it does not apply.
    return mode == Mode::Identity ? Naming::Full : Naming::None;
}

// Stricter than Full naming: the caller must be a user, assumed-role or federated-user ARN and
// must be listed word for word. A match through "*" or through the role behind a session does not
// count.
bool grants_directly(const Statement& statement, const PolicyDocument& policy,
                     const Subject& subject) {
    if (policy.source.starts_with("local-s3-acl:") || subject.caller.empty()) return false;
    const std::string& caller = subject.caller;
    if (caller.find(":user/") == std::string::npos &&
        caller.find(":assumed-role/") == std::string::npos &&
        caller.find(":federated-user/") == std::string::npos) {
        return false;
    }
    if (statement.principals != Principals::Named) return false;
    for (const auto& value : statement.principal_values) {
        if (value == caller) return true;
    }
    return false;
}

}  // namespace

std::vector<nlohmann::json> statements(std::string_view text) {
    std::vector<nlohmann::json> result;
    read_policy(text, [&](const nlohmann::json& value, std::size_t index) {
        // Run only for its checks, with the compiled result dropped; the caller gets the JSON as
        // written.
        read_statement(value, index);
        result.push_back(value);
    });
    return result;
}

// Having both members is always an error; having neither is one only when `required` is set.
void validate_pair(const nlohmann::json& statement, std::string_view name, std::string_view negated,
                   bool required) {
    const bool positive = statement.contains(name);
    const bool negative = statement.contains(negated);
    if ((positive && negative) || (required && !positive && !negative)) {
        throw invalid("Statement must specify exactly one of " + std::string(name) + "/" +
                      std::string(negated));
    }
}

// Builds a request holding nothing but the caller, so a role ARN does not match that role's
// sessions here. An account ID or root ARN does match any caller of that account. With an empty
// caller only "*" matches.
bool principal_matches(std::string_view value, std::string_view caller) {
    EvaluationRequest request;
    if (!caller.empty()) request.principal = std::string(caller);
    return naming(value, Subject(request)) != Naming::None;
}

Selector::Selector(std::vector<std::string> texts, bool negated, bool ignore_case)
    : negated_(negated) {
    texts_.reserve(texts.size());
    for (auto& text : texts) texts_.emplace_back(std::move(text), ignore_case);
}

// True when some text matches, or for a negated selector when none does. An unresolved variable
// gives false in both cases, so a NotAction or NotResource does not apply merely because its text
// could not be expanded.
bool Selector::applies(std::u32string_view value, const matching::Context& context,
                       matching::MissingSet& missing) const {
    bool matched = false;
    // Reused across calls on this thread, so that expanding a variable seldom allocates.
    thread_local matching::Pattern scratch;
    for (const auto& text : texts_) {
        // After a match only texts with variables matter: one that does not resolve still
        // makes the element not apply, and records its variable.
        if (matched && !text.variables()) continue;
        const matching::Pattern* pattern = text.resolve(context, missing, scratch);
        if (pattern == nullptr) return false;
        if (!matched) matched = pattern->matches(value);
    }
    return matched != negated_;
}

// Asks whether the selector could apply to some value that starts with `prefix`, without a
// context. It leans towards true: a text with variables counts as a possible match, and a negated
// selector is ruled out only when one single text covers the whole prefix.
bool Selector::may_apply_within(std::u32string_view prefix) const {
    for (const auto& text : texts_) {
        const auto* pattern = text.plain();
        if (negated_) {
            // Excluded throughout: the element applies to none of them.
            if (pattern != nullptr && pattern->matches_every_with(prefix)) return false;
        } else if (pattern == nullptr || pattern->matches_some_with(prefix)) {
            return true;
        }
    }
    return negated_;
}

// The strict counterpart of may_apply_within: true only if every value under `prefix` is surely
// covered. Coverage must come from a single text, so two patterns that only together span the
// prefix give false.
bool Selector::applies_throughout(std::u32string_view prefix) const {
    // A variable that does not resolve makes the whole element not apply.
    bool covered = false;
    for (const auto& text : texts_) {
        const auto* pattern = text.plain();
        if (pattern == nullptr) return false;
        // For a negated selector one possible match is enough to break the guarantee.
        if (negated_ && pattern->matches_some_with(prefix)) return false;
        covered = covered || pattern->matches_every_with(prefix);
    }
    return negated_ || covered;
}

// Does not throw for a refused policy: the AwsError is stored and surfaces from statements().
// Other exceptions pass through.
std::shared_ptr<const CompiledPolicy> CompiledPolicy::compile(std::string text) {
    auto policy = std::make_shared<CompiledPolicy>();
    try {
        read_policy(text, [&](const nlohmann::json& value, std::size_t index) {
            policy->statements_.push_back(read_statement(value, index));
        });
    } catch (const AwsError& error) {
        // Statements read before the faulty one are dropped, so a refused policy is never half
        // kept.
        policy->statements_.clear();
        policy->failure_ = error;
    }
    // Moved only now, since read_policy works on a view of this text. It is also kept after a
    // failure, so reading_of can reuse the failed reading instead of parsing again.
    policy->text_ = std::move(text);
    return policy;
}

const std::vector<Statement>& CompiledPolicy::statements() const {
    if (failure_) throw *failure_;
    return statements_;
}

// Keeps a pointer into the request's context, so the request must outlive the Subject and its
// context must not change meanwhile.
Subject::Subject(const EvaluationRequest& request)
    : request(request),
      action(matching::decode(request.action, true)),
      resource(matching::decode(request.resource, false)),
      caller(request.principal.value_or("")) {
    std::size_t start = 0;
    // Skips four colons to reach the fifth ARN field. In "arn:aws:iam::123456789012:user/x" the
    // starts are 4, 8, 12 and 13, and the text from 13 to the next colon is the account. With
    // fewer than four colons the account stays empty.
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
        const std::size_t colon = caller.find(':', start);
        start = colon == std::string::npos ? colon : colon + 1;
    }
    if (start != std::string::npos) {
        account = caller.substr(start, caller.find(':', start) - start);
        account_root = models::iam::root_arn(account);
    }
    if (const auto found = request.context.find("aws:PrincipalArn");
        found != request.context.end()) {
        principal_arns = &found->second;
    }
}

// When the kept reading is absent or stale, `fresh` takes ownership of a new one, and the returned
// reference is valid only as long as the caller holds it. The policy itself is not updated, so
// each later call compiles again.
const CompiledPolicy& reading_of(const PolicyDocument& policy,
                                 std::shared_ptr<const CompiledPolicy>& fresh) {
    // A kept reading serves only while it is the reading of the current text.
    const CompiledPolicy* compiled = policy.reading.get();
    if (compiled != nullptr && compiled->text() == policy.document) return *compiled;
    fresh = CompiledPolicy::compile(policy.document);
    return *fresh;
}

Evaluated evaluate(const std::vector<PolicyDocument>& set, const EvaluationRequest& request,
                   Mode mode) {
    return evaluate(set, Subject(request), mode);
}

// Every statement is visited even after a deny, so `matched` and `missing` cover the whole set. A
// policy that failed to compile throws from statements() and ends the evaluation.
Evaluated evaluate(const std::vector<PolicyDocument>& set, const Subject& subject, Mode mode) {
    Evaluated result;
    const Context& context = subject.request.context;
    for (const auto& policy : set) {
        // Declared outside the inner loop's header so that a newly compiled policy lives until all
        // its statements have been visited.
        std::shared_ptr<const CompiledPolicy> fresh;
        for (const Statement& statement : reading_of(policy, fresh).statements()) {
            if (!statement.action.applies(subject.action, context, result.missing)) continue;
            if (!statement.resource.applies(subject.resource, context, result.missing)) continue;
            const Naming named = principal_applies(statement, subject, mode);
            if (named == Naming::None) continue;
            // Tested last, so condition keys are recorded as missing only for statements whose
            // action, resource and principal already apply.
            if (statement.condition && !statement.condition->matches(context, result.missing)) {
                continue;
            }
            if (statement.allow) {
                // A resource policy that names only the caller's account hands the decision
                // to the account's identity policies: on its own it allows nothing.
                if (mode == Mode::Identity || named == Naming::Full) result.allowed = true;
                if (mode == Mode::Resource && grants_directly(statement, policy, subject)) {
                    result.direct_grant = true;
                }
            } else {
                // Account-level naming is enough for a deny, unlike for an allow in a resource
                // policy.
                result.denied = true;
            }
            // Also records an allow that named only the account and therefore left `allowed`
            // unchanged.
            result.matched.push_back(MatchedStatement{
                policy.source, statement.allow ? "Allow" : "Deny", statement.sid, statement.index});
        }
    }
    return result;
}

// Throws as statements() does if any policy is malformed. Keys are gathered as spelled, so two
// spellings that differ only in case both appear.
std::set<std::string> context_keys(const std::vector<PolicyDocument>& policies) {
    std::set<std::string> keys;
    for (const auto& policy : policies) {
        for (const auto& statement : statements(policy.document)) {
            if (const auto condition = statement.find("Condition");
                condition != statement.end() && condition->is_object()) {
                for (const auto& block : *condition) {
                    if (!block.is_object()) continue;
                    // Condition keys are member names, which collect_variables does not look at,
                    // so they are added separately.
                    for (const auto& [key, values] : block.items()) keys.insert(key);
                }
            }
            collect_variables(statement, keys);
        }
    }
    return keys;
}

void collect_variables(const nlohmann::json& value, std::set<std::string>& keys) {
    // An explicit stack: documents from outside may nest deeply.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            matching::variable_keys(current->get_ref<const std::string&>(), keys);
        } else if (current->is_structured()) {
            // Iterating over an object yields its member values, not their names. Visiting order
            // is irrelevant because the keys go into a set.
            for (const auto& element : *current) pending.push_back(&element);
        }
    }
}

}  // namespace quoravin::services::policy::document
