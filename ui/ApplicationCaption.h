#pragma once
// The caption of every message box that has none of its own: the
// application's name, which is the name of the program's file without its
// extension. The demo is the same program under another file name, and
// takes the program's name.

#include <QString>

namespace quarn {

inline constexpr char PROGRAM_NAME[] = "QuarnForVxUpdateOnly";

QString ApplicationCaption();

} // namespace quarn
