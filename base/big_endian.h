// The byte order of the appliance's binary formats (flash directory, event log, backup files):
// big-endian, whatever the byte order of the machine that runs the code. Fields are encoded and
// decoded one by one; no struct's memory is ever written to a file.
#pragma once

#include <cstdint>
#include <string>

namespace orva::bigendian {

inline uint16_t get16(const unsigned char *in) {
    return static_cast<uint16_t>(static_cast<unsigned>(in[0]) << 8 | in[1]);
}

inline uint32_t get32(const unsigned char *in) {
    return static_cast<uint32_t>(get16(in)) << 16 | get16(in + 2);
}

inline void put16(unsigned char *out, uint16_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

inline void put32(unsigned char *out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out + 2, static_cast<uint16_t>(value));
}

inline void append16(std::string &out, uint16_t value) {
    unsigned char bytes[2];
    put16(bytes, value);
    out.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

inline void append32(std::string &out, uint32_t value) {
    unsigned char bytes[4];
    put32(bytes, value);
    out.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

} // namespace orva::bigendian
