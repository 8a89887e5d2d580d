/*
 * Turns journal headers and records into bytes and back, and computes a CRC-32 and a 64-bit
 * checksum. The encoders append a blank head and then the payload, and finishRecord fills the head
 * in once the length is known. Reading runs the other way: payloadLength takes the announced
 * length from the head, and decodeRecord checks the CRC over head and payload before it looks at a
 * field. The only state is the CRC table, built on first use and constant afterwards.
 */
#include "persistence/LXJournal.h"

#include <array>
#include <cstring>

#include "foundation/coding.h"

namespace oak::journal {

namespace {

constexpr char kMagic[4] = {'O', 'X', 'J', '1'};

std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight shift steps work out the effect of one whole byte, so crc32 needs a single lookup per
    // byte. For i = 128 the set bit reaches the bottom after seven shifts, and the eighth step
    // leaves 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Writes the head of the record whose payload starts at `start` in `out`.
void finishRecord(std::string* out, size_t start) {
  const uint32_t length = static_cast<uint32_t>(out->size() - start - kRecordHead);
  // The pointer is taken only once the payload is complete, because an append may move the
  // string's buffer.
  auto* head = reinterpret_cast<uint8_t*>(out->data()) + start;
  coding::putU32(head, length);
  // The length goes into the CRC first, so a damaged length is caught as well as a damaged
  // payload.
  uint32_t crc = crc32(head, 4);
  crc = crc32(out->data() + start + kRecordHead, length, crc);
  coding::putU32(head + 4, crc);
}

}  // namespace

uint32_t crc32(const void* bytes, size_t length, uint32_t crc) {
  static const std::array<uint32_t, 256> table = makeTable();
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Inverting on entry and on exit lets calls be chained: passing one part's result as crc for the
  // next part gives the CRC of both parts joined.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint64_t checksum64(const void* bytes, size_t length) {
  // Eight bytes at a time, each word mixed in with a multiply and a rotate,
  // then a final avalanche; every flipped bit changes the result.
  constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t h = 0x27D4EB2F165667C5ull ^ (length * k1);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h ^= w * k2;
    h = ((h << 31) | (h >> 33)) * k1;
  }
  uint64_t tail = 0;
  // With length 11, i stops at 8 and the last three bytes go in at shifts 0, 8 and 16.
  for (size_t j = 0; i + j < length; ++j) tail |= static_cast<uint64_t>(p[i + j]) << (8 * j);
  h ^= tail * k2;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

std::string encodeHeader(const Header& h) {
  std::string out(kMagic, 4);
  coding::appendU32(&out, kVersion);
  coding::appendU64(&out, h.indexChecksum);
  coding::appendU64(&out, h.indexLength);
  coding::appendU32(&out, 0);
  // The CRC covers the 28 bytes before it (4 + 4 + 8 + 8 + 4) and brings the header to
  // kHeaderSize.
  coding::appendU32(&out, crc32(out.data(), out.size()));
  return out;
}

bool decodeHeader(const void* bytes, size_t length, Header* out) {
  if (length < kHeaderSize) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (std::memcmp(p, kMagic, 4) != 0 || coding::getU32(p + 4) != kVersion) return false;
  if (crc32(p, 28) != coding::getU32(p + 28)) return false;
  out->indexChecksum = coding::getU64(p + 8);
  out->indexLength = coding::getU64(p + 16);
  return true;
}

void encodeStore(int32_t id, int32_t maxId, int64_t offset, std::string_view type, const void* block, uint32_t length,
                 std::string* out) {
  // The fixed fields take 25 payload bytes (1 + 4 + 4 + 8 + 4 + 4), so a 4-byte type and a
  // 100-byte block make a payload of 129. Nothing is checked here, but decodeRecord refuses an id
  // below 1, a maxId below the id and an empty block.
  const size_t start = out->size();
  out->append(kRecordHead, '\0');
  out->push_back(static_cast<char>(Kind::Store));
  coding::appendU32(out, static_cast<uint32_t>(id));
  coding::appendU32(out, static_cast<uint32_t>(maxId));
  coding::appendU64(out, static_cast<uint64_t>(offset));
  coding::appendU32(out, length);
  coding::appendU32(out, static_cast<uint32_t>(type.size()));
  out->append(type);
  out->append(static_cast<const char*>(block), length);
  finishRecord(out, start);
}

void encodeRemove(int32_t id, int32_t maxId, std::string_view type, std::string* out) {
  const size_t start = out->size();
  out->append(kRecordHead, '\0');
  out->push_back(static_cast<char>(Kind::Remove));
  coding::appendU32(out, static_cast<uint32_t>(id));
  coding::appendU32(out, static_cast<uint32_t>(maxId));
  coding::appendU32(out, static_cast<uint32_t>(type.size()));
  out->append(type);
  finishRecord(out, start);
}

bool allZero(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The value is unverified until decodeRecord accepts the record, so hold it against the bytes left
// before reading that many.
uint32_t payloadLength(const uint8_t head[kRecordHead]) { return coding::getU32(head); }

// The views in `out` point into `payload`, which must outlive them. After a false result `out` may
// be partly filled and is not to be used.
bool decodeRecord(const uint8_t head[kRecordHead], const uint8_t* payload, uint32_t length, Record* out) {
  if (coding::getU32(head) != length) return false;
  if (crc32(payload, length, crc32(head, 4)) != coding::getU32(head + 4)) return false;
  if (length < 9) return false;
  const uint8_t* p = payload;
  const uint8_t* end = payload + length;
  *out = Record{};
  out->kind = static_cast<Kind>(*p++);
  out->id = static_cast<int32_t>(coding::getU32(p));
  out->maxId = static_cast<int32_t>(coding::getU32(p + 4));
  p += 8;
  if (out->id <= 0 || out->maxId < out->id) return false;
  if (out->kind == Kind::Store) {
    if (end - p < 16) return false;
    out->offset = static_cast<int64_t>(coding::getU64(p));
    out->length = coding::getU32(p + 8);
    const uint32_t typeLength = coding::getU32(p + 12);
    p += 16;
    // The lengths are added in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and could match
    // a short payload.
    if (static_cast<uint64_t>(end - p) != static_cast<uint64_t>(typeLength) + out->length) return false;
    if (out->offset < 0 || out->length == 0 || out->offset + out->length > INT32_MAX) return false;
    out->type = std::string_view(reinterpret_cast<const char*>(p), typeLength);
    out->block = std::string_view(reinterpret_cast<const char*>(p + typeLength), out->length);
    return true;
  }
  if (out->kind == Kind::Remove) {
    if (end - p < 4) return false;
    const uint32_t typeLength = coding::getU32(p);
    p += 4;
    if (static_cast<uint64_t>(end - p) != typeLength) return false;
    out->type = std::string_view(reinterpret_cast<const char*>(p), typeLength);
    return true;
  }
  return false;
}

}  // namespace oak::journal
