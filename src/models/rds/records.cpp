/*
 * Translates engines and statuses to their wire words, and engine words back, through two tables
 * that must follow the enums in records.hpp.
 */
#include "models/rds/records.hpp"

#include "models/enum_words.hpp"

namespace quoravin::models::rds {

namespace {

// No enumerator stands beside its word, so position is the only link: reordering either list alone
// still compiles but pairs values with the wrong text.
constexpr EnumWords<2> engine_words = {"postgres", "mysql"};
constexpr EnumWords<9> status_words = {"creating",
                                       "available",
                                       "stopping",
                                       "stopped",
                                       "starting",
                                       "rebooting",
                                       "resetting-master-credentials",
                                       "deleting",
                                       "failed"};

}  // namespace

std::string_view engine_text(DbEngine engine) { return enum_word(engine_words, engine); }

std::optional<DbEngine> engine_named(std::string_view text) {
    return enum_value<DbEngine>(engine_words, text);
}

// Any engine but mysql gets 5432, including one added later.
std::uint16_t default_port(DbEngine engine) { return engine == DbEngine::mysql ? 3306 : 5432; }

std::string_view status_text(DbStatus status) { return enum_word(status_words, status); }

}  // namespace quoravin::models::rds
