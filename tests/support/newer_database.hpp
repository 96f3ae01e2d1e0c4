#pragma once
// A database that a newer build wrote, and what the start-up says of it.

#include "db.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace testing_support {

// A kestrin.db that a newer build wrote.
inline void newer_database(const TempHome& home) {
    auto conn = db::open_at(home.support_dir());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->batch("UPDATE settings SET value = '17' WHERE key = 'schema_version'"));
}

inline const char* kNewerText =
    "kestrin.db was written by a newer Vantorel Tavrick (schema 17, this build supports 16). "
    "Update the app, or move the file aside to start over.";

} // namespace testing_support
