// DLL_YF_FRPT: the pharmacy reports; here the decoction label of the
// receive-decoction print station.
#include "FrptCore.h"

extern "C" __attribute__((visibility("default"))) bool ShowFR3PrintModalForm(void *app, void *db, int context,
                                                                             int kind, const char *params)
{
    return frpt::showReport(frpt::Library::Yf, app, db, context, kind, params);
}
