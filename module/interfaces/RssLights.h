// The automated pharmacy's shelf lights and fetch station, reached through
// its library RssInterface.dll (RssInterface.so in the host folder).
//
// The four windowless calls run on a worker thread through the one loader,
// bounded by Login.ini [MZPY] JK_TIMEOUT: a call that does not return in time
// is a failure ("…错误:调用超时(N秒)"), runs on with its library loaded, and
// turns the next calls away at once until it returns. The worker allocates
// the four answer buffers of SendHisCodeEX, so a late answer never writes
// into memory the caller has left. What comes back is read at most 128 bytes
// a buffer; a light number with control characters or bytes that are no GBK
// text is taken as no light ("灯号无效" in the log).
//
// Every line goes to the main log. ModuleState writes the outer lines of
// opening and closing ("调用瑞驰数据连接初始化接口", "关闭瑞驰数据接口", …);
// these functions write the lines of the calls themselves.
#pragma once

#include "common/OutsideLibrary.h"

#include <QByteArray>
#include <QString>

namespace mzpy {

// Whether the interface is switched on for this department and window pair.
bool RssInterfaceOn();
// InitDBInstance: true when the library answered 0 (the connection is open).
bool OpenRss();
// ExitDBInstance (the caller clears the started flag whatever happens).
void CloseRss();
// SendHisCodeEX for a prescription: the light number (empty when there is
// none or the call failed). A light other than "0" is written back to
// RCACCEPT with its window number and committed. `thread` only serves the
// benchmark that prices the worker against a call on the window's thread.
QString RequestLight(const QString &serial, OutsideThread thread = OutsideThread::Worker);
// SendFinishFetchMedEX: the patient has fetched the prescription.
void ReportFetch(const QString &serial);

// The text of one answer buffer: at most `size` bytes up to the first NUL,
// read as GBK. False (and an empty text) when it holds a control character
// or bytes that are no GBK text.
QString RssBufferText(const char *buffer, int size, bool *valid);

}  // namespace mzpy
