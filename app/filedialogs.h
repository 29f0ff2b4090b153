#pragma once

class QFileDialog;

namespace verbmill {

// A file dialog of the window's that tells a file's type by its name alone (Qt's own provider
// reads the start of every file whose name says nothing of its type: thousands of opens on the
// window's thread in a folder of a site) and writes sizes and dates as the default locale does.
void ShowFilesByName(QFileDialog *dialog);

} // namespace verbmill
