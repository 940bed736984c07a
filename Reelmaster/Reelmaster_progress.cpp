/*
 * Adds a second gauge to the inherited progress window and keeps its caption, range and value in
 * step.
 */
#include "Reelmaster_progress.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QProgressBar>

namespace reelmaster {

TForm_Progress::TForm_Progress(QWidget* mainForm) : ::TForm_Progress(mainForm) {
    Group_Track = new QGroupBox(this);
    Group_Track->setObjectName(QStringLiteral("Group_Track"));
    PercentBar_Track = new QProgressBar(Group_Track);
    PercentBar_Track->setObjectName(QStringLiteral("PercentBar_Track"));
    // Qt shows a range of 0 to 0 as a busy bar, so an idle gauge runs from 0 to 1 at value 0.
    PercentBar_Track->setRange(0, 1);
    PercentBar_Track->setValue(0);
    (new QVBoxLayout(Group_Track))->addWidget(PercentBar_Track);
    // Below Group_Copies in the column of texts.
    if (QLayoutItem* column = layout() ? layout()->itemAt(0) : nullptr)
        if (auto* texts = qobject_cast<QBoxLayout*>(column->layout())) texts->insertWidget(1, Group_Track);
}

void TForm_Progress::SetTrackProgress(const std::string& caption, int done, int maximum) {
    Group_Track->setTitle(QString::fromStdString(caption));
    // The range is set before the value, which Qt ignores when it lies outside the range. With
    // maximum 4, a done of 6 shows as 4 and -1 as 0.
    PercentBar_Track->setRange(0, maximum > 0 ? maximum : 1);
    PercentBar_Track->setValue(done < 0 ? 0 : done > maximum ? maximum : done);
}

}  // namespace reelmaster
