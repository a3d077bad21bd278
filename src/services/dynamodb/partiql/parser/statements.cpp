// The statement level of the parser: SELECT, EXISTS, INSERT, UPDATE, DELETE, their clauses,
// the SET assignments with set_add, set_delete and list_append, and RETURNING.
#include <memory>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "models/request.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace messages = models::dynamodb::messages;

namespace {

expr::Value shared(AttributeValue value) {
    return std::make_shared<const AttributeValue>(std::move(value));
}

bool is_set(const AttributeValue& value) {
    return std::holds_alternative<models::dynamodb::value::SS>(value) ||
           std::holds_alternative<models::dynamodb::value::NS>(value) ||
           std::holds_alternative<models::dynamodb::value::BS>(value);
}

}  // namespace

// Picks the rule by the first word and leaves whatever follows the statement unread. A quoted
// "select" also enters the SELECT branch, because that test looks at the text alone;
// expect_keyword in select() then refuses it. INSERT and UPDATE need an unquoted word, so their
// quoted forms fall through to the DELETE branch, where expect_keyword refuses them.
ast::Statement Parser::statement() {
    const Token& first = tokens_.current();
    if (lexer::same_word(first.text(), "SELECT")) return ast::Statement{select()};
    if (lexer::same_word(first.text(), "EXISTS")) {
        tokens_.expect_keyword("EXISTS");
        tokens_.expect_symbol("(");
        ast::Exists exists{select()};
        tokens_.expect_symbol(")");
        return ast::Statement{std::move(exists)};
    }
    const bool word = first.kind() == TokenKind::Word;
    if (word && lexer::same_word(first.text(), "INSERT")) {
        tokens_.advance();
        tokens_.expect_keyword("INTO");
        ast::Insert insert;
        insert.table = tokens_.identifier();
        tokens_.expect_keyword("VALUE");
        // Takes a value of any type: VALUE 5 gives an Insert whose item is the number 5, so later
        // code can't assume that the item is a map.
        insert.item = literal();
        return ast::Statement{std::move(insert)};
    }
    if (word && lexer::same_word(first.text(), "UPDATE")) {
        tokens_.advance();
        ast::Update update;
        update.table = tokens_.identifier();
        if (!tokens_.at_keyword("SET") && !tokens_.at_keyword("REMOVE")) throw tokens_.unexpected();
        // SET and REMOVE clauses may repeat and alternate. Each call takes the expression over and
        // gives it back longer, so SET a = 1 REMOVE b SET c = 2 ends with two assignments and one
        // removal.
        while (tokens_.at_keyword("SET") || tokens_.at_keyword("REMOVE"))
            update.update = clause(std::move(update.update));
        if (tokens_.eat_keyword("WHERE")) update.condition = condition();
        update.returning = returning();
        return ast::Statement{std::move(update)};
    }
    if (lexer::same_word(first.text(), "DELETE") || lexer::same_word(first.text(), "INSERT") ||
        lexer::same_word(first.text(), "UPDATE")) {
        tokens_.expect_keyword("DELETE");
        tokens_.expect_keyword("FROM");
        ast::Delete remove;
        remove.table = tokens_.identifier();
        if (tokens_.eat_keyword("WHERE")) remove.condition = condition();
        remove.returning = returning();
        return ast::Statement{std::move(remove)};
    }
    throw tokens_.unexpected();
}

// Serves both the plain SELECT and the one inside EXISTS(...), so it stops after its last clause
// and leaves a closing parenthesis to the caller.
ast::Select Parser::select() {
    tokens_.expect_keyword("SELECT");
    ast::Select out;
    if (!tokens_.eat_symbol("*")) out.projection = projection(paths());
    tokens_.expect_keyword("FROM");
    out.source.table = tokens_.identifier();
    if (tokens_.eat_symbol(".")) out.source.index = tokens_.identifier();
    if (tokens_.eat_keyword("WHERE")) out.condition = condition();
    if (tokens_.eat_keyword("ORDER")) {
        tokens_.expect_keyword("BY");
        ast::Order order{path(), false};
        if (tokens_.eat_keyword("DESC")) {
            order.descending = true;
        } else {
            // Ascending is already the default, so ASC is consumed if present and the result is
            // ignored.
            tokens_.eat_keyword("ASC");
        }
        out.order = std::move(order);
    }
    return out;
}

std::vector<expr::Path> Parser::paths() {
    std::vector<expr::Path> out;
    out.push_back(path());
    while (tokens_.eat_symbol(",")) out.push_back(path());
    return out;
}

expr::UpdateExpression Parser::clause(expr::UpdateExpression update) {
    if (tokens_.eat_keyword("SET")) {
        assignment(update);
        while (tokens_.eat_symbol(",")) assignment(update);
        return update;
    }
    tokens_.expect_keyword("REMOVE");
    for (auto& removed : paths()) update.remove.push_back(std::move(removed));
    return update;
}

void Parser::assignment(expr::UpdateExpression& update) {
    expr::Path target = path();
    tokens_.expect_symbol("=");
    // The function names are not reserved words, so they count as calls only with a parenthesis
    // right after them; SET a = set_add reads an attribute called set_add.
    const bool call = tokens_.current().kind() == TokenKind::Word &&
                      tokens_.next().kind() == TokenKind::Symbol && tokens_.next().text() == "(";
    if (call && lexer::same_word(tokens_.current().text(), "set_add")) {
        update.add.push_back(set_change(target, "ADD"));
        return;
    }
    if (call && lexer::same_word(tokens_.current().text(), "set_delete")) {
        update.delete_.push_back(set_change(target, "DELETE"));
        return;
    }
    expr::UpdateOperand left = update_operand();
    if (tokens_.eat_symbol("+")) {
        // Takes one operator at most: in b + c + d the second + stays unread, and the statement is
        // refused there.
        update.set.push_back({std::move(target), expr::Plus{std::move(left), update_operand()}});
    } else if (tokens_.eat_symbol("-")) {
        update.set.push_back({std::move(target), expr::Minus{std::move(left), update_operand()}});
    } else {
        update.set.push_back({std::move(target), std::move(left)});
    }
}

// The cursor must stand on the function's word. The name is taken in lower case before moving on,
// so SET_ADD is reported as set_add. Target and type are checked after the closing parenthesis, so
// a syntax error within the call is reported ahead of them.
expr::SetChange Parser::set_change(const expr::Path& target, std::string_view operation) {
    const std::string function = models::request::ascii_lower(tokens_.current().text());
    tokens_.advance();
    tokens_.expect_symbol("(");
    expr::Path operated = path();
    tokens_.expect_symbol(",");
    AttributeValue value = literal();
    tokens_.expect_symbol(")");
    if (!(operated == target)) throw messages::partiql::set_function_target(function);
    if (!is_set(value)) throw messages::action_operand_type(operation, value.tag());
    return expr::SetChange{target, shared(std::move(value))};
}

// A quoted name, or a word that is not reserved, begins a path. What remains, reserved words
// included, goes to literal(), which takes TRUE and refuses MISSING.
expr::UpdateOperand Parser::update_operand() {
    const Token& token = tokens_.current();
    if (token.kind() == TokenKind::QuotedName) return expr::UpdateOperand{path()};
    if (token.kind() == TokenKind::Word) {
        if (lexer::same_word(token.text(), "list_append") &&
            tokens_.next().kind() == TokenKind::Symbol && tokens_.next().text() == "(") {
            // Held until both arguments are read and released on a throw as well, so the depth
            // counts the calls still open and not those side by side.
            const Deeper deeper(*this);
            tokens_.advance();
            tokens_.eat_symbol("(");
            expr::UpdateOperand first = update_operand();
            tokens_.expect_symbol(",");
            expr::UpdateOperand second = update_operand();
            tokens_.expect_symbol(")");
            return expr::UpdateOperand{expr::ListAppend{std::move(first), std::move(second)}};
        }
        if (!reserved(token.text())) return expr::UpdateOperand{path()};
    }
    return expr::UpdateOperand{shared(literal())};
}

// Without RETURNING it consumes nothing and gives NONE. Otherwise both words and the * are
// required, and MODIFIED maps to the UPDATED values: MODIFIED NEW * gives UPDATED_NEW.
ReturnValues Parser::returning() {
    if (!tokens_.eat_keyword("RETURNING")) return ReturnValues::NONE;
    bool all = false;
    if (tokens_.eat_keyword("ALL")) {
        all = true;
    } else {
        tokens_.expect_keyword("MODIFIED");
    }
    bool old = false;
    if (tokens_.eat_keyword("OLD")) {
        old = true;
    } else {
        tokens_.expect_keyword("NEW");
    }
    tokens_.expect_symbol("*");
    if (all) return old ? ReturnValues::ALL_OLD : ReturnValues::ALL_NEW;
    return old ? ReturnValues::UPDATED_OLD : ReturnValues::UPDATED_NEW;
}

}  // namespace quoravin::services::dynamodb::partiql::parser
