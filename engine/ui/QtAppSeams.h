// Qt implementations of the application seams: call once on the main thread
// after the QApplication exists.
#pragma once

void InstallQtAppSeams();
