/*
 * Rejects a list of document paths in which one path equals, contains or contradicts another.
 * Pairs are compared step by step, and the first bad pair in list order ends the check with an
 * exception, so the order of the list decides which error the caller sees. An update is checked by
 * first gathering its targets into such a list.
 */
#include "services/dynamodb/expression/overlap.hpp"

#include <algorithm>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::expression {

namespace messages = models::dynamodb::messages;

namespace {

enum class Relation { Disjoint, Overlap, Conflict };

Relation related(const ast::Path& one, const ast::Path& two) {
    const std::size_t shared = std::min(one.elements.size(), two.elements.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const ast::PathElement& a = one.elements[i];
        const ast::PathElement& b = two.elements[i];
        // The kind of step is compared before its value: a[0] and a.b agree on a, then an index
        // faces a name and the pair conflicts. A difference at an earlier step wins, so a[0] and
        // b.x are disjoint.
        if (a.index() != b.index()) return Relation::Conflict;
        if (a != b) return Relation::Disjoint;
    }
    // For a.b and a the shared length is 1 and that step matches, so one path lies inside the
    // other. Equal paths end here too.
    return Relation::Overlap;
}

}  // namespace

void overlap::disjoint(parser::ExpressionKind kind, const std::vector<const ast::Path*>& paths) {
    const std::string_view member = parser::member_name(kind);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            switch (related(*paths[i], *paths[j])) {
                case Relation::Disjoint:
                    break;
                case Relation::Overlap:
                    throw messages::paths_overlap(member, paths[i]->listed(), paths[j]->listed());
                case Relation::Conflict:
                    throw messages::paths_conflict(member, paths[i]->listed(), paths[j]->listed());
            }
        }
    }
}

void disjoint_update(const ast::UpdateExpression& update) {
    std::vector<const ast::Path*> paths;
    paths.reserve(update.set.size() + update.remove.size() + update.add.size() +
                  update.delete_.size());
    // The loops must bind by reference: the list holds addresses inside `update`, and a copied
    // loop variable would leave them dangling.
    for (const auto& assignment : update.set) paths.push_back(&assignment.path);
    for (const auto& path : update.remove) paths.push_back(&path);
    for (const auto& change : update.add) paths.push_back(&change.path);
    for (const auto& change : update.delete_) paths.push_back(&change.path);
    overlap::disjoint(parser::ExpressionKind::Update, paths);
}

}  // namespace quoravin::services::dynamodb::expression
