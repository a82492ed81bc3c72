// Controls of a form created the way the forms name them: the objectName
// is the name the rights table and grid layouts know, the caption UTF-8.
#pragma once

class QCheckBox;
class QPushButton;
class QWidget;

namespace mzpy {

QPushButton *button(QWidget *parent, const char *name, const char *caption);
QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption, bool checked);

}  // namespace mzpy
