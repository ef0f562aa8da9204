#pragma once
// The update of the programming box's own firmware from an Intel HEX file:
// choose and check the file, send the box into its bootloader, and program
// its application flash page by page, each page verified by the CRC the box
// returns. Runs on the worker thread in place of a monitor step; every
// failure ends in a message box, and every outcome is returned.

#include "update/FileInMemory.h"
#include "update/PageBootloader.h"
#include "update/UpdateContext.h"
#include "update/UpdateOutcome.h"

#include <string>

namespace quarn {

// The window's messages for a file that the update refuses.
inline constexpr char TEXT_HEX_LOAD_FAILED[] = "Error Getting Data From Hex File";
inline constexpr char TEXT_HEX_PAGE_NOT_SUPPORTED[]
    = "The device specified by this hex file is not supported by this bootloader!";
inline constexpr char TEXT_HEX_DEVICE_CODE[]
    = "The selected hex file has a device code that is not recognized by this bootloader software!";

class CBoxUpdate {
public:
    explicit CBoxUpdate(const SUpdateContext& context)
        : m_context(context)
        , m_bootloader(context.link)
    {
    }

    // The window's road: the file dialog, the file read, then UpdateFromMemory.
    SUpdateOutcome UpdateFromHexFile();
    // Every road: `file` checked whole (FileDiagnosis.h) into the session's
    // image, then programmed.
    SUpdateOutcome UpdateFromMemory(const SFileInMemory& file);
    // Programs the flagged pages up to the bootloader's signature page; on
    // failure the reason has been shown and nothing more was sent, except
    // when only the key clearing failed: DownloadHexImage tells that one.
    bool ProgramFlash();
    // ProgramFlash, then the closing message or bar text and CMD_DONE.
    SUpdateOutcome DownloadHexImage();

private:
    // Shows `text` and returns false, so failures read `return Fail(...)`.
    bool Fail(const std::string& text);
    SUpdateOutcome KeysLeftSet();
    void ShowPageProgress(std::uint32_t page, std::uint32_t signaturePage);

    SUpdateContext m_context;
    CPageBootloader m_bootloader;
    std::string m_strFailure;     // the text of the last failure shown
    bool m_bFlashTouched = false; // the signature page's erase was sent
    bool m_bKeysLeftSet = false;  // image and signature taken, the key clearing failed
};

} // namespace quarn
