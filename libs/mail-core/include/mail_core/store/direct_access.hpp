#pragma once
// The archive's connection itself, under the store's lock: for the store's own operations, the benchmarks
// that time SQL of their own on the store's archive, and tests that read or alter rows behind the store's
// back. Everything else goes through MailStore's operations, which keep the archive's rules.
//
//   auto n = with_db(store, [](sqlite::Connection& c) { return c.query_int("SELECT count(*) FROM message");
//   });

#include <utility>

#include "mail_core/store/sqlite.hpp"
#include "mail_core/store/store.hpp"

namespace mail_core::store {

struct DirectAccess {
  static Result<MailStore::Db> db(const MailStore& store) { return store.db(); }
};

// Runs fn(connection) under the lock; fn returns a Result.
template <class F>
auto with_db(const MailStore& store, F&& fn) -> decltype(fn(std::declval<sqlite::Connection&>())) {
  auto db = DirectAccess::db(store);
  if (!db) return fail(std::move(db.error()));
  return fn(db->conn());
}

// Runs fn(connection) inside one deferred transaction under the lock: committed when fn succeeds, rolled back
// on its first error.
template <class F>
auto in_transaction(const MailStore& store, F&& fn) -> decltype(fn(std::declval<sqlite::Connection&>())) {
  return with_db(store, [&](sqlite::Connection& conn) -> decltype(fn(conn)) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    auto r = fn(conn);
    if (!r) return r;
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return r;
  });
}

}  // namespace mail_core::store
