// DDL texts of the hospital schema, one per schema module.
#pragma once

namespace hisdb {
namespace schema {
extern const char *const kTables;     // tables, indexes, dual
extern const char *const kSequences;  // HISDB_SEQUENCE start rows
extern const char *const kViews;      // views (dropped and re-created)
extern const char *const kLights;     // RCACCEPT row of every queue entry (trigger)
extern const char *const kTraceCodes; // YF_MZZSM0, BM_YD0000.ZSMBSM
}  // namespace schema
}  // namespace hisdb
