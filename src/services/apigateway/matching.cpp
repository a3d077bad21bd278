#include "services/apigateway/matching.hpp"

#include <string>
#include <vector>

namespace quoravin::services::apigateway::matching {

namespace {

// One byte per template segment that took part: 2 literal, 1 variable, 0 greedy. Compared as
// texts, so that a prefix is the smaller.
using MatchScore = std::string;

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
    for (bool more = true; more; ++j) {
        const auto slash = templ.find('/');
        const auto segment = templ.substr(0, slash);
        more = slash != std::string_view::npos;
        if (more) templ.remove_prefix(slash + 1);
        if (j >= request.size()) return false;
        const bool variable =
            segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        if (variable && segment[segment.size() - 2] == '+') {
            score += greedy_segment_score;
            if (parameters != nullptr) {
                std::string value;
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
    return j == request.size();
}

}  // namespace

std::vector<std::string_view> split(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> out;
    while (true) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

std::optional<Match> resource(const models::apigateway::ResourceMap& resources,
                              std::string_view path) {
    const auto request = split(path);
    const models::apigateway::Resource* best = nullptr;
    std::string_view best_template;
    MatchScore best_score;
    MatchScore score;
    for (const auto& [id, candidate] : resources) {
        const auto found = candidate.record.find("path");
        if (found == candidate.record.end() || !found->is_string()) continue;
        const std::string_view templ = found->get_ref<const std::string&>();
        if (!template_match(templ, request, score, nullptr)) continue;
        // Equal scores: the later identifier wins.
        if (best != nullptr && score < best_score) continue;
        best = &candidate;
        best_template = templ;
        std::swap(best_score, score);
    }
    if (best == nullptr) return std::nullopt;
    Match out{best, {}};
    template_match(best_template, request, score, &out.parameters);
    return out;
}

}  // namespace quoravin::services::apigateway::matching
