// The report libraries' one entry: record the call, apply the test settings,
// check the request, read the data, then print to PDF ("P"), preview ("V") or
// show the report's design ("D").
//
// Nothing here outlives a call: no static objects, no QObject subclasses, no
// timers left running, so the caller may unload the library right after.
#pragma once

#include "FrptReports.h"


namespace frpt {

bool showReport(Library library, void *app, void *db, int context, int kind, const char *params);

}  // namespace frpt
