// Test helper: records the text of every statement run on a SQLite handle.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace test_support {

class StatementRecorder {
 public:
  explicit StatementRecorder(sqlite3* db) : db_(db) {
    // SQLite keeps this pointer as the callback's context, so the object must stay at its address
    // while registered; hence no copies.
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementRecorder::on_statement, this);
  }
  // An empty mask and null callback end the tracing. The handle must still be open here, so
  // destroy the recorder before closing the database.
  ~StatementRecorder() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;

  std::vector<std::string> statements;

 private:
  static int on_statement(unsigned, void* context, void* statement, void*) {
    static_cast<StatementRecorder*>(context)->statements.push_back(
        sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }

  sqlite3* db_;
};

}  // namespace test_support
