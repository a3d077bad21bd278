/*
 * Turns a comma-separated list of document paths into a checked projection and cuts items down to
 * it. The parser collects the paths, closes the text, and only then compares the paths with each
 * other. To apply a projection, Tree::of merges its paths through grown, so that paths with a
 * common start share nodes. Tree::apply looks up each root name in the item, and picked descends
 * value and tree side by side. Steps that the item lacks, or that do not fit the type they meet,
 * are dropped without an error.
 */
#include "services/dynamodb/expression/projection.hpp"

#include "services/dynamodb/expression/overlap.hpp"
#include "services/dynamodb/expression/parser/mod.hpp"

namespace quoravin::services::dynamodb::expression {

namespace value = models::dynamodb::value;

Parsed<ast::Projection> parser::projection(std::string_view text,
                                           const Substitutions& substitutions) {
    Syntax syntax = Syntax::open(ExpressionKind::Projection, text, substitutions);
    ast::Projection projection;
    projection.paths.push_back(syntax.path());
    while (syntax.at_symbol(",")) {
        syntax.advance();
        projection.paths.push_back(syntax.path());
    }
    References references = syntax.finish();
    // These pointers go into projection.paths, so they are taken only after the last push_back,
    // which could move the elements.
    std::vector<const ast::Path*> paths;
    paths.reserve(projection.paths.size());
    for (const auto& path : projection.paths) paths.push_back(&path);
    overlap::disjoint(ExpressionKind::Projection, paths);
    return {std::move(projection), std::move(references)};
}

void projection::grown(Root& tree, const ast::Path& path) {
    Root* level = &tree;
    for (std::size_t i = 0; i < path.elements.size(); ++i) {
        Node& node = (*level)[path.elements[i]];
        // The last step takes the whole value, which makes finer steps below it pointless: after
        // b.c, the path b clears the child c.
        if (i + 1 == path.elements.size()) {
            node.whole = true;
            node.children.clear();
            return;
        }
        if (node.whole) node.whole = false;
        level = &node.children;
    }
}

std::optional<ast::AttributeValue> projection::picked(const ast::AttributeValue& value,
                                                      const Node& node) {
    // Must come first: a whole node has no children, so the branches below would keep nothing of
    // it.
    if (node.whole) return value;
    if (const auto* list = std::get_if<value::L>(&value.variant())) {
        value::L kept;
        // The map visits indexes in ascending order, so d[1], d[0] on [4, 5] gives [4, 5] whatever
        // order the paths were written in.
        for (const auto& [key, child] : node.children) {
            const auto* index = std::get_if<ast::Index>(&key);
            if (index == nullptr || index->value >= list->value.size()) continue;
            if (auto part = picked(list->value[index->value], child)) {
                kept.value.push_back(std::move(*part));
            }
        }
        // An empty result is reported as nothing, so no empty shell is left: b.z yields no b at
        // all. An empty list or map that is itself projected whole is still kept.
        if (kept.value.empty()) return std::nullopt;
        return ast::AttributeValue(std::move(kept));
    }
    if (const auto* map = std::get_if<value::M>(&value.variant())) {
        value::M kept;
        for (const auto& [key, child] : node.children) {
            const auto* name = std::get_if<ast::Name>(&key);
            if (name == nullptr) continue;
            const auto member = map->value.find(name->text);
            if (member == map->value.end()) continue;
            if (auto part = picked(member->second, child)) {
                kept.value.emplace(name->text, std::move(*part));
            }
        }
        if (kept.value.empty()) return std::nullopt;
        return ast::AttributeValue(std::move(kept));
    }
    return std::nullopt;
}

projection::Tree projection::Tree::of(const ast::Projection& projection) {
    Tree tree;
    for (const auto& path : projection.paths) grown(tree.root_, path);
    return tree;
}

value::Item projection::Tree::apply(const value::Item& item) const {
    value::Item out;
    for (const auto& [key, node] : root_) {
        // std::get throws on an index, so this relies on paths that begin with a name.
        const auto& name = std::get<ast::Name>(key).text;
        const auto found = item.find(name);
        if (found == item.end()) continue;
        if (auto part = picked(found->second, node)) out.emplace(name, std::move(*part));
    }
    return out;
}

value::Item projection::apply(const ast::Projection& projection, const value::Item& item) {
    return Tree::of(projection).apply(item);
}

}  // namespace quoravin::services::dynamodb::expression
