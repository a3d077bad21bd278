// The private SQLite database of one Select: an in-memory connection with extensions, the
// FTS3 tokenizer and untrusted schema off, defensive mode on, no attachments and a length limit;
// a progress handler that stops any statement once the cancellation flag is set or the budget
// is spent; and, for the client's query, an authorizer that lets it read the table `input` and
// call only the admitted functions. Owned by one execution on one thread; never shared.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/s3/select/cell.hpp"
#include "services/s3/select/csv.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quoravin::services::s3::select {

// What the authorizer let a query's preparation do: its action code and the name it named (a
// table or a function).
struct Authorized {
    int action;
    std::string name;
};

class Database {
  public:
    // Opens the connection and starts the budget's clock. Throws "InternalError".
    Database(const std::atomic<bool>& cancelled, std::chrono::milliseconds budget);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Creates `input` with these columns (no types). Throws "InvalidColumnIndex".
    void create_table(const std::vector<std::string>& columns);
    // Inserts the rows in one transaction, each padded with nulls to the width. Throws
    // "RequestCanceled" (the flag seen before a row), "InvalidDataType" (a list or object)
    // or "InternalError" (an insert failed or was stopped).
    void load(const std::vector<Row>& rows, std::size_t width);
    // The same for the text rows of `arena` from `first_row` on.
    void load(const CsvArena& arena, std::size_t first_row, std::size_t width);

    // The client's query, prepared under the authorizer. Throws "UnsupportedSqlOperation"
    // (anything denied, or a statement that writes), "ParseUnexpectedToken" (SQL SQLite refuses,
    // a second statement) or "InvalidDataType" (a parameter).
    class Query {
      public:
        ~Query();
        Query(const Query&) = delete;
        Query& operator=(const Query&) = delete;
        const std::vector<std::string>& columns() const { return columns_; }
        // The next result row into `row`; false at the end. Throws "RequestCanceled" when the
        // flag is set, else "OverMaxRecordSize" for a failing step (the budget included);
        // "InvalidDataType" for a blob.
        bool next(Row& row);

      private:
        friend class Database;
        Query(Database& database, sqlite3_stmt* statement);
        Database& database_;
        sqlite3_stmt* statement_;
        std::vector<std::string> columns_;
    };
    std::unique_ptr<Query> prepare(std::string_view sql);

    // What the last preparation was allowed; for tests and fuzzing.
    const std::vector<Authorized>& authorized() const { return authorized_; }

  private:
    // Inserts `count` rows in one transaction, `bind` binding row n's values (the others stay
    // null); a bind's failure status is "InternalError".
    void insert_rows(std::size_t count, std::size_t width,
                     const std::function<int(sqlite3_stmt*, std::size_t)>& bind);
    static int progress(void* self);
    static int authorize(void* self, int action, const char* a3, const char* a4, const char* db,
                         const char* trigger);

    sqlite3* db_ = nullptr;
    const std::atomic<bool>& cancelled_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t selects_ = 0;
    bool denied_ = false;
    std::vector<Authorized> authorized_;
};

}  // namespace quoravin::services::s3::select
