// DLL_MZPY_FRPT: the outpatient dispensing reports (prescriptions, dispensing
// lists, labels, decoction forms and register, QR labels).
#include "FrptCore.h"

extern "C" __attribute__((visibility("default"))) bool ShowFR3PrintModalForm(void *app, void *db, int context,
                                                                             int kind, const char *params)
{
    return frpt::showReport(frpt::Library::Mzpy, app, db, context, kind, params);
}
