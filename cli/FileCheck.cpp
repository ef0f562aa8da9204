/*
 * Judges an update file before it is sent: the name gives the kind, the diagnosis gives the
 * verdict, and the checked bytes travel in the result so that the load need not read the file
 * again.
 */
#include "FileCheck.h"

#include "FlashExit.h"

#include "update/FileDiagnosis.h"
#include "update/FileInMemory.h"
#include "update/UpdateKind.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quarn {

namespace {
// The name is a copy because it is lowered in place; the suffix must already be lower case. The
// size test is strict, so a file named just ".vx" has no kind.
bool EndsWith(std::string name, const std::string& suffix)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char* Purpose(EUpdateKind kind)
{
    switch (kind) {
    case EUpdateKind::Vx:
        return "a vx file that the ESC's loader takes";
    case EUpdateKind::Upd:
        return "an upd file that the ESC's loader takes";
    case EUpdateKind::Box:
        return "an Intel HEX image of the programming box's firmware that its bootloader takes";
    }
    return "";
}
} // namespace

std::optional<EUpdateKind> KindOfName(const std::string& path)
{
    for (const SUpdateKind& kind : UPDATE_KINDS)
        if (EndsWith(path, kind.extension))
            return kind.kind;
    return std::nullopt;
}

SFileCheck CheckUpdateFile(const std::string& path, EUpdateKind kind)
{
    SFileInMemory file = ReadFileInMemory(path);
    const std::optional<SFileProblem> problem = DiagnoseUpdateFile(kind, file);
    if (!problem)
        return {true, path + ": " + Purpose(kind) + ".", "", EMessageIcon::None, std::move(file.bytes)};
    const std::string place = problem->line ? ":" + std::to_string(problem->line) : "";
    return {false, path + place + ": " + problem->text, problem->message, problem->icon, {}};
}

void TellRefusal(const SFileCheck& check, CFlashOutput& output)
{
    if (!check.message.empty())
        output.Message(FLASH_CAPTION, check.message, check.icon);
    output.Notice(check.text);
}

int ReportFileCheck(const std::string& path, CFlashOutput& output)
{
    // A name without a known extension is judged by the vx rules.
    const SFileCheck check = CheckUpdateFile(path, KindOfName(path).value_or(EUpdateKind::Vx));
    if (!check.accepted) {
        TellRefusal(check, output);
        output.Result(FLASH_REFUSED, check.message, std::nullopt);
        return FLASH_REFUSED;
    }
    output.Result(FLASH_LOADED, check.text, std::nullopt);
    return FLASH_LOADED;
}

} // namespace quarn
