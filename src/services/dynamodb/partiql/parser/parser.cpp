/*
 * Turns a statement's text and parameters into a syntax tree: the text is split into tokens, the
 * parameters are counted, and the parser must then consume everything up to the End token. It also
 * reduces a list of selected paths to a projection and enforces the nesting limit on the recursive
 * parsing methods.
 */
#include "services/dynamodb/partiql/parser/parser.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace messages = models::dynamodb::messages;

namespace {

// `prefix` is `path` or a proper prefix of it.
bool covers(const expr::Path& prefix, const expr::Path& path) {
    if (prefix.elements.size() > path.elements.size()) return false;
    for (std::size_t i = 0; i < prefix.elements.size(); ++i) {
        if (!(prefix.elements[i] == path.elements[i])) return false;
    }
    return true;
}

}  // namespace

expr::Projection projection(const std::vector<expr::Path>& paths) {
    expr::Projection out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool dropped = false;
        for (std::size_t j = 0; j < paths.size() && !dropped; ++j) {
            // Drops a path that lies inside a shorter one, whichever comes first: `a.b, a` leaves
            // `a`. Requiring the other to be strictly shorter stops equal paths from removing each
            // other; the loop below keeps the first of those.
            dropped = j != i && paths[j].elements.size() < paths[i].elements.size() &&
                      covers(paths[j], paths[i]);
        }
        for (const auto& kept : out.paths) dropped = dropped || kept == paths[i];
        if (!dropped) out.paths.push_back(paths[i]);
    }
    return out;
}

ast::Statement parse(const PartiqlStatement& statement) {
    const std::vector<Token> tokens = lexer::tokens(statement.text);
    std::size_t parameters = 0;
    for (const auto& token : tokens) {
        if (token.kind() == TokenKind::Parameter) ++parameters;
    }
    // Checked before parsing because Parser::literal takes one parameter per `?`.
    if (parameters != statement.parameters.size()) throw messages::partiql::parameter_count();
    Parser parser(tokens, statement.parameters);
    ast::Statement out = parser.statement();
    if (parser.tokens().current().kind() != TokenKind::End) throw parser.tokens().unexpected();
    return out;
}

Parser::Deeper::Deeper(Parser& parser) : parser_(parser) {
    if (++parser_.nesting_ > max_nesting) {
        // The destructor doesn't run when a constructor throws, so the count is taken back here.
        --parser_.nesting_;
        throw messages::partiql::malformed_statement("Statement is nested too deeply");
    }
}

}  // namespace quoravin::services::dynamodb::partiql::parser
