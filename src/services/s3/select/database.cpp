/*
 * Holds the input rows in an in-memory SQLite table and runs the client's query over it. The calls
 * go in order: construct, create_table, load, prepare, then next until it returns false. prepare
 * installs the authorizer and leaves it in place, so the table has to be created and filled first.
 * authorize notes a refusal in denied_, from which prepare tells a forbidden operation from SQL
 * that does not parse. The progress handler is set at construction and so limits loading as well
 * as querying.
 */
#include "services/s3/select/database.hpp"

#include <sqlite3.h>

#include <array>
#include <functional>
#include <cmath>

#include "models/request.hpp"
#include "models/utf8.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

// Counted in SQLite virtual machine instructions, roughly; a smaller period notices a cancellation
// sooner but calls the handler more often.
constexpr int progress_period = 1000;
constexpr int max_length = 33'554'433;
// One LIKE or GLOB call runs without a pause for the progress handler, in time that grows with
// the pattern's length times the cell's (a 20,000-byte pattern over a 1 MiB cell takes most of
// a minute); this bound keeps one call over the largest cell well inside the budget.
constexpr int max_like_pattern = 256;

// The functions a query may call: the aggregates and the functions behind admitted operators.
constexpr std::array<std::string_view, 14> admitted_functions = {
    "sum",  "min",  "max", "avg",  "count",        "nullif",       "coalesce",
    "like", "glob", "->",  "->>",  "current_date", "current_time", "current_timestamp"};

// The list is in lower case, so COUNT is lowered before it is compared. A null name is refused.
bool admitted_function(const char* name) {
    if (name == nullptr) return false;
    const auto lowered = models::request::ascii_lower(name);
    for (const auto entry : admitted_functions) {
        if (entry == lowered) return true;
    }
    return false;
}

// Doubling a quote keeps it inside the identifier: a"b becomes "a""b", so a column name can't end
// early and change the CREATE TABLE around it.
std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// Whether what follows the prepared statement is only white space (a NUL, where SQLite stops
// reading, is not).
bool blank_tail(std::string_view tail) {
    for (const char c : tail) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
    }
    return true;
}

// Finalizes the insert on every way out, including a throw in the row loop. A copy would finalize
// the same statement twice.
class Statement {
  public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_;
};

void run(sqlite3* db, const char* sql, const char* failure) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw refused(failure);
}

}  // namespace

Database::Database(const std::atomic<bool>& cancelled, std::chrono::milliseconds budget)
    : cancelled_(cancelled) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    // SQLite may hand back a connection even when opening fails, and the destructor does not run
    // when the constructor throws, so it is closed here by hand.
    if (sqlite3_open_v2(":memory:", &db_, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw refused("InternalError");
    }
    // Receives the value in force after each call, so despite its name it holds 1 once defensive
    // mode is on.
    int off = 0;
    const bool hardened =
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &off) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &off) == SQLITE_OK &&
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &off) == SQLITE_OK;
    if (!hardened) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw refused("InternalError");
    }
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, max_length);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, max_like_pattern);
    // The clock starts before any row is loaded, so loading and querying share one budget.
    deadline_ = std::chrono::steady_clock::now() + budget;
    // SQLite keeps this pointer, so the object must stay at its address as long as the connection
    // is open.
    sqlite3_progress_handler(db_, progress_period, &Database::progress, this);
}

Database::~Database() { sqlite3_close(db_); }

// A non-zero result makes SQLite interrupt the running statement, and its step then fails.
int Database::progress(void* self) {
    auto& database = *static_cast<Database*>(self);
    return database.cancelled_.load(std::memory_order_relaxed) ||
           std::chrono::steady_clock::now() >= database.deadline_;
}

// SQLite calls this while it compiles the statement. For a read a3 is the table; for a function a4
// is the name.
int Database::authorize(void* self, int action, const char* a3, const char* a4, const char*,
                        const char*) {
    auto& database = *static_cast<Database*>(self);
    bool allowed = false;
    const char* name = "";
    switch (action) {
        case SQLITE_SELECT:
            // Subqueries and the arms of a UNION each report a SELECT of their own, so the second
            // one is denied.
            allowed = ++database.selects_ == 1;
            break;
        case SQLITE_READ:
            name = a3 != nullptr ? a3 : "";
            allowed = a3 != nullptr && std::string_view(a3) == "input";
            break;
        case SQLITE_FUNCTION:
            name = a4 != nullptr ? a4 : "";
            allowed = admitted_function(a4);
            break;
        default:
            break;
    }
    if (!allowed) {
        database.denied_ = true;
        return SQLITE_DENY;
    }
    database.authorized_.push_back({action, name});
    return SQLITE_OK;
}

void Database::create_table(const std::vector<std::string>& columns) {
    std::string sql = "CREATE TABLE input (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql.push_back(',');
        // With no declared type a column converts nothing: the text "1" stays text.
        sql += quoted_name(columns[i]);
    }
    sql.push_back(')');
    run(db_, sql.c_str(), "InvalidColumnIndex");
}

void Database::insert_rows(std::size_t count, std::size_t width,
                           const std::function<int(sqlite3_stmt*, std::size_t)>& bind) {
    std::string sql = "INSERT INTO input VALUES (";
    for (std::size_t i = 0; i < width; ++i) sql += i == 0 ? "?" : ",?";
    sql.push_back(')');
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw refused("InternalError");
    }
    // Takes over the statement, so the throws below need no finalize of their own.
    const Statement insert(raw);
    run(db_, "BEGIN", "InternalError");
    for (std::size_t row = 0; row < count; ++row) {
        if (cancelled_.load(std::memory_order_relaxed)) throw refused("RequestCanceled");
        if (bind(raw, row) != SQLITE_OK) throw refused("InternalError");
        if (sqlite3_step(raw) != SQLITE_DONE) throw refused("InternalError");
        sqlite3_reset(raw);
        // A reset keeps the old bindings. Without this, the row (1, 2) followed by the short row
        // (3) would store (3, 2) instead of (3, null).
        sqlite3_clear_bindings(raw);
    }
    run(db_, "COMMIT", "InternalError");
}

void Database::load(const std::vector<Row>& rows, std::size_t width) {
    insert_rows(rows.size(), width, [&](sqlite3_stmt* insert, std::size_t at) {
        const auto& row = rows[at];
        // Cells beyond the width are ignored; missing ones stay unbound and are stored as null.
        for (std::size_t i = 0; i < width && i < row.size(); ++i) {
            const auto value = sql_value(row[i]);
            const int column = static_cast<int>(i) + 1;
            int bound = SQLITE_OK;
            if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                bound = sqlite3_bind_int64(insert, column, *integer);
            } else if (const auto* real = std::get_if<double>(&value)) {
                bound = sqlite3_bind_double(insert, column, *real);
            } else if (const auto* text = std::get_if<std::string_view>(&value)) {
                // SQLITE_STATIC makes no copy, so the text must stay put until the row has been
                // stepped; it lives in `rows`, which outlasts the loop.
                bound = sqlite3_bind_text64(insert, column, text->data(), text->size(),
                                            SQLITE_STATIC, SQLITE_UTF8);
            }
            if (bound != SQLITE_OK) return bound;
        }
        return SQLITE_OK;
    });
}

void Database::load(const CsvArena& arena, std::size_t first_row, std::size_t width) {
    // The sizes are unsigned: with 2 rows and first_row 3 a bare subtraction would wrap to a huge
    // count.
    const auto count = arena.rows() > first_row ? arena.rows() - first_row : 0;
    insert_rows(count, width, [&](sqlite3_stmt* insert, std::size_t at) {
        const auto row = first_row + at;
        const auto cells = std::min(width, arena.cells(row));
        for (std::size_t i = 0; i < cells; ++i) {
            const auto text = arena.cell(row, i);
            const int bound = sqlite3_bind_text64(insert, static_cast<int>(i) + 1, text.data(),
                                                  text.size(), SQLITE_STATIC, SQLITE_UTF8);
            if (bound != SQLITE_OK) return bound;
        }
        return SQLITE_OK;
    });
}

std::unique_ptr<Database::Query> Database::prepare(std::string_view sql) {
    // Without this reset the second query on a connection would have its only SELECT counted as
    // number two and be denied.
    selects_ = 0;
    denied_ = false;
    authorized_.clear();
    sqlite3_set_authorizer(db_, &Database::authorize, this);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int status =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // An empty text or a lone comment gives SQLITE_OK with no statement, and is refused as a parse
    // error.
    if (status != SQLITE_OK || raw == nullptr) {
        sqlite3_finalize(raw);
        if (denied_ || sqlite3_errcode(db_) == SQLITE_AUTH) throw refused("UnsupportedSqlOperation");
        throw refused("ParseUnexpectedToken");
    }
    // From here the Query owns the statement, so the checks below can throw without leaking it.
    std::unique_ptr<Query> query(new Query(*this, raw));
    // What SQLite left unread: for "SELECT 1 FROM input; SELECT 2" it is " SELECT 2", which is not
    // blank.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!blank_tail(rest)) throw refused("ParseUnexpectedToken");
    if (!sqlite3_stmt_readonly(raw)) throw refused("UnsupportedSqlOperation");
    if (sqlite3_bind_parameter_count(raw) != 0) throw refused("InvalidDataType");
    return query;
}

// Holds a reference to the database, so a query must be destroyed before it.
Database::Query::Query(Database& database, sqlite3_stmt* statement)
    : database_(database), statement_(statement) {
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        columns_.emplace_back(name != nullptr ? name : "");
    }
}

Database::Query::~Query() { sqlite3_finalize(statement_); }

bool Database::Query::next(Row& row) {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_DONE) return false;
    if (status != SQLITE_ROW) {
        // The flag is looked at first, so a cancelled query is reported as such even if its budget
        // has run out too.
        if (database_.cancelled_.load(std::memory_order_relaxed)) {
            throw refused("RequestCanceled");
        }
        throw refused("OverMaxRecordSize");
    }
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const int column = static_cast<int>(i);
        switch (sqlite3_column_type(statement_, column)) {
            case SQLITE_NULL: row[i] = std::monostate{}; break;
            case SQLITE_INTEGER:
                row[i] = static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
                break;
            case SQLITE_FLOAT: {
                const double value = sqlite3_column_double(statement_, column);
                // Arithmetic such as 1e308 * 10 yields an infinity, which becomes null.
                if (std::isfinite(value)) {
                    row[i] = value;
                } else {
                    row[i] = std::monostate{};
                }
                break;
            }
            case SQLITE_TEXT: {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
                if (text == nullptr) throw refused("InternalError");
                // Asked after sqlite3_column_text, which may convert the value, so that the size
                // is that of the UTF-8 text.
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
                row[i] = models::utf8::make_valid(std::string_view(text, size));
                break;
            }
            default: throw refused("InvalidDataType");
        }
    }
    return true;
}

}  // namespace quoravin::services::s3::select
