#pragma once
// The box's own firmware recognised in every form a user may have it: Intel
// HEX records with CR LF, LF or CR line ends, with or without a last line
// end, in upper- or lower-case digits, with or without blank lines or a
// UTF-8 byte order mark before the first record. Such a
// file is never an ESC's, whatever its name says: the ESC's loader would be
// erased and given the box's records. The box's own loader reads only the
// strict form (HexImage.h); this is a recognition, not a reader.

#include <cstdint>
#include <span>

namespace quarn {

// True for Intel HEX records whose data lies in the box's application area
// (data elsewhere is passed over) and whose last page there carries the box's
// device code. Checksums are not looked at: a damaged record does not make
// the file any less the box's.
bool IsBoxImage(std::span<const std::uint8_t> text);

// The text after the UTF-8 byte order mark that editors on Windows put at the
// start of a file saved as UTF-8; the whole text when it has none.
std::span<const std::uint8_t> WithoutByteOrderMark(std::span<const std::uint8_t> text);

} // namespace quarn
