/*
 * Renders a statement tree as one line of text and finds the table it names. Both entry points
 * visit the variant and pick a branch by the type it holds. The text is assembled from small
 * helpers, which leave out a clause that is absent, and from the expression language's own
 * renderers.
 */
#include "services/dynamodb/partiql/ast.hpp"

namespace quoravin::services::dynamodb::partiql::ast {

namespace {

// Table Music with index ByArtist gives Music.ByArtist; without an index it gives Music.
std::string source_of(const Source& source) {
    return source.index ? source.table + "." + *source.index : source.table;
}

std::string where_of(const std::optional<expr::Condition>& condition) {
    return condition ? ", where " + expr::described(*condition) : std::string();
}

std::string select_of(const Select& select) {
    std::string out = "Select(" + source_of(select.source) + ", ";
    out += select.projection ? expr::described(*select.projection) : std::string("*");
    out += where_of(select.condition);
    if (select.order) {
        out += ", order " + select.order->path.listed() + (select.order->descending ? " desc" : " asc");
    }
    return out + ")";
}

std::string returning_of(ReturnValues returning) {
    // NONE is the default of the tree, so a statement without a returning clause renders with no
    // suffix.
    if (returning == ReturnValues::NONE) return {};
    return ", returning " + std::string(models::dynamodb::items::name(returning));
}

}  // namespace

// The lambda spells out its reference return type because a deduced one would return a copy and
// leave the caller with a dangling reference. The result lives only as long as the statement.
const std::string& Statement::table() const {
    return std::visit(
        [](const auto& form) -> const std::string& {
            using T = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<T, Select>) {
                return form.source.table;
            } else if constexpr (std::is_same_v<T, Exists>) {
                return form.select.source.table;
            } else {
                return form.table;
            }
        },
        node);
}

std::string described(const Statement& statement) {
    return std::visit(
        [](const auto& form) -> std::string {
            using T = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<T, Select>) {
                return select_of(form);
            } else if constexpr (std::is_same_v<T, Exists>) {
                return "Exists(" + select_of(form.select) + ")";
            } else if constexpr (std::is_same_v<T, Insert>) {
                return "Insert(" + form.table + ", " + expr::rendered(form.item) + ")";
            } else if constexpr (std::is_same_v<T, Update>) {
                return "Update(" + form.table + ", " + expr::described(form.update) +
                       where_of(form.condition) + returning_of(form.returning) + ")";
            } else {
                // Reached for Delete alone; a new alternative in the variant would land here too
                // unless it gets its own branch.
                return "Delete(" + form.table + where_of(form.condition) +
                       returning_of(form.returning) + ")";
            }
        },
        statement.node);
}

}  // namespace quoravin::services::dynamodb::partiql::ast
