// Tunedisk_property_folder: the property dialog of one folder of the compilation.
#pragma once

#include "Tunedisk_property_file.h"

class TForm_Property_Folder : public PropertyDialog {
    Q_OBJECT
public:
    explicit TForm_Property_Folder(QWidget* parent = nullptr);
    QLabel* Static_Type = nullptr;
    QLabel* Label_Type = nullptr;
    QLabel* Static_Size = nullptr;
    QLabel* Label_Size = nullptr;
    QLabel* Static_Files = nullptr;
    QLabel* Label_Files = nullptr;
    QLabel* Static_Folders = nullptr;
    QLabel* Label_Folders = nullptr;
    void FormCreate();
};

// Fills the dialog with the folder (the root shows "Data CD" and no attribute
// row), shows it modally and, on OK, stores a folder's hidden state index.
int ShowFolderProperties(TForm_Property_Folder& form, const Compilation& compilation, CompilationFolder& folder);
