// The electronic health card library HisKpwReadCard.dll (HisKpwReadCard.so
// in the host folder): His_ReadCard_Public shows the library's own scanning
// window and is given the module's database connection, so it runs on the
// window's thread to completion and is never cut off.
//
// The hospital's library takes its texts as length-prefixed short strings;
// here they go as NUL-terminated GBK texts, and the four output texts come
// back NUL-terminated in buffers of 256 bytes (capacity 255). The window and
// the connection are pointer-sized.
#pragma once

#include <QString>

namespace mzpy {

// What the module passes (the input record).
struct VirtualCardInput {
    quintptr window = 0;
    void *connection = nullptr;
    double amount = 10000.0;
    QString flag = QStringLiteral("N");
    QString flag2 = QStringLiteral("0");
    double operatorId = 0;
    QString operatorName;
    double department = 0;
    double zero = 0;
    QString empty1, empty2;
    QString request;  // the request tag text
    QString lastFlag = QStringLiteral("Y");
};

// What the library gives back (the output record): result 1 = a card was
// read; text 1 the electronic card's order id, text 4 the holder's hospital
// card number ICKH00; texts 2 and 3 and the 8-byte value are not used.
struct VirtualCardOutput {
    int result = 0;
    QString text1, text2, text3, text4;
    double value8 = 0;
};

class TVirtualCardManager {
public:
    TVirtualCardManager() = delete;

    // The input record of this session: the host's main window, the module's
    // connection, the operator and the department, with the request text.
    static VirtualCardInput SessionInput(const QString &request);

    // Calls His_ReadCard_Public and fills `out`. A missing or unloadable
    // library raises "不能加载HisKpwReadCard.dll请拷贝该文件到应用程序目录下！";
    // a missing function, or an error the library raises, raises its text
    // (std::runtime_error).
    static void ReadCardPublic(const VirtualCardInput &in, VirtualCardOutput *out);
};

}  // namespace mzpy
