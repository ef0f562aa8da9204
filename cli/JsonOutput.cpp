/*
 * Builds one JSON object for each event by joining strings and hands it to Line, which writes it
 * out. Free text passes through JsonString, which brings its own quotes, while numbers and fixed
 * words are joined as they are. No state is kept between events, so the order of the calls is the
 * order of the lines.
 */
#include "JsonOutput.h"

#include "FlashExit.h"

#include "common/JsonLine.h"
#include "link/JsonText.h"
#include "monitor/Session.h"

namespace quarn {

namespace {
// The quotes are part of the returned word, so callers add none; a target other than TARGET_BOX
// reads as esc.
std::string TargetName(std::uint8_t target) { return target == TARGET_BOX ? "\"box\"" : "\"esc\""; }

// The schema's word for what a listed device answered.
const char* StateName(const SListedDevice& device)
{
    switch (device.answer) {
    case EDeviceAnswer::Application:
        return "application";
    case EDeviceAnswer::Bootloader:
        return "bootloader";
    case EDeviceAnswer::Nothing:
        return "no-answer";
    case EDeviceAnswer::Gone:
        return "gone";
    case EDeviceAnswer::NotOpened:
        // Only InUse gets a word of its own; other refusals share one, and the reason field tells
        // them apart as far as DescribeAnswer does.
        return device.refusal == EOpenRefusal::InUse ? "in-use" : "not-opened";
    }
    // Reached only by a value that is none of the cases above.
    return "";
}
} // namespace

// The flush lets a script on a pipe see each event when it happens, not when a buffer fills.
void CJsonOutput::Line(const std::string& json) { m_out << json << '\n' << std::flush; }

void CJsonOutput::LinkState(std::uint8_t state)
{
    // to_string takes the byte as an int, so state 1 prints as the digit 1, not as a character.
    Line("{\"event\":\"link\",\"state\":" + std::to_string(state) + "}");
}

void CJsonOutput::Identified(std::uint8_t target, const std::string& version)
{
    Line("{\"event\":\"version\",\"target\":" + TargetName(target) + ",\"text\":" + JsonString(version) + "}");
}

void CJsonOutput::UpdateStarts(std::uint8_t target, const std::string& file)
{
    Line("{\"event\":\"update\",\"target\":" + TargetName(target) + ",\"file\":" + JsonString(file) + "}");
}

void CJsonOutput::Progress(int pos, const std::string& text, std::uint32_t elapsedMs)
{
    Line("{\"event\":\"progress\",\"pos\":" + std::to_string(pos) + ",\"text\":" + JsonString(text)
         + ",\"elapsed_ms\":" + std::to_string(elapsedMs) + "}");
}

void CJsonOutput::Message(const std::string& caption, const std::string& text, EMessageIcon icon)
{
    Line(JsonMessage(caption, text, icon));
}

void CJsonOutput::Notice(const std::string& text) { Line("{\"event\":\"notice\",\"text\":" + JsonString(text) + "}"); }

void CJsonOutput::EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                          std::optional<std::uint32_t> updateMs)
{
    // Without a time the key is left out, not written as 0. With 4200 the piece is
    // ,"elapsed_ms":4200 and its leading comma lets it follow the text field.
    const std::string elapsed = updateMs ? ",\"elapsed_ms\":" + std::to_string(*updateMs) : "";
    // A failure carries an empty text, so a reader has to go by the exit field.
    Line("{\"event\":\"esc\",\"number\":" + std::to_string(number) + ",\"version_before\":" + JsonString(versionBefore)
         + ",\"exit\":" + std::to_string(exitStatus)
         + ",\"text\":" + JsonString(exitStatus == FLASH_LOADED ? TEXT_LOADED : "") + elapsed + "}");
}

void CJsonOutput::BenchSummary(std::uint32_t loaded, std::uint32_t failed)
{
    Line("{\"event\":\"summary\",\"loaded\":" + std::to_string(loaded) + ",\"failed\":" + std::to_string(failed) + "}");
}

void CJsonOutput::Device(const SListedDevice& device)
{
    // StateName returns a bare word, unlike TargetName, so its quotes are added here.
    Line("{\"event\":\"device\",\"bus_path\":" + JsonString(device.busPath) + ",\"serial\":" + JsonString(device.serial)
         + ",\"state\":\"" + StateName(device) + "\",\"version\":" + JsonString(device.version)
         + ",\"reason\":" + JsonString(DescribeAnswer(device)) + "}");
}

void CJsonOutput::Result(int exitStatus, const std::string& text, std::optional<std::uint32_t> updateMs)
{
    const std::string elapsed = updateMs ? ",\"elapsed_ms\":" + std::to_string(*updateMs) : "";
    Line("{\"event\":\"result\",\"exit\":" + std::to_string(exitStatus) + ",\"text\":" + JsonString(text) + elapsed
         + ",\"program_version\":" + JsonString(QUARN_PACKAGE_VERSION) + "}");
}

} // namespace quarn
