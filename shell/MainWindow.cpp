/*
 * Main window of the host. Menu actions call the module through ModuleHost, and each call gets a
 * tab page whose native window handle the module uses as its form container. The module reports
 * back through copy-data events, which event() decodes from GBK and handleHostMessage dispatches
 * by command. m_pages is the shared state: each page records its action, its handle and the forms
 * reported into it. A page without forms is removed after the opening call, on request, or when
 * its last form closes. shutDown asks the module to close all forms and clears the application
 * property pointing at this window.
 */
#include "MainWindow.h"

#include "HisHostMessage.h"
#include "HostConfig.h"
#include "ModuleHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cstdio>

namespace shell {

namespace {

// The module action and the message command that open browser pages; both are used as the page's
// action for reuse.
const QString kWebBrowserAction = QStringLiteral("ACT_GGMK_WEBBROWSER");
const QString kChromePage = QStringLiteral("OPENCHROMEBROWSER");

// Action names are matched case-insensitively everywhere in this window.
bool sameAction(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "<DllDBVerNo>12</DllDBVerNo>" gives "12". Only the first occurrence counts and tag names match
// in any case. A missing close tag yields the rest of the text, and a missing open tag yields an
// empty string.
QString tagValue(const QString &text, const QString &tag)
{
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    const int start = text.indexOf(open, 0, Qt::CaseInsensitive);
    if (start < 0)
        return QString();
    const int from = start + open.size();
    const int end = text.indexOf(close, from, Qt::CaseInsensitive);
    return end < 0 ? text.mid(from) : text.mid(from, end - from);
}

}  // namespace

// Built once. Its order is the menu order, and it is also the list runAction takes captions from
// and openByAction accepts as openable actions.
const QList<MenuAction> &moduleMenuActions()
{
    static const QList<MenuAction> actions = {
        {QStringLiteral("ACT_PY_PYDY00"), QStringLiteral("门诊配药打印")},
        {QStringLiteral("ACT_PY_MZPYXT"), QStringLiteral("门诊配药")},
        {QStringLiteral("ACT_PY_CKSZ00"), QStringLiteral("窗口设置")},
        {QStringLiteral("ACT_PY_CKRYWH"), QStringLiteral("窗口人员维护")},
        {QStringLiteral("ACT_PY_DYJSZ0"), QStringLiteral("打印机设置")},
        {QStringLiteral("ACT_PY_ZYDJDJ"), QStringLiteral("门诊中药代煎登记")},
        {QStringLiteral("ACT_PY_JSJYDY"), QStringLiteral("接收煎药打印")},
        {QStringLiteral("ACT_PY_CAZSBD"), QStringLiteral("数字证书绑定(软网关)")},
    };
    return actions;
}

// db, module and params are not owned; params must stay valid while the window exists, since every
// show call passes it on. The application property is set last, once the tabs, log and status bar
// exist.
MainWindow::MainWindow(ModuleHost *module, void *db, const HisHostParams *params, const HostConfig &config,
                       QWidget *parent)
    : QMainWindow(parent), m_module(module), m_db(db), m_params(params)
{
    setObjectName(QStringLiteral("frmHisMain"));
    setWindowTitle(QStringLiteral("医院信息系统 - 门诊药房 (演示宿主)"));
    resize(1280, 800);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pgcMain"));
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    setCentralWidget(m_tabs);
    // Closing a tab goes through closePage, so a tab holding module forms asks the module first
    // instead of vanishing at once.
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) { closePage(m_tabs->widget(index)); });

    auto *dock = new QDockWidget(QStringLiteral("宿主消息"), this);
    dock->setObjectName(QStringLiteral("dockHostMessages"));
    m_log = new QPlainTextEdit(dock);
    m_log->setObjectName(QStringLiteral("memHostMessages"));
    m_log->setReadOnly(true);
    // Caps the log at 5000 lines; older lines are dropped.
    m_log->setMaximumBlockCount(5000);
    dock->setWidget(m_log);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    resizeDocks({dock}, {160}, Qt::Vertical);

    buildMenus();
    buildStatusBar(config);

    qApp->setProperty(HIS_MAIN_WINDOW_PROPERTY, QVariant::fromValue<QObject *>(this));
}

// shutDown runs only once even after closeEvent already called it.
MainWindow::~MainWindow()
{
    shutDown();
}

void MainWindow::buildMenus()
{
    QMenu *pharmacy = menuBar()->addMenu(QStringLiteral("门诊药房(&Y)"));
    pharmacy->setObjectName(QStringLiteral("mnuPharmacy"));
    for (const MenuAction &a : moduleMenuActions()) {
        QAction *act = pharmacy->addAction(a.caption);
        act->setObjectName(a.name);
        act->setToolTip(a.name);
        const QString name = a.name;
        const QString caption = a.caption;
        // name and caption are copied because a refers into the list only for this iteration.
        connect(act, &QAction::triggered, this, [this, name, caption]() { runAction(name, caption); });
    }

    QMenu *system = menuBar()->addMenu(QStringLiteral("系统(&S)"));
    system->setObjectName(QStringLiteral("mnuSystem"));
    // Handle 0 with operation 8 backs the version item and with 2 the close-all item; shutDown
    // uses the same 0 and 2 pair.
    system->addAction(QStringLiteral("模块版本"), this, [this]() { operate(0, 8, QString()); });
    system->addAction(QStringLiteral("关闭全部功能窗体"), this, [this]() { operate(0, 2, QString()); });
    system->addSeparator();
    system->addAction(QStringLiteral("退出"), this, &QWidget::close);
}

void MainWindow::buildStatusBar(const HostConfig &config)
{
    auto addLabel = [this](const QString &name, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(name);
        statusBar()->addPermanentWidget(label);
        return label;
    };
    addLabel(QStringLiteral("lblOperator"),
             QStringLiteral("操作员: %1 %2").arg(config.operatorId).arg(config.operatorName));
    addLabel(QStringLiteral("lblDepartment"),
             QStringLiteral("部门: %1 %2").arg(config.departmentId).arg(config.departmentName));
    addLabel(QStringLiteral("lblMachine"), QStringLiteral("机器: %1").arg(config.machineName));
    addLabel(QStringLiteral("lblPrintMode"), QStringLiteral("打印方式: %1").arg(config.printMode()));
    // Stays empty until a GETDLLFILEVERSION message arrives.
    m_versionLabel = addLabel(QStringLiteral("lblModuleVersion"), QString());
}

// When m_echoNotes is set the note is also written to stderr as UTF-8 and flushed at once, so it
// appears even when stderr is buffered.
void MainWindow::note(const QString &text)
{
    m_log->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + QStringLiteral("宿主: ")
                           + text);
    if (m_echoNotes) {
        const QByteArray line = (QStringLiteral("shell: ") + text + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

MainWindow::Page *MainWindow::findPage(QWidget *widget)
{
    for (Page &p : m_pages)
        if (p.widget == widget)
            return &p;
    return nullptr;
}

// Pages whose widget is already gone are skipped.
MainWindow::Page *MainWindow::findPageByAction(const QString &action)
{
    // The most recent page opened for the action.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it)
        if (it->widget && sameAction(it->action, action))
            return &*it;
    return nullptr;
}

// Handle 0 never matches, so messages with a missing or unparsable handle find no page.
MainWindow::Page *MainWindow::findPageByHandle(quintptr handle)
{
    if (handle == 0)
        return nullptr;
    for (Page &p : m_pages)
        if (p.widget && p.handle == handle)
            return &p;
    return nullptr;
}

QWidget *MainWindow::pageForAction(const QString &actionName) const
{
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it)
        if (it->widget && sameAction(it->action, actionName))
            return it->widget;
    return nullptr;
}

QWidget *MainWindow::pageForContainer(quintptr containerHandle) const
{
    for (const Page &p : m_pages)
        if (p.widget && p.handle == containerHandle && containerHandle != 0)
            return p.widget;
    return nullptr;
}

// Handles come in the order the module reported the forms.
QList<quintptr> MainWindow::formsOfPage(QWidget *page) const
{
    QList<quintptr> result;
    for (const Page &p : m_pages)
        if (p.widget == page)
            for (const FormRecord &f : p.forms)
                result << f.handle;
    return result;
}

// winId() forces a native window for the page, so the module gets a real handle it can parent
// forms to. The event filter lets eventFilter resize those forms with the page.
MainWindow::Page *MainWindow::addPage(const QString &action, const QString &caption, QWidget *widget)
{
    widget->setObjectName(QStringLiteral("page_") + action);
    m_tabs->addTab(widget, caption);
    m_tabs->setCurrentWidget(widget);
    Page page;
    page.widget = widget;
    page.action = action;
    // The module records this value as the container window handle.
    page.handle = quintptr(widget->winId());
    widget->installEventFilter(this);
    m_pages.push_back(page);
    return &m_pages.back();
}

// The tab text is read for the note before the tab is removed. The entry leaves m_pages
// immediately, so later lookups no longer find it even though the widget lives on until
// deleteLater runs.
void MainWindow::removePage(QWidget *widget, const QString &why)
{
    if (!widget)
        return;
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->widget != widget)
            continue;
        const int index = m_tabs->indexOf(widget);
        if (index >= 0) {
            note(QStringLiteral("关闭页签 \"%1\" (%2)").arg(m_tabs->tabText(index), why));
            m_tabs->removeTab(index);
        }
        m_pages.erase(it);
        // A form of the module may be on its way out inside this page right
        // now (its destruction sent the message): delete the page later.
        widget->hide();
        widget->deleteLater();
        return;
    }
}

// A page with no forms, or with the module unavailable, is removed directly.
void MainWindow::closePage(QWidget *widget)
{
    Page *page = findPage(widget);
    if (!page)
        return;
    if (page->forms.isEmpty() || !m_module || !m_module->isLoaded()) {
        removePage(widget, QStringLiteral("用户关闭"));
        return;
    }
    // Ask the module to close its forms; each destruction reports back and
    // the last one closes the page.
    QPointer<QWidget> guard(widget);
    // Copied because each operate call may re-enter handleHostMessage, which changes or removes
    // this page's entry.
    const QList<FormRecord> forms = page->forms;
    for (const FormRecord &f : forms)
        m_module->operate(f.handle, 2, QString());
    if (guard) {
        if (Page *still = findPage(guard); still && !still->forms.isEmpty())
            note(QStringLiteral("模块没有关闭页签 \"%1\" 中的窗体").arg(m_tabs->tabText(m_tabs->indexOf(guard))));
    }
}

// A null hint becomes the caption, but an empty non-null hint is passed on as it is. An action
// missing from the menu list keeps its own name as caption. A new page is made unless the newest
// page for the action already holds forms and is not a browser page.
bool MainWindow::runAction(const QString &actionName, const QString &hint)
{
    if (!m_module || !m_module->isLoaded()) {
        note(QStringLiteral("模块没有加载，不能打开 %1").arg(actionName));
        return false;
    }
    if (!m_db) {
        note(QStringLiteral("没有可用的医院数据库，不能打开 %1").arg(actionName));
        return false;
    }

    QString caption = actionName;
    for (const MenuAction &a : moduleMenuActions())
        if (sameAction(a.name, actionName))
            caption = a.caption;
    const QString actionHint = hint.isNull() ? caption : hint;

    // A page that already holds this action's form receives the call again:
    // the module then brings its open form forward.
    Page *page = findPageByAction(actionName);
    bool fresh = false;
    if (!page || page->forms.isEmpty() || page->browser) {
        page = addPage(actionName, caption, new QWidget);
        fresh = true;
    } else {
        m_tabs->setCurrentWidget(page->widget);
    }
    QPointer<QWidget> widget = page->widget;
    note(QStringLiteral("ShowDLLNormalForm %1").arg(actionName));

    // While show runs, m_opening lets CLOSEMAINFORMACTIVEPAGEEX find the page being opened even
    // before any form is reported into it. removeAll(nullptr) drops entries whose widget was
    // deleted meanwhile.
    m_opening.append(widget);
    const bool result = m_module->show(widget, m_db, actionName, actionHint, m_params);
    m_opening.removeAll(widget);
    m_opening.removeAll(nullptr);
    note(QStringLiteral("ShowDLLNormalForm %1 返回 %2").arg(actionName, result ? QStringLiteral("True")
                                                                               : QStringLiteral("False")));

    // Only a page made for this call is removed when no form arrived; a reused page stays.
    if (fresh && widget) {
        Page *p = findPage(widget);
        if (p && p->forms.isEmpty())
            removePage(widget, QStringLiteral("没有窗体放入该页"));
    }
    return result;
}

// Logs the call before forwarding it, so any messages the module sends during it appear after the
// log line.
void MainWindow::operate(quintptr windowHandle, int operation, const QString &text)
{
    if (!m_module || !m_module->isLoaded()) {
        note(QStringLiteral("模块没有加载，不能执行 OperateDllNormalForm"));
        return;
    }
    note(QStringLiteral("OperateDllNormalForm(%1, %2, %3)").arg(windowHandle).arg(operation).arg(text));
    m_module->operate(windowHandle, operation, text);
}

// A message without data or with zero length becomes an empty string and ends up as unrecognised.
// The result of 1 is still reported back to the sender.
bool MainWindow::event(QEvent *event)
{
    if (event->type() == HisCopyDataEventType) {
        auto *message = static_cast<HisCopyDataEvent *>(event);
        QByteArray bytes;
        if (message->copyData.lpData && message->copyData.cbData > 0)
            bytes = QByteArray(static_cast<const char *>(message->copyData.lpData), int(message->copyData.cbData));
        handleHostMessage(fromGbk(bytes));
        message->result = 1;
        return true;
    }
    return QMainWindow::event(event);
}

// Only forms parented directly to the page and not shown as top-level windows are resized.
// QWidget::find maps each reported handle back to a widget. The event is always passed on.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // An embedded form fills its page, also when the window is resized later.
    if (event->type() == QEvent::Resize) {
        if (Page *page = findPage(qobject_cast<QWidget *>(watched))) {
            for (const FormRecord &f : page->forms) {
                QWidget *form = QWidget::find(WId(f.handle));
                if (form && form->parentWidget() == page->widget && !form->isWindow())
                    form->setGeometry(page->widget->rect());
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Disabled while m_messagesFile is empty. CR and LF are escaped so each message stays on one line.
// The file is reopened in append mode for every message.
void MainWindow::writeMessageLine(const QString &text)
{
    if (m_messagesFile.isEmpty())
        return;
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile file(m_messagesFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        note(QStringLiteral("无法写入消息文件 %1: %2").arg(m_messagesFile, file.errorString()));
        return;
    }
    file.write(line.toUtf8() + '\n');
}

// Messages have the form "COMMAND@field,field,..."; the command is matched upper-cased, and text
// without '@' is only noted.
void MainWindow::handleHostMessage(const QString &text)
{
    writeMessageLine(text);
    m_log->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + QStringLiteral("消息: ")
                           + text);

    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0) {
        note(QStringLiteral("无法识别的宿主消息"));
        return;
    }
    const QString command = text.left(at).toUpper();
    const QString payload = text.mid(at + 1);
    const QStringList fields = payload.split(QLatin1Char(','));

    // The last two fields are the handles and the middle fields are joined back, so a class name
    // with commas survives. "m.dll,TfrmA,1234,5678" gives class TfrmA, container 1234, form 5678.
    if (command == QLatin1String("NEWDLLCONTAINERFORM")) {
        // module file, form class, container handle, form handle
        if (fields.size() < 4) {
            note(QStringLiteral("NEWDLLCONTAINERFORM 字段不全"));
            return;
        }
        const quintptr container = fields.at(fields.size() - 2).toULongLong();
        const quintptr form = fields.at(fields.size() - 1).toULongLong();
        const QString className = fields.mid(1, fields.size() - 3).join(QLatin1Char(','));
        Page *page = findPageByHandle(container);
        if (!page) {
            note(QStringLiteral("窗体 %1 放在了不属于任何页签的容器 %2 中").arg(className).arg(container));
            return;
        }
        page->forms.append(FormRecord{className, form});
        return;
    }

    // Removes the newest record of that class only, e.g. for "m.dll,TfrmA,1234"; the page goes
    // once no form is left.
    if (command == QLatin1String("CLOSEMAINFORMACTIVEPAGE")) {
        // module file, form class, container handle
        if (fields.size() < 3)
            return;
        const quintptr container = fields.last().toULongLong();
        const QString className = fields.mid(1, fields.size() - 2).join(QLatin1Char(','));
        Page *page = findPageByHandle(container);
        if (!page)
            return;
        for (int i = page->forms.size() - 1; i >= 0; --i) {
            if (page->forms.at(i).className == className) {
                page->forms.removeAt(i);
                break;
            }
        }
        if (page->forms.isEmpty())
            removePage(page->widget, QStringLiteral("窗体 %1 已关闭").arg(className));
        return;
    }

    if (command == QLatin1String("CLOSEMAINFORMACTIVEPAGEEX")) {
        // module file, None, menu action: close the page opened for it, as
        // long as no form lives on it.
        const QString action = fields.mid(2).join(QLatin1Char(','));
        Page *page = nullptr;
        // A page currently being opened by runAction is preferred, newest first, over the newest
        // page of the action.
        for (auto it = m_opening.rbegin(); it != m_opening.rend() && !page; ++it) {
            Page *p = findPage(*it);
            if (p && sameAction(p->action, action))
                page = p;
        }
        if (!page)
            page = findPageByAction(action);
        if (page && page->forms.isEmpty())
            removePage(page->widget, QStringLiteral("模块要求关闭"));
        return;
    }

    if (command == QLatin1String("CHANGEACTIVEPAGECAPTION")) {
        // module file, None, action, caption
        if (fields.size() < 4)
            return;
        const QString action = fields.at(2);
        // Fields from the fourth on are joined back, so a caption may contain commas.
        const QString caption = fields.mid(3).join(QLatin1Char(','));
        Page *page = findPageByAction(action);
        if (!page) {
            note(QStringLiteral("没有 %1 的页签可改标题").arg(action));
            return;
        }
        m_tabs->setTabText(m_tabs->indexOf(page->widget), caption);
        return;
    }

    if (command == QLatin1String("CLOSEDLLACTIVEFORM")) {
        // module file, None, action
        const QString action = fields.mid(2).join(QLatin1Char(','));
        // Formless pages for the action are removed one after another, since removePage erases
        // each so the lookup moves on. The first page holding forms goes to closePage and the loop
        // stops.
        while (Page *page = findPageByAction(action)) {
            if (page->forms.isEmpty() || !m_module || !m_module->isLoaded()) {
                removePage(page->widget, QStringLiteral("模块要求关闭"));
                continue;
            }
            closePage(page->widget);
            break;
        }
        return;
    }

    if (command == QLatin1String("OPENDLLFORMBYACTION")) {
        // Splits at the first comma, so the parameter keeps any further commas.
        const int comma = payload.indexOf(QLatin1Char(','));
        const QString action = comma < 0 ? payload : payload.left(comma);
        const QString parameter = comma < 0 ? QString() : payload.mid(comma + 1);
        openByAction(action.trimmed(), parameter);
        return;
    }

    if (command == QLatin1String("OPENCHROMEBROWSER")) {
        // address, or address "," caption
        const int comma = payload.lastIndexOf(QLatin1Char(','));
        const QString address = comma < 0 ? payload : payload.left(comma);
        const QString caption = comma < 0 ? QString() : payload.mid(comma + 1);
        openBrowserPage(kChromePage, address, caption.trimmed().isEmpty() ? QStringLiteral("浏览器") : caption);
        return;
    }

    if (command == QLatin1String("WRITEINTERFACEQCFKL")) {
        // Only logged; fields.value(0) is empty when the payload has no field.
        note(QStringLiteral("整件颗粒接口: 处方流水号 %1").arg(fields.value(0)));
        return;
    }

    if (command == QLatin1String("GETDLLFILEVERSION")) {
        // Tags missing from the payload leave their part empty.
        m_lastVersion = QStringLiteral("数据库版本 %1, 文件版本 %2, 系统 %3, 参数 %4")
                            .arg(tagValue(payload, QStringLiteral("DllDBVerNo")),
                                 tagValue(payload, QStringLiteral("DllFileVerNo")),
                                 tagValue(payload, QStringLiteral("DllFileSysId")),
                                 tagValue(payload, QStringLiteral("DllOperateParm")));
        m_versionLabel->setText(QStringLiteral("模块: ") + m_lastVersion);
        note(QStringLiteral("模块版本: ") + m_lastVersion);
        return;
    }

    note(QStringLiteral("未知的宿主消息 %1").arg(command));
}

void MainWindow::openByAction(const QString &action, const QString &parameter)
{
    // The address is taken from an <URLSTR> tag when there is one, otherwise the whole parameter
    // is used.
    if (sameAction(action, kWebBrowserAction)) {
        QString address = tagValue(parameter, QStringLiteral("URLSTR"));
        if (address.isEmpty())
            address = parameter;
        openBrowserPage(kWebBrowserAction, address, QStringLiteral("浏览器"));
        return;
    }
    for (const MenuAction &a : moduleMenuActions()) {
        if (sameAction(a.name, action)) {
            // Not inside the module's own call: open it once that returned.
            QTimer::singleShot(0, this, [this, action, parameter]() { runAction(action, parameter); });
            return;
        }
    }
    note(QStringLiteral("本宿主没有功能 %1 (参数 %2)").arg(action, parameter));
}

// The newest page for the action is reused; its widgets are built only once, and later calls just
// replace the address, text and caption. The children are found again by object name, so those
// names must match the ones set when the page is built.
void MainWindow::openBrowserPage(const QString &action, const QString &address, const QString &caption)
{
    Page *page = findPageByAction(action);
    QWidget *widget = page ? page->widget.data() : nullptr;
    if (!widget) {
        widget = new QWidget;
        auto *layout = new QVBoxLayout(widget);
        auto *edit = new QLineEdit(widget);
        edit->setObjectName(QStringLiteral("edtBrowserAddress"));
        edit->setReadOnly(true);
        auto *view = new QTextBrowser(widget);
        view->setObjectName(QStringLiteral("txtBrowserPage"));
        view->setOpenLinks(false);
        auto *open = new QPushButton(QStringLiteral("用系统浏览器打开"), widget);
        open->setObjectName(QStringLiteral("btnSystemBrowser"));
        // Reads the address field when clicked, so the button follows later updates of the same
        // page.
        connect(open, &QPushButton::clicked, widget, [edit] { QDesktopServices::openUrl(QUrl(edit->text())); });
        layout->addWidget(edit);
        layout->addWidget(open);
        layout->addWidget(view);
        page = addPage(action, caption, widget);
        page->browser = true;
    }
    widget->findChild<QLineEdit *>(QStringLiteral("edtBrowserAddress"))->setText(address);
    // no web engine here: the address and its query fields, one a line
    QString text = QStringLiteral("此演示宿主没有网页引擎，只显示要打开的地址:\n\n") + address + QStringLiteral("\n");
    const QUrlQuery query(QUrl(address).query());
    if (!query.isEmpty()) {
        text += QStringLiteral("\n查询字段:\n");
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            text += QStringLiteral("  %1 = %2\n").arg(item.first, item.second);
    }
    widget->findChild<QTextBrowser *>(QStringLiteral("txtBrowserPage"))->setPlainText(text);
    m_tabs->setTabText(m_tabs->indexOf(widget), caption);
    m_tabs->setCurrentWidget(widget);
    note(QStringLiteral("浏览器页: %1").arg(address));
}

// The module is asked to close forms only when it was loaded and started. The property is cleared
// only while it still names this window.
void MainWindow::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Close the module's forms while this window still receives their
    // messages; the library itself stays loaded.
    if (m_module && m_module->isLoaded() && m_module->started())
        operate(0, 2, QString());
    if (qApp->property(HIS_MAIN_WINDOW_PROPERTY).value<QObject *>() == this)
        qApp->setProperty(HIS_MAIN_WINDOW_PROPERTY, QVariant());
}

// The close is always accepted; the module's forms are asked to close before the window goes.
void MainWindow::closeEvent(QCloseEvent *event)
{
    shutDown();
    event->accept();
}

}  // namespace shell
