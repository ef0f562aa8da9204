#pragma once
// Writes the three kinds of update file the program reads: vx lines and upd
// records for the ESC, Intel HEX records for the box. A vx line carries an
// Intel HEX record too: the emulated ESC's loader takes one per frame. The sample files, the
// benchmarks, the fault campaign and the tests make their files with it, so
// the framing is written down once, beside the emulated devices that take it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// A vx frame as the ESC's loader takes it: FRAME_MARK, then one Intel HEX
// record in binary. Its line in the file is the record's text (VxLine).
std::vector<std::uint8_t> VxDataFrame(std::uint16_t address, std::span<const std::uint8_t> data);
// The frame of the end-of-file record, which completes the ESC's image.
std::vector<std::uint8_t> VxEndFrame();

// `payloads` as data frames at consecutive addresses from 0 on, then the end
// frame: an image that the ESC's loader takes whole.
std::vector<std::vector<std::uint8_t>> VxImage(const std::vector<std::vector<std::uint8_t>>& payloads);

// One vx line without its line end: ':' and the frame's bytes after its mark
// as hex digit pairs, so that the program sends exactly `frame`.
std::string VxLine(std::span<const std::uint8_t> frame);
// The lines of `frames`, each followed by `lineEnd`.
std::string VxText(const std::vector<std::vector<std::uint8_t>>& frames, std::string_view lineEnd = "\r\n");

// `count` upd records: all but the last filled from `nextByte`, the last all
// 0xFF, the record that ends the ESC's image.
std::vector<std::uint8_t> UpdRecords(std::uint32_t count, const std::function<std::uint8_t()>& nextByte);

// The checksum that makes the bytes of an Intel HEX record sum to zero.
std::uint8_t HexRecordChecksum(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data);

// An Intel HEX record's bytes: count, address (high byte first), type, data,
// checksum; `checksum` replaces the right one.
std::vector<std::uint8_t> HexRecordBytes(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                                         std::optional<std::uint8_t> checksum = std::nullopt);

// One Intel HEX record without its line end; `checksum` replaces the right one.
std::string HexRecord(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data,
                      std::optional<std::uint8_t> checksum = std::nullopt);

// `data` from `address` on as data records of up to `recordBytes` bytes, each
// with `lineEnd`; the box's loader expects exactly CR LF.
std::string HexDataRecords(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t recordBytes,
                           std::string_view lineEnd = "\r\n");

constexpr std::uint8_t HEX_RECORD_DATA = 0x00;
constexpr std::uint8_t HEX_RECORD_END = 0x01;
constexpr char HEX_END_LINE[] = ":00000001FF\r\n";

// The smallest firmware image of the box: two bytes at the start of its
// application area and the device code at the end of `lastPage`, then the
// end record, every line ended with `lineEnd`.
std::string SmallBoxImageHex(std::uint32_t lastPage, std::string_view lineEnd = "\r\n");

} // namespace quarn
