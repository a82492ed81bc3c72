// hisybdzcf.so: a library the platform CA's image conversion loads by name
// and keeps loaded. It only records its load and unload (and each call of
// its one export) in standins/hisybdzcf.calls.jsonl, so a test can see that
// it was loaded once.
#include "../cardkit/StandinKit.h"

namespace {
QString hostDir()
{
    static const int anchor = 0;
    return standin::libraryHostDir(&anchor);
}
__attribute__((constructor)) void loaded()
{
    standin::CallRecord(hostDir(), QStringLiteral("hisybdzcf"), QStringLiteral("load"), {});
}
__attribute__((destructor)) void unloaded()
{
    standin::CallRecord(hostDir(), QStringLiteral("hisybdzcf"), QStringLiteral("unload"), {});
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int hisybdzcf_Ready()
{
    const QString host = hostDir();
    const auto ini = standin::readSettings(host, QStringLiteral("hisybdzcf"));
    standin::CallRecord record(host, QStringLiteral("hisybdzcf"), QStringLiteral("hisybdzcf_Ready"),
                               {{QStringLiteral("mode"), ini.value(QStringLiteral("mode"), QStringLiteral("ok"))}});
    const int r = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower() == QLatin1String("ok") ? 1 : 0;
    record.returned({{QStringLiteral("result"), r}});
    return r;
}
