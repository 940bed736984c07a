// Tunedisk_property_file: the property dialog of one file of the compilation,
// and the page every property dialog shares (icon, name, facts, the hidden
// attribute, OK = 1 and Cancel or Escape = 2).
#pragma once

#include <QDialog>

#include "Tunedisk_compilation.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QTabWidget;

class PropertyDialog : public QDialog {
    Q_OBJECT
public:
    QTabWidget* PageControl = nullptr;
    QLabel* Image = nullptr;
    QLabel* Label_ShowName = nullptr;
    QLabel* Static_Attribute = nullptr;
    QCheckBox* CheckBox_Hidden = nullptr;
    QCheckBox* CheckBox_System = nullptr;  // never visible
    QPushButton* BTN_Ok = nullptr;
    QPushButton* BTN_Cancel = nullptr;

protected:
    PropertyDialog(QWidget* parent, const char* name, int width, int height);
    // A caption label and its value label as one row of the page.
    QLabel* AddRow(QLabel*& caption, int messageId);
    void SetCommonTexts(int captionId);
    void reject() override;

private:
    QFormLayout* rows_ = nullptr;
};

class TForm_Property_File : public PropertyDialog {
    Q_OBJECT
public:
    explicit TForm_Property_File(QWidget* parent = nullptr);
    QLabel* Static_Type = nullptr;
    QLabel* Label_Type = nullptr;
    QLabel* Static_From = nullptr;
    QLabel* Label_From = nullptr;
    QLabel* Static_Size = nullptr;
    QLabel* Label_Size = nullptr;
    QLabel* Static_Created = nullptr;
    QLabel* Label_Created = nullptr;
    void FormCreate();
};

// Fills the dialog with the file, shows it modally and, on OK, stores the
// hidden attribute (2 or 0). Returns the modal result.
int ShowFileProperties(TForm_Property_File& form, CompilationFile& file);
