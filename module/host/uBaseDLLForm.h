// The base of every function form: creation steps, sizing inside the host
// page, closing, the messages it sends, the preparation pass over its
// controls and the input security check.
#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QScrollArea;

namespace mzpy {

class TQuery;
struct InputAssist;

// Remembered grid filter conditions of a form.
struct TFilterItem {
    QString formName;
    QString gridName;
    QString field;
    QString caption;
    QString op;
    QString value;
    QString relation;
};
using TFilterItemList = QList<TFilterItem>;

// Item data role under which grid models name their columns (the names
// function rights and layouts refer to).
constexpr int ColumnNameRole = Qt::UserRole + 100;

class TBaseDLLForm : public QWidget {
    Q_OBJECT
public:
    explicit TBaseDLLForm(QWidget *parent = nullptr);
    ~TBaseDLLForm() override;

    // The inner panel every form places its controls on.
    QFrame *pnlBaseFormContainer;

    quintptr ContainerHandle = 0;
    QString FormKey;
    int OpenMode = 0;          // 0 not opened, 1 embedded, 2 dialog
    QString ExtraText;
    TFilterItemList *FilterConditions = nullptr;

    // Class name without namespace, e.g. "TfrmPY_MZPYXT".
    QString FormClassName() const;

    // Creation steps; forms that add their own creation call this first.
    virtual void FormCreate();
    // Throws SilentAbort after its prompt when an editable box holds a
    // forbidden word.
    void InputSecurityCheck();

    // Modal show for dialog forms; returns the modal result. The modal run
    // ends when the form is closed or hidden; a closed form is not freed
    // then, so that whoever showed it can still read it, and freeing it is
    // up to the caller (OpenDialogForm frees it after the caller's command).
    int ShowModal();
    int ModalResult = 0;
    void setModalResultAndClose(int result);

    // Whether the form was closed (its close handler accepted): it no longer
    // counts as open and only waits to be freed.
    bool IsClosed() const { return m_closed; }

    // Hidden helper forms (the action form) are not function forms: close-all
    // and the open-form lookups pass them by.
    bool IsFunctionForm = true;

    // Wraps a user command (button, key, timer): quiet on SilentAbort.
    bool Guard(const std::function<void()> &command);
    // The same, naming the command in the log when it breaks the transaction rule.
    bool Guard(const QString &command, const std::function<void()> &body);

    // Sizes the inner panel of an embedded form to the form (minimum 800 by
    // the minimum height, less the margins).
    void FormResize();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QScrollArea *m_scroll;
    QString m_className;
    bool m_panelAligned = true;
    bool m_closeSent = false;
    bool m_closed = false;
    int *m_modalResultSink = nullptr;
    friend TBaseDLLForm *CreateFormInstance(const std::function<TBaseDLLForm *()> &factory, bool embedding);
};

// Frame counterpart (no screen of this module is a frame).
class TBaseDLLFrame : public QFrame {
    Q_OBJECT
public:
    explicit TBaseDLLFrame(QWidget *parent = nullptr);
    ~TBaseDLLFrame() override;
    QFrame *pnlBaseFormContainer;
};

// A way to make a form of one class.
struct FormClass {
    const QMetaObject *meta;                       // for "is of the class or derived"
    std::function<TBaseDLLForm *()> create;
};
template <class T>
FormClass formClass()
{
    return FormClass{&T::staticMetaObject, [] { return static_cast<TBaseDLLForm *>(new T()); }};
}

TBaseDLLForm *OpenEmbeddedForm(const FormClass &cls, QWidget *container, const QString &formKey,
                               const QString &extraText);
// Opens a function form as a dialog. Modeless: the form is shown by the
// caller and freed when it is closed. Modal: it is shown modally before the
// call returns, and the form returned is closed but still alive: the caller
// reads its fields (its result, what the user chose) for the rest of the
// current command. It is freed with deleteLater(), that is once control is
// back in the event loop that ran the caller's command (a modal loop the
// caller opens meanwhile does not free it), or by close-all. Keep no pointer
// to it beyond the command. None comes back when close-all freed the form
// during its run.
TBaseDLLForm *OpenDialogForm(const FormClass &cls, bool modal, const QString &formKey,
                             const QString &extraText, QWidget *container);

// The open function forms (not closed), in creation order.
QList<TBaseDLLForm *> LiveForms();
// Every function form not freed yet, closed ones that wait for their
// deferred deletion included, in creation order.
QList<TBaseDLLForm *> FormsNotFreed();

// Grids: a table view whose palette the form set itself (or that carries the
// property "customRowStyle") keeps its colours; every other one gets the
// general row colours (AlternateBase = single, Base = double). The pass never
// switches alternation on: a form that wants alternating rows says so.
void PrepareFormControls(QWidget *formOrFrame, const InputAssist &assist);
// The word list of the input security check ("a,b c,\"d e\"").
QStringList SecurityWords(const QString &list);

}  // namespace mzpy
