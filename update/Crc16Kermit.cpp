/*
 * Computes the page check bit by bit without a table; no bytes give 0.
 */
#include "update/Crc16Kermit.h"

namespace quarn {

std::uint16_t Crc16Kermit(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint16_t REFLECTED_POLY = 0x8408;
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Reflected order: bytes enter at the low end, bits leave rightwards.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ REFLECTED_POLY) : std::uint16_t(crc >> 1);
    }
    return crc;
}

} // namespace quarn
