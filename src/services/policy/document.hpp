// Policy documents and their statements: reading a policy text, deciding which statements
// apply to a request within one policy set, and listing the context keys policies use.
// A CompiledPolicy is immutable once read and safe to share between threads; the functions
// keep no state.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/policy/conditions.hpp"
#include "services/policy/matching.hpp"
#include "services/policy/request.hpp"

namespace quoravin::services::policy::document {

// Identity mode serves identity policies and the permissions boundary; resource mode serves
// resource policies, where a statement must name its principal.
enum class Mode { Identity, Resource };

// The outcome for one policy set.
struct Evaluated {
    std::vector<MatchedStatement> matched;
    matching::MissingSet missing;
    bool allowed = false;
    bool direct_grant = false;  // an applicable resource Allow names the caller's own ARN
    bool denied = false;
};

// Reads a policy text into its statements, checking each. Throws AwsError "InvalidInput" (400).
std::vector<nlohmann::json> statements(std::string_view text);

// Checks that a statement has at most one of `name` and `negated`, and one when `required`.
void validate_pair(const nlohmann::json& statement, std::string_view name, std::string_view negated,
                   bool required);

// Whether a principal value of a policy names the caller: "*", the caller's ARN, or the
// caller's account (its id or root ARN). An empty caller or account is never named.
bool principal_matches(std::string_view value, std::string_view caller);

// An Action or Resource element (or its negated form) read once.
class Selector {
  public:
    Selector() = default;
    Selector(std::vector<std::string> texts, bool negated, bool ignore_case);

    // Whether the element applies to `value` (decoded with the element's ignore-case flag).
    // An unresolvable variable in any text makes it not apply, negated or not.
    bool applies(std::u32string_view value, const matching::Context& context,
                 matching::MissingSet& missing) const;
    // Judged from the texts alone over every value that begins with `prefix` (decoded with the
    // element's flag), whatever the request: whether the element may apply to some of them,
    // and whether it surely applies to all. A text with a variable may stand for anything and
    // makes nothing sure.
    bool may_apply_within(std::u32string_view prefix) const;
    bool applies_throughout(std::u32string_view prefix) const;

  private:
    std::vector<matching::PatternText> texts_;
    bool negated_ = false;
};

// How a statement's principal element names the caller.
enum class Principals { Absent, Named, Excluded };

struct Statement {
    bool allow = false;
    std::optional<std::string> sid;
    std::size_t index = 0;
    Selector action;
    Selector resource;
    Principals principals = Principals::Absent;
    std::vector<std::string> principal_values;
    std::optional<conditions::Condition> condition;
};

// A policy text read once. Reading never throws: a malformed text keeps its failure, which
// every use of the statements throws.
class CompiledPolicy {
  public:
    static std::shared_ptr<const CompiledPolicy> compile(std::string text);

    const std::string& text() const { return text_; }
    // Throws the reading's AwsError for a malformed text.
    const std::vector<Statement>& statements() const;

  private:
    std::string text_;
    std::vector<Statement> statements_;
    std::optional<AwsError> failure_;
};

// Facts of one request that every statement of a decision needs, read once.
struct Subject {
    explicit Subject(const EvaluationRequest& request);

    const EvaluationRequest& request;
    std::u32string action;  // lower-cased, as actions match ignoring case
    std::u32string resource;
    std::string caller;        // the principal, or empty
    std::string account;       // fifth field of the caller's ARN
    std::string account_root;  // the root user of the caller's account
    // The "aws:PrincipalArn" entry (exact key), through which a role's ARN names its sessions.
    const std::vector<std::string>* principal_arns = nullptr;
};

// The reading of `policy`: the one kept with it while that is the reading of its current text,
// else one read now and left in `fresh`.
const CompiledPolicy& reading_of(const PolicyDocument& policy,
                                 std::shared_ptr<const CompiledPolicy>& fresh);

Evaluated evaluate(const std::vector<PolicyDocument>& set, const EvaluationRequest& request,
                   Mode mode);
Evaluated evaluate(const std::vector<PolicyDocument>& set, const Subject& subject, Mode mode);

// The context keys of the conditions and the names of the variables anywhere in the policies.
std::set<std::string> context_keys(const std::vector<PolicyDocument>& policies);

// Adds the names of the variables in every string inside `value` (member names excluded).
void collect_variables(const nlohmann::json& value, std::set<std::string>& keys);

}  // namespace quoravin::services::policy::document
