// Database and Statement: a small owning layer over one SQLite connection. Every statement is
// prepared once and takes its values through bound parameters only; SQL text never carries
// outside input. A Database and its statements belong to one thread at a time: the owner guards
// them with its own mutex (the connection is opened without SQLite's internal one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quoravin::clients::sqlite {

// Any failure reported by SQLite, or a column that does not hold the type asked for. Its text
// is SQLite's own and is for logs only; callers answer with their own error.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1; the text is copied by SQLite. An empty view (even one
    // that points nowhere) binds the empty text, never NULL.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no row to its end.
    void run();
    // The column of the current row; throws Error unless it holds that type.
    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    // Makes the statement ready to run again, with its bindings cleared.
    void reset();

  private:
    friend class Database;
    Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
};

// Resets a statement when the scope ends, so that a cached statement never keeps a read open.
class StatementScope {
  public:
    explicit StatementScope(Statement& statement) : statement_(statement) {}
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;
    ~StatementScope() { statement_.reset(); }
    Statement* operator->() const { return &statement_; }
    Statement& operator*() const { return statement_; }

  private:
    Statement& statement_;
};

class Database {
  public:
    // Whether opening follows a symbolic link at the database path itself.
    enum class Links { Follow, Refuse };
    // Opens read-write, creating the file when missing, with the given busy timeout.
    static Database open(const std::filesystem::path& path, int busy_timeout_ms,
                         Links links = Links::Follow);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one or more statements of fixed text (no parameters).
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // Rows changed by every statement since the connection opened.
    std::int64_t total_changes() const;

  private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A transaction begun with "BEGIN DEFERRED" that rolls back unless `commit` ran.
class Transaction {
  public:
    explicit Transaction(Database& database);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

  private:
    Database& database_;
    bool open_ = true;
};

}  // namespace quoravin::clients::sqlite
