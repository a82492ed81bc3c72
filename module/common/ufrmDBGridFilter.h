// "数据过滤设置": condition rows for one grid of a function form, templates
// and the default filter of the department. See GridFilter.h.
#pragma once

#include "GridFilter.h"
#include "host/uBaseDLLForm.h"

#include <QFrame>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace mzpy {

class TQuery;
class TInputEditBDE;

// One condition row.
class TframeDBGridFilter : public QFrame {
    Q_OBJECT
public:
    explicit TframeDBGridFilter(QWidget *parent);
    QWidget *pnlTitle;          // "列名", "运算符", "列值", "关系符"
    QLabel *lblNo;
    QLabel *lblGroup;
    QComboBox *cbbFieldName;    // caption shown, field name as item data
    QComboBox *cbbOperType;
    QLineEdit *cbbFieldValue;
    TInputEditBDE *edtFieldValue;   // in the same place, for a column with a value lookup
    QComboBox *cbbRelaType;
    QToolButton *btnDelete;
    QToolButton *btnAdd;
    QString fieldName() const;
    FilterType fieldType() const;
    bool removed = false;       // deleting a row only hides it
    // The value box for the chosen column: the lookup when the column has a
    // definition (XT_ZDZDDZ), else the text box.
    void SetUpValueBox();
    QString valueText() const { return cbbFieldValue->text(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_loadedDefinition;
};

class TfrmDBGridFilter : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmDBGridFilter(TBaseDLLForm *form, QTableView *grid);
    void FormCreate() override;

    QComboBox *cbbTemplate;
    QToolButton *btnSaveTemplate;    // hint "保存为模板"
    QToolButton *btnDeleteTemplate;  // hint "删除本模板"
    QScrollArea *sbxRows;
    QPushButton *btnRestore;         // "还原(&Z)"
    QCheckBox *chkDefault;           // "同时设为默认过滤条件"
    QCheckBox *chkTemplate;          // "同时存为模板"
    QPushButton *btnOK;              // "确定(&Q)"
    QPushButton *btnCancel;          // "取消(&C)"

    QList<TframeDBGridFilter *> rows;  // every row made, hidden ones too
    QList<TframeDBGridFilter *> shownRows() const;
    TframeDBGridFilter *AddRow(const TFilterItem *from = nullptr);
    void DeleteRow(TframeDBGridFilter *row);
    void RefreshLayout();
    bool Validate();
    void ChooseTemplate(int index);
    bool DoSaveTemplate();
    void DoDeleteTemplate();
    void DoOK();
    void DoRestore();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool saveDefault();
    void fillTemplates();
    QList<int> templateIndexes() const;  // kind-1 items of this form and grid
    int defaultIndex() const;
    QVector<TFilterTpDetailItem> detailRows() const;
    QPointer<TBaseDLLForm> m_form;
    QPointer<QTableView> m_grid;
    QString m_formName, m_gridName;
    QVBoxLayout *m_rowsLayout;
    int m_made = 0;
};

}  // namespace mzpy
