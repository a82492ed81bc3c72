/*
 * Makes named push buttons and check boxes: captions are read as UTF-8, object names as Latin-1,
 * and the parent owns each widget.
 */
#include "FormWidgets.h"

#include <QCheckBox>
#include <QPushButton>

namespace mzpy {

QPushButton *button(QWidget *parent, const char *name, const char *caption)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption, bool checked)
{
    auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setChecked(checked);
    return c;
}

}  // namespace mzpy
