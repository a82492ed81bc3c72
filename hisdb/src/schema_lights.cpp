// The automated pharmacy's write-back table RCACCEPT keeps one row per queue
// entry: the light number and its window are written into it by an update,
// which must find the row. New entries get theirs from the trigger; entries
// queued before the trigger existed get theirs when the module is applied.
#include "schema_modules.h"

namespace hisdb {
namespace schema {

const char *const kLights = R"SQL(
create trigger if not exists TR_YF_CFDL00_RCACCEPT after insert on YF_CFDL00
begin
  insert or ignore into RCACCEPT(CFLSH0) values (new.CFLSH0);
end;
insert or ignore into RCACCEPT(CFLSH0) select CFLSH0 from YF_CFDL00;
)SQL";

}  // namespace schema
}  // namespace hisdb
