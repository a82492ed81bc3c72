// The drug traceability codes handed out at the dispensing windows, and the
// 7-digit drug code (BM_YD0000.ZSMBSM) their trace codes start with. A module
// of its own: the column is added to a drug table that may already exist.
#include "schema_modules.h"

namespace hisdb {
namespace schema {

const char *const kTraceCodes = R"SQL(
-- trace codes scanned for prescription lines: ZT0000 '1' valid, '0' withdrawn
-- (ZFCZY0, ZFRQSJ); SMLX00 the scan mode; SMRQ00 'YYYYMMDD', SMSJ00 'HH:MM:SS'
create table if not exists YF_MZZSM0 (
  ZSMID0 integer primary key, ZSM000 text not null, CFLSH0 text not null, CFID00 integer, YPNM00 integer,
  SMLX00 text, CZY000 integer, BMBH00 integer, SMRQ00 text, SMSJ00 text, ZT0000 text not null default '1',
  ZFCZY0 integer, ZFRQSJ text);
-- no pack is handed out twice, by any station
create unique index if not exists UX_YF_MZZSM0_ZSM on YF_MZZSM0(ZSM000) where ZT0000 = '1';
create index if not exists IX_YF_MZZSM0_CFLSH on YF_MZZSM0(CFLSH0);

alter table BM_YD0000 add column ZSMBSM text;
create index if not exists IX_BM_YD0000_ZSMBSM on BM_YD0000(ZSMBSM);
)SQL";

}  // namespace schema
}  // namespace hisdb
