// Activation answers for the reader's tests, as the core hands them over.
#ifndef VARNOK_TESTS_READER_ACTIVATION_H
#define VARNOK_TESTS_READER_ACTIVATION_H

#include <algorithm>
#include <cstdint>

#include "hex_text.h"
#include "varnok_core.h"

namespace varnok::reader {

// `uid` at most 10 bytes, `extra` at most 50. Without `has_extra` no length byte followed the
// UID.
inline CardAnswer Activation(std::uint8_t type, const hextext::Bytes& uid,
                             const hextext::Bytes& extra, bool has_extra = true) {
    CardAnswer a;
    a.type = type;
    a.uid_length = static_cast<std::uint8_t>(uid.size());
    std::ranges::copy(uid, a.uid.begin());
    a.has_extra = has_extra;
    a.extra_length = static_cast<std::uint8_t>(extra.size());
    std::ranges::copy(extra, a.extra.begin());
    return a;
}

}  // namespace varnok::reader

#endif
