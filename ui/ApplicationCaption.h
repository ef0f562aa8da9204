#pragma once
// The caption of every message box that has none of its own: the name of the
// program's file without its extension.

#include <QString>

namespace quarn {

QString ApplicationCaption();

} // namespace quarn
