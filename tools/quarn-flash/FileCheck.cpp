/*
 * Judges an update file from its bytes alone, with no device involved, and reports the result.
 * CheckUpdateFile reads the file once and hands back the same bytes it judged, so a caller can use
 * them without reading the file again. ReportFileCheck picks the kind from the name, runs that
 * check and turns it into an exit status, with TellRefusal explaining a refusal.
 */
#include "FileCheck.h"

#include "FlashExit.h"

#include "update/FileDiagnosis.h"
#include "update/FileInMemory.h"
#include "update/UpdateGate.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quarn {

namespace {
// Only the name is lowered, so the suffix must be given in lower case. The name must also be
// longer than the suffix: "A.VX" matches ".vx", but a file called just ".vx" does not.
bool EndsWith(std::string name, const std::string& suffix)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char* Purpose(EFileKind kind)
{
    switch (kind) {
    case EFileKind::Vx:
        return "a vx file that the ESC's loader takes";
    case EFileKind::Upd:
        return "an upd file that the ESC's loader takes";
    case EFileKind::Hex:
        return "an Intel HEX image of the programming box's firmware that its bootloader takes";
    }
    return "";
}
} // namespace

std::optional<EFileKind> KindOfName(const std::string& path)
{
    if (EndsWith(path, ".vx"))
        return EFileKind::Vx;
    if (EndsWith(path, ".upd"))
        return EFileKind::Upd;
    if (EndsWith(path, ".hex"))
        return EFileKind::Hex;
    return std::nullopt;
}

SFileCheck CheckUpdateFile(const std::string& path, EFileKind kind)
{
    SFileInMemory file = ReadFileInMemory(path);
    const EUpdateKind update = kind == EFileKind::Hex ? EUpdateKind::Box
        : kind == EFileKind::Upd                      ? EUpdateKind::Upd
                                                      : EUpdateKind::Vx;
    // No value means that the file is accepted. Its bytes are then moved out of `file`, which must
    // not be used afterwards.
    const std::optional<SFileProblem> problem = DiagnoseUpdateFile(update, file);
    if (!problem)
        return {true, path + ": " + Purpose(kind) + ".", "", EMessageIcon::None, std::move(file.bytes)};
    const std::string place = problem->line ? ":" + std::to_string(problem->line) : "";
    return {false, path + place + ": " + problem->text, problem->message, problem->icon, {}};
}

void TellRefusal(const SFileCheck& check, CFlashOutput& output)
{
    // Some refusals have no message box text; the notice with the reason is given either way.
    if (!check.message.empty())
        output.Message(FLASH_CAPTION, check.message, check.icon);
    output.Notice(check.text);
}

int ReportFileCheck(const std::string& path, CFlashOutput& output)
{
    // A name with none of the three endings is checked as a vx file.
    const SFileCheck check = CheckUpdateFile(path, KindOfName(path).value_or(EFileKind::Vx));
    if (!check.accepted) {
        TellRefusal(check, output);
        output.Result(FLASH_REFUSED, check.message, std::nullopt);
        return FLASH_REFUSED;
    }
    output.Result(FLASH_LOADED, check.text, std::nullopt);
    return FLASH_LOADED;
}

} // namespace quarn
