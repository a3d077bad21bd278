// Screens arbitrary text as a Select expression and prepares whatever passes in a database of
// the Select's own shape, under its authorizer. Refusals must be AwsErrors; the target fails if
// the authorizer ever allows anything but one SELECT, reads of "input" and the admitted
// functions, or if a prepared query writes.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/s3/select/database.hpp"
#include "services/s3/select/sql_screen.hpp"

namespace s3select = quoravin::services::s3::select;

namespace {

void check_authorized(const s3select::Database& database) {
    static const std::set<std::string> admitted = {
        "sum",  "min",  "max", "avg", "count",        "nullif",       "coalesce",
        "like", "glob", "->",  "->>", "current_date", "current_time", "current_timestamp"};
    std::size_t selects = 0;
    for (const auto& [action, name] : database.authorized()) {
        if (action == SQLITE_SELECT) {
            if (++selects > 1) __builtin_trap();
        } else if (action == SQLITE_READ) {
            if (name != "input") __builtin_trap();
        } else if (action == SQLITE_FUNCTION) {
            std::string lowered;
            for (const char c : name) lowered.push_back(static_cast<char>(std::tolower(c)));
            if (!admitted.contains(lowered)) __builtin_trap();
        } else {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!quoravin::models::utf8::valid(text)) return 0;  // the request reader refuses it first
    // Half the inputs go to the database unscreened, so that the authorizer meets what the
    // lexical rules would have stopped.
    const bool screened = size > 0 && (data[0] & 1) == 0;
    std::string query;
    try {
        query = screened ? s3select::query_sql(text) : std::string(text.substr(size > 0 ? 1 : 0));
    } catch (const quoravin::AwsError&) {
        return 0;
    }
    std::atomic<bool> cancelled{false};
    s3select::Database database(cancelled, std::chrono::milliseconds(200));
    database.create_table({"a", "b", "_1"});
    database.load({s3select::Row{std::string("x"), std::int64_t{1}, 2.5}}, 3);
    try {
        auto prepared = database.prepare(query);
        check_authorized(database);
        s3select::Row row;
        for (int i = 0; i < 16 && prepared->next(row); ++i) {
        }
    } catch (const quoravin::AwsError&) {
        check_authorized(database);
    }
    return 0;
}
