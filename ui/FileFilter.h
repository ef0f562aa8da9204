#pragma once
// The update procedures describe their file choice the way the desktop's
// file dialog of their origin takes it: "Description|pattern|" pairs and a
// default extension without the dot. These turn that into Qt's form.

#include <QString>

#include <string>

class QFileDialog;

namespace quarn {

// "Update Files (*.vx)|*.vx|All Files (*.*)|*.*|" becomes
// "Update Files (*.vx);;All Files (*)": each description followed by its
// patterns in brackets, "*.*" meaning every file.
QString ConvertFileFilter(const std::string& filter);

// An open dialog for one existing file with a filter in Qt's form; a typed
// name without an extension gets `defaultExt`.
void ConfigureOpenDialog(QFileDialog& dialog, const QString& qtFilter, const QString& defaultExt);

} // namespace quarn
