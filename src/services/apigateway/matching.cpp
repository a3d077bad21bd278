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

std::optional<std::pair<MatchScore, mapping::PathParameters>> template_match(
    const std::vector<std::string_view>& templ, const std::vector<std::string_view>& request) {
    MatchScore score;
    mapping::PathParameters parameters;
    for (std::size_t j = 0; j < templ.size(); ++j) {
        if (j >= request.size()) return std::nullopt;
        const auto segment = templ[j];
        const bool variable =
            segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        if (variable && segment[segment.size() - 2] == '+') {
            std::string value;
            for (std::size_t rest = j; rest < request.size(); ++rest) {
                if (rest > j) value += '/';
                value.append(request[rest]);
            }
            parameters[std::string(segment.substr(1, segment.size() - 3))] = {std::move(value),
                                                                              true};
            score += greedy_segment_score;
            return std::pair{std::move(score), std::move(parameters)};
        }
        if (variable) {
            parameters[std::string(segment.substr(1, segment.size() - 2))] = {
                std::string(request[j]), false};
            score += variable_segment_score;
        } else if (segment == request[j]) {
            score += literal_segment_score;
        } else {
            return std::nullopt;
        }
    }
    if (templ.size() != request.size()) return std::nullopt;
    return std::pair{std::move(score), std::move(parameters)};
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
    std::optional<Match> best;
    MatchScore best_score;
    for (const auto& [id, candidate] : resources) {
        const auto found = candidate.record.find("path");
        if (found == candidate.record.end() || !found->is_string()) continue;
        const auto& templ_text = found->get_ref<const std::string&>();
        auto matched = template_match(split(templ_text), request);
        if (!matched) continue;
        // Equal scores: the later identifier wins.
        if (best && matched->first < best_score) continue;
        best_score = std::move(matched->first);
        best = Match{&candidate, std::move(matched->second)};
    }
    return best;
}

}  // namespace quoravin::services::apigateway::matching
