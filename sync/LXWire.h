// The decoding rules of the socket framing, shared by the blocking socket
// (LXSocket) and the incremental reader of the relay (LXFrameReader), so
// that both ends read the same bytes the same way. The byte layouts are in
// docs/relay_protocol.md.
//
// Threading: pure functions.
#pragma once

#include <cstdint>

namespace oak::wire {

// The largest data block or string accepted: 64 MiB.
constexpr int32_t kMaxBlockLength = 64 * 1024 * 1024;

// A length read off the wire is accepted only within these bounds; anything
// else closes the conversation before a byte is allocated for it.
inline bool lengthAccepted(int32_t n) { return n >= 0 && n <= kMaxBlockLength; }

}  // namespace oak::wire
