/*
 * Loads the module library from a folder, resolves its two exports and forwards the host's calls
 * to them with texts converted by toGbk. load must succeed before show or operate do anything;
 * until then both return at once (show with false) without touching the library.
 */
#include "ModuleHost.h"

#include "HostConfig.h"

#include <QApplication>
#include <QDir>

namespace shell {

bool ModuleHost::load(const QString &folder, QString *error)
{
    // QLibrary adds the platform's prefix and suffix to this base name when it looks for the file.
    m_library.setFileName(QDir(folder).filePath(QStringLiteral("DLL_MZPY_KTRB")));
    if (!m_library.load()) {
        if (error)
            *error = QStringLiteral("模块库无法加载: %1").arg(m_library.errorString());
        return false;
    }
    m_show = reinterpret_cast<ShowDLLNormalFormProc>(m_library.resolve("ShowDLLNormalForm"));
    m_operate = reinterpret_cast<OperateDllNormalFormProc>(m_library.resolve("OperateDllNormalForm"));
    if (!m_show || !m_operate) {
        if (error)
            *error = QStringLiteral("模块库 %1 缺少导出函数 ShowDLLNormalForm 或 OperateDllNormalForm")
                         .arg(m_library.fileName());
        // Both pointers are cleared when only one resolved, so isLoaded stays false and show and
        // operate stay inert.
        m_show = nullptr;
        m_operate = nullptr;
        return false;
    }
    return true;
}

bool ModuleHost::show(QWidget *parentControl, void *db, const QString &actionName, const QString &hint,
                      const HisHostParams *params)
{
    if (!m_show)
        return false;
    // Set before the call, so started reports true even when the module answers 0.
    m_started = true;
    // The converted texts are held in locals so their constData pointers stay valid until the
    // module's call returns.
    const QByteArray action = toGbk(actionName);
    const QByteArray hintText = toGbk(hint);
    return m_show(qApp, parentControl, db, action.constData(), hintText.constData(), params) != 0;
}

void ModuleHost::operate(quintptr windowHandle, int operation, const QString &text)
{
    if (!m_operate)
        return;
    const QByteArray bytes = toGbk(text);
    m_operate(windowHandle, operation, bytes.constData());
}

QFunctionPointer ModuleHost::resolve(const char *symbol)
{
    return m_library.isLoaded() ? m_library.resolve(symbol) : nullptr;
}

}  // namespace shell
