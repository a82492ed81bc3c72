// SQL texts of the server engine's function library and stored routines.
#pragma once

#include <QString>

namespace hisdb {
namespace server {
namespace sql {
extern const char *const kValues;    // helpers, clock, sequences, ||, nvl, nvl2
extern const char *const kFormats;   // decode's comparison, to_char, to_number, to_date
extern const char *const kText;      // trunc/round, strings, GBK bytes, months, sys_context, wm_concat
extern const char *const kRoutineHelpers;  // the procedures' calling convention
extern const char *const kQueueProcedures;     // SP_PY_MZPFYCZ, SP_YF_MZCFFY, SP_PY_SCPHDL, retry count, return
extern const char *const kFeeProcedures;       // decoction fee, stock deduction, label, one-card, card registration
extern const char *const kFunctions;           // SF_...
QString decodeOverloads();           // decode(e, s1, r1, ..., [default]) over text and numbers
QString conversionOperators();       // text compared with numbers: the text converted
}  // namespace sql
}  // namespace server
}  // namespace hisdb
