/*
 * Selects the first entry whose leading number equals the value, or the default index when none
 * does.
 */
#include <QComboBox>

#include "Lib_id3v1.h"

void SelectComboItemByValue(QComboBox* combo, int value, int defaultIndex) {
    for (int i = 0; i < combo->count(); ++i) {
        if (LeadingNumber(combo->itemText(i).toStdString()) == value) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(defaultIndex);
}
