// Tunedisk_property_multifile: the property dialog of a multiple selection.
#pragma once

#include <vector>

#include "Tunedisk_property_file.h"
#include "Tunedisk_sourcecheck.h"

class TForm_Property_MultiFile : public PropertyDialog {
    Q_OBJECT
public:
    explicit TForm_Property_MultiFile(QWidget* parent = nullptr);
    QLabel* Static_Size = nullptr;
    QLabel* Label_Size = nullptr;
    QLabel* Static_Files = nullptr;
    QLabel* Label_Files = nullptr;
    QLabel* Static_Directory = nullptr;
    QLabel* Label_Folders = nullptr;
    void FormCreate();
    // After the first click the box only alternates between checked and unchecked.
    void CheckBox_HiddenClick();
};

// Fills the dialog with the selection (a grayed box when the items' hidden bits
// differ), shows it modally and, on OK with a box that is not grayed, gives
// every item the chosen hidden bit.
int ShowMultiProperties(TForm_Property_MultiFile& form, const Compilation& compilation,
                        const std::vector<SelectedItem>& items);
