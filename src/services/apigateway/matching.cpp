/*
 * Picks the resource whose path template fits a request path best. Each template that matches
 * yields a score text, and the greatest text wins, so an earlier segment outweighs the later ones;
 * the winner is then walked a second time to collect its variables. A tree can be searched whole
 * or through an index grouped by first segment, and both ways end in the same scoring. Matches and
 * index entries point into the caller's tree, which must outlive them.
 */
#include "services/apigateway/matching.hpp"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "models/aws/text.hpp"
#include "models/query.hpp"

namespace quoravin::services::apigateway::matching {

namespace {

// One byte per template segment that took part: 2 literal, 1 variable, 0 greedy. Compared as
// texts, so that a prefix is the smaller.
using MatchScore = std::string;

// Only the order of the three values matters. For "/a/x/y", "/a/{w}/{z}" scores 2,1,1 and beats
// "/{v}/x/y" with 1,2,2, although it has fewer literals.
constexpr char literal_segment_score = 2;
constexpr char variable_segment_score = 1;
constexpr char greedy_segment_score = 0;

// Walks `templ` against the request's segments, writing the score into `score` (cleared first,
// so that its storage serves every resource) and, when `parameters` is given, the values of
// the variables. False when the template does not match.
bool template_match(std::string_view templ, const std::vector<std::string_view>& request,
                    MatchScore& score, mapping::PathParameters* parameters) {
    score.clear();
    while (templ.starts_with('/')) templ.remove_prefix(1);
    while (templ.ends_with('/')) templ.remove_suffix(1);
    std::size_t j = 0;
    // The text after the last "/" is still a segment, so the loop ends one round after the last
    // slash. An empty template is walked once as one empty segment, which is how "/" matches "/".
    for (bool more = true; more; ++j) {
        const auto slash = templ.find('/');
        const auto segment = templ.substr(0, slash);
        more = slash != std::string_view::npos;
        if (more) templ.remove_prefix(slash + 1);
        // The template has more segments than the request. A greedy segment therefore needs one to
        // take: "/pets/{proxy+}" refuses "/pets".
        if (j >= request.size()) return false;
        const bool variable =
            segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        // The size check above keeps this index in range. For "{}" it reads the opening brace,
        // which makes it a plain variable with an empty name.
        if (variable && segment[segment.size() - 2] == '+') {
            score += greedy_segment_score;
            if (parameters != nullptr) {
                std::string value;
                // Empty segments keep their slash: "/pets//x" leaves "" and "x" for the greedy
                // variable, which gives "/x".
                for (std::size_t rest = j; rest < request.size(); ++rest) {
                    if (rest > j) value += '/';
                    value.append(request[rest]);
                }
                (*parameters)[std::string(segment.substr(1, segment.size() - 3))] = {
                    std::move(value), true};
            }
            return true;
        }
        if (variable) {
            score += variable_segment_score;
            if (parameters != nullptr) {
                (*parameters)[std::string(segment.substr(1, segment.size() - 2))] = {
                    std::string(request[j]), false};
            }
        } else if (segment == request[j]) {
            score += literal_segment_score;
        } else {
            return false;
        }
    }
    // The template has run out, so the request must have too: "/pets/{id}" stops at 2 and refuses
    // the three segments of "/pets/7/toys".
    return j == request.size();
}

// The resource's path template when it is a text.
std::optional<std::string_view> path_of(const models::apigateway::Resource& resource) {
    const auto found = resource.record.find("path");
    if (found == resource.record.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

using Candidates = std::vector<const models::apigateway::Resource*>;

// The best of the candidates, each group in identifier order.
std::optional<Match> best_of(
    const std::vector<std::string_view>& request,
    std::initializer_list<std::reference_wrapper<const Candidates>> groups) {
    const models::apigateway::Resource* best = nullptr;
    std::string_view best_template;
    MatchScore best_score;
    MatchScore score;
    for (const Candidates& group : groups) {
        for (const auto* candidate : group) {
            const auto templ = path_of(*candidate);
            // No parameters are asked for here, because a walk writes them before it knows whether
            // the template matches.
            if (!templ || !template_match(*templ, request, score, nullptr)) continue;
            // Equal scores: the later identifier wins.
            if (best != nullptr && score < best_score) continue;
            best = candidate;
            best_template = *templ;
            // Swapping keeps both buffers in use; the old best left in `score` is cleared by the
            // next walk.
            std::swap(best_score, score);
        }
    }
    if (best == nullptr) return std::nullopt;
    Match out{best, {}};
    template_match(best_template, request, score, &out.parameters);
    return out;
}

}  // namespace

// Trims as template_match trims templates; the two must agree, or "/admin/" would miss the
// template "/admin".
std::vector<std::string_view> split(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return models::aws::split(path, '/');
}

// Returns owned strings, since decoding makes new text; `views` turns them into the form the
// indexed `resource` takes.
std::vector<std::string> decoded_segments(std::string_view path) {
    std::vector<std::string> out;
    for (const auto segment : split(path)) {
        out.push_back(models::query::percent_decode(segment, false));
    }
    return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& segments) {
    return {segments.begin(), segments.end()};
}

std::string joined(const std::vector<std::string_view>& segments) {
    std::string out;
    for (const auto segment : segments) out.append("/").append(segment);
    return out.empty() ? "/" : out;
}

std::optional<Match> resource(const models::apigateway::ResourceMap& resources,
                              std::string_view path) {
    std::vector<const models::apigateway::Resource*> all;
    all.reserve(resources.size());
    for (const auto& [id, candidate] : resources) all.push_back(&candidate);
    return best_of(split(path), {all});
}

std::optional<Match> resource(const models::apigateway::ResourceIndex& index,
                              const std::vector<std::string_view>& request) {
    // Two templates whose first segments differ in kind never tie, so the groups may be walked
    // one after the other.
    const std::vector<const models::apigateway::Resource*> none;
    // `request` must hold at least one segment, which `split` provides even for "/". Both branches
    // of the choice below are const lists, so it refers to one of them without a copy.
    const auto literal = index.literal_first.find(std::string(request.front()));
    return best_of(request, {literal == index.literal_first.end() ? none : literal->second,
                             index.variable_first});
}

std::shared_ptr<const models::apigateway::ResourceIndex> index(
    const models::apigateway::ResourceMap& resources) {
    auto out = std::make_shared<models::apigateway::ResourceIndex>();
    for (const auto& [id, candidate] : resources) {
        const auto templ = path_of(candidate);
        if (!templ) continue;
        const auto first = split(*templ).front();
        // This test must stay the same as the one in template_match. A greedy first segment passes
        // it as well; filed as a literal, "/{proxy+}" would be found only for a request that
        // spells out the braces.
        if (first.size() >= 2 && first.front() == '{' && first.back() == '}') {
            out->variable_first.push_back(&candidate);
        } else {
            out->literal_first[std::string(first)].push_back(&candidate);
        }
    }
    return out;
}

}  // namespace quoravin::services::apigateway::matching
