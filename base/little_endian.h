// Little-endian fields of formats that other systems define that way (a PC partition table, the ATA
// standard's data blocks), read byte by byte whatever the byte order of the machine.
#pragma once

#include <cstdint>

namespace orva::littleendian {

inline uint16_t get16(const unsigned char *in) {
    return static_cast<uint16_t>(in[0] | static_cast<unsigned>(in[1]) << 8);
}

inline uint32_t get32(const unsigned char *in) {
    return get16(in) | static_cast<uint32_t>(get16(in + 2)) << 16;
}

} // namespace orva::littleendian
