#pragma once
// Bytes of the protocols spoken through the programming box: the monitor's
// commands, the ESC loader's commands, and the box's own bootloader. The
// emulated box uses the same constants, so both sides of the wire agree by
// construction. Who sends what and when, each answer and its wait, and which
// values are our own model: see doc/protocol.md.

#include <array>
#include <cstdint>

namespace quarn {

// USB identity of the box, in its application firmware and in its bootloader.
inline constexpr char BOX_VENDOR_ID[] = "10C4";
inline constexpr char BOX_PRODUCT_ID[] = "EA61";

// Monitor commands, each written alone as one byte; see doc/protocol.md,
// "Monitor commands".
constexpr std::uint8_t CMD_BOX_VERSION = 0xD9;
constexpr std::uint8_t CMD_ESC_PROBE = 0xD5;
constexpr std::uint8_t CMD_BOOTLOADER = 0xD6;
constexpr std::uint8_t CMD_ESC_INFO = 0xD7;
constexpr std::uint8_t CMD_DONE = 0x05;

constexpr std::uint8_t REPLY_BOX_VERSION = 0xEE;
constexpr std::uint8_t REPLY_ESC_PRESENT = 0x26;
constexpr std::uint8_t REPLY_ESC_PRESENT_ALT = 0x28;
constexpr std::uint8_t REPLY_BOOTLOADER = 0xD7;

// Lowest box firmware (last byte of its version) that can update an ESC.
constexpr std::uint8_t MIN_BOX_VERSION = 38;

// Bytes 4 to 6 of the ESC info reply that select the binary record protocol;
// see doc/protocol.md, "Box version and ESC info".
constexpr std::array<std::uint8_t, 3> ESC_PROTOCOL_UPD1 = {0x11, 0x85, 0x85};
constexpr std::array<std::uint8_t, 3> ESC_PROTOCOL_UPD0 = {0x11, 0x84, 0x61};

// ESC loader commands; see doc/protocol.md, "ESC loader".
constexpr std::uint8_t CMD_START_UPDATE = 0x39;
constexpr std::uint8_t REPLY_READY = 0x61;
constexpr std::uint8_t CMD_ERASE_FLASH = 0x31;
constexpr std::uint8_t REPLY_ACK = 0x01;
constexpr std::uint8_t FRAME_MARK = 0x3A;
constexpr std::uint32_t UPD_RECORD_SIZE = 24;

// The box's application firmware hands over to its bootloader on this
// command; the box then has to be opened anew. The recovery also sends it to
// boxes that already sit in their bootloader, so none of its bytes may be one
// of the page bootloader's command bytes (0x00 to 0x07): there it must be
// noise, not the start of a frame that swallows the next command. Our own
// value: it has to be checked against the box firmware before a real box is
// updated (doc/protocol.md, "Known and modelled").
constexpr std::array<std::uint8_t, 6> CMD_BOX_JUMP = {0x4A, 0x55, 0x4D, 0x50, 0xB0, 0x7E};

// Box bootloader: identify and its answer; see doc/protocol.md, "Box
// bootloader entry".
constexpr std::uint8_t CMD_IDENTIFY = 0x00;
constexpr std::uint32_t IDENTIFY_REPLY_SIZE = 9;
constexpr std::uint8_t BOOTLOADER_ID0 = 0x02;
constexpr std::uint8_t BOOTLOADER_ID1 = 0x0C;
constexpr std::uint8_t BOOTLOADER_SIGNATURE_PAGE = 62;

// Box bootloader page protocol; see doc/protocol.md, "Page bootloader".
constexpr std::uint8_t CMD_SET_PAGE = 0x01;
constexpr std::uint8_t CMD_ERASE_PAGE = 0x02;
constexpr std::uint8_t CMD_WRITE_HALF_PAGE = 0x03;
constexpr std::uint8_t CMD_SET_FLASH_KEYS = 0x06;
constexpr std::uint8_t CMD_WRITE_SIGNATURE = 0x07;
constexpr std::uint8_t PAGE_ACK_OK = 0x00;
// Flash key sequence of the box's 8051-family microcontroller.
constexpr std::uint8_t FLASH_KEY0 = 0xA5;
constexpr std::uint8_t FLASH_KEY1 = 0xF1;
// Marks a completely programmed image as valid; the bootloader starts the
// application only when it finds these two bytes. Our own value, to be
// checked against the box firmware before a real box is updated
// (doc/protocol.md, "Known and modelled").
constexpr std::array<std::uint8_t, 2> VALIDATION_SIGNATURE = {0x3C, 0xA5};
// Where the bootloader keeps the signature inside the signature page: its
// last two bytes, the two that the device check of a HEX file skips. Not yet
// verified against a real box.
constexpr std::uint32_t SIGNATURE_OFFSET_IN_PAGE = 510;

// Device code of the box: the bytes at this offset of a HEX image's last
// page that tell the bootloader the image is meant for it.
constexpr std::uint32_t DEVICE_CODE_OFFSET = 507;
constexpr std::array<std::uint8_t, 3> DEVICE_CODE = {0x83, 0x01, 0x00};

// Box flash layout.
constexpr std::uint32_t FLASH_PAGE_SIZE = 512;
constexpr std::uint32_t FLASH_HALF_PAGE = 256;
constexpr std::uint32_t FLASH_PAGE_COUNT = 126;
constexpr std::uint32_t FLASH_IMAGE_SIZE = FLASH_PAGE_SIZE * FLASH_PAGE_COUNT; // 0xFC00
constexpr std::uint32_t FIRST_APP_PAGE = 10;
constexpr std::uint32_t FIRST_APP_ADDRESS = FIRST_APP_PAGE * FLASH_PAGE_SIZE; // 0x1400

} // namespace quarn
