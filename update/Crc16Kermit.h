#pragma once
// CRC-16/KERMIT, the check the box's page bootloader sends after writing a
// page: polynomial 0x1021 processed bit-reflected (0x8408), initial value 0,
// no final XOR. "123456789" gives 0x2189. Shared by the updater and the
// emulated box, so both compute the page check the same way.

#include <cstddef>
#include <cstdint>

namespace quarn {

std::uint16_t Crc16Kermit(const std::uint8_t* data, std::size_t size);

} // namespace quarn
