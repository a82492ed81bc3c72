#include "hisdb/server_routines.h"
#include "server_sql.h"

namespace hisdb {
namespace server {

QStringList routineScripts()
{
    return {};
}

}  // namespace server
}  // namespace hisdb
