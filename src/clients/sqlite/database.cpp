#include "clients/sqlite/database.hpp"

#include <sqlite3.h>

#include <utility>

namespace quoravin::clients::sqlite {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view step) {
    throw Error(std::string(step) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = other.db_;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may point nowhere, which SQLite would bind as NULL: it binds the empty text.
    const char* bytes = text.data() == nullptr ? "" : text.data();
    if (sqlite3_bind_text64(statement_, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        fail(db_, "binding a parameter");
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "binding a parameter");
    return *this;
}

bool Statement::step() {
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            fail(db_, "running a statement");
    }
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

std::string_view Statement::text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) {
        throw Error("column " + std::to_string(column) + " is not text");
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (bytes == nullptr) fail(db_, "reading a column");
    return {bytes, static_cast<std::size_t>(size)};
}

std::int64_t Statement::integer(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) {
        throw Error("column " + std::to_string(column) + " is not an integer");
    }
    return sqlite3_column_int64(statement_, column);
}

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Database Database::open(const std::filesystem::path& path, int busy_timeout_ms, Links links) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (links == Links::Refuse) flags |= SQLITE_OPEN_NOFOLLOW;
    const int status = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Database database(db);
    if (status != SQLITE_OK) fail(db, "opening the database");
    if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK)
        fail(db, "setting the busy timeout");
    return database;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::execute(std::string_view sql) {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db_, "running a batch");
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        fail(db_, "preparing a statement");
    }
    return Statement(statement, db_);
}

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

Transaction::Transaction(Database& database) : database_(database) {
    database_.execute("BEGIN DEFERRED");
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        database_.execute("ROLLBACK");
    } catch (const Error&) {
        // A failed statement may already have ended the transaction; nothing is left to undo.
    }
}

void Transaction::commit() {
    database_.execute("COMMIT");
    open_ = false;
}

}  // namespace quoravin::clients::sqlite
