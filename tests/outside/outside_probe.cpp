// A real outside library for the loader's tests, copied into a test's host
// folder under the names a test needs. It behaves as "<own name>.probe.ini"
// beside it says (mode=ok|false|throw|hang, ms= for hang, delay_ms= before
// any mode, text= the error text of throw) and appends one line per call to
// "<own name>.probe.log" when the call arrives and one when it returns:
//   arrive<TAB>entry<TAB>main|worker<TAB>context<TAB>kind<TAB>db|nodb<TAB>params
//   return<TAB>entry
// The parameter text is written as the bytes received (GBK). Plain C++ only:
// nothing of it may outlive the call once the loader frees it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ownPathWithoutSuffix()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&ownPathWithoutSuffix), &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::map<std::string, std::string> settings(const std::string &base)
{
    std::map<std::string, std::string> values;
    std::ifstream in(base + ".probe.ini");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

void record(const std::string &base, const std::string &line)
{
    std::ofstream out(base + ".probe.log", std::ios::app | std::ios::binary);
    out << line << '\n';
}

int number(const std::map<std::string, std::string> &values, const char *key)
{
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::atoi(it->second.c_str());
}

// Behaves as the settings say; returns the call's answer.
bool behave(const char *entry, int context, int kind, bool withDb, const char *params)
{
    const std::string base = ownPathWithoutSuffix();
    const auto values = settings(base);
    const bool onMain = syscall(SYS_gettid) == getpid();
    record(base, std::string("arrive\t") + entry + '\t' + (onMain ? "main" : "worker") + '\t'
                     + std::to_string(context) + '\t' + std::to_string(kind) + '\t' + (withDb ? "db" : "nodb") + '\t'
                     + (params ? params : ""));
    const auto modeIt = values.find("mode");
    const std::string mode = modeIt == values.end() ? "ok" : modeIt->second;
    std::this_thread::sleep_for(std::chrono::milliseconds(number(values, "delay_ms")));
    if (mode == "hang")
        std::this_thread::sleep_for(std::chrono::milliseconds(number(values, "ms")));
    record(base, std::string("return\t") + entry);
    if (mode == "throw") {
        const auto text = values.find("text");
        throw std::runtime_error(text == values.end() ? "probe error" : text->second);
    }
    return mode != "false";
}

}  // namespace

extern "C" {

// The generic export: 7 for "ok", 0 for "false".
__attribute__((visibility("default"))) int OutsideProbe(const char *text)
{
    return behave("OutsideProbe", 0, 0, false, text) ? 7 : 0;
}

#ifndef PROBE_WITHOUT_REPORT
struct sqlite3;
__attribute__((visibility("default"))) bool ShowFR3PrintModalForm(void *app, sqlite3 *db, int context, int kind,
                                                                    const char *params)
{
    return app && behave("ShowFR3PrintModalForm", context, kind, db != nullptr, params);
}
#endif
}
