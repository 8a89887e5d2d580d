#include "persistence/LXJournalReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/coding.h"

namespace oak::journal {

namespace {

// The CRC table, and for each value of a table entry's top byte the index
// of that entry (the top bytes of the reflected CRC-32 table are all
// different), which lets a damaged byte be found from the syndrome.
struct Tables {
  std::array<uint32_t, 256> table{};
  std::array<uint8_t, 256> byTop{};
  bool invertible = true;
  Tables() {
    std::array<bool, 256> seen{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
      const uint8_t top = static_cast<uint8_t>(c >> 24);
      if (seen[top]) invertible = false;
      seen[top] = true;
      byTop[top] = static_cast<uint8_t>(i);
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// Messages longer than this are not corrected: the longer the message, the
// likelier a wrong correction of a record damaged in several bytes.
constexpr size_t kLongestCorrected = 1u << 20;

bool restIsZero(const std::string& bytes, uint64_t from) {
  return from >= bytes.size() || allZero(bytes.data() + from, bytes.size() - from);
}

const uint8_t* at(const std::string& bytes, uint64_t offset) {
  return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

// A valid record whose head lies at `p`: its payload length in *n.
bool validAt(const std::string& bytes, uint64_t p, uint32_t* n, Record* r) {
  if (p + kRecordHead > bytes.size()) return false;
  const uint8_t* head = at(bytes, p);
  const uint32_t length = payloadLength(head);
  if (length < 9 || length > bytes.size() - p - kRecordHead) return false;
  if (!decodeRecord(head, head + kRecordHead, length, r)) return false;
  *n = length;
  return true;
}

// The shape of a record's payload without its CRC: the quick test of the
// search for the next record after damage.
bool plausibleAt(const std::string& bytes, uint64_t p) {
  if (p + kRecordHead + 9 > bytes.size()) return false;
  const uint8_t* head = at(bytes, p);
  const uint32_t n = payloadLength(head);
  if (n < 9 || n > bytes.size() - p - kRecordHead) return false;
  const uint8_t* payload = head + kRecordHead;
  if (payload[0] == static_cast<uint8_t>(Kind::Store))
    return n >= 25 && static_cast<uint64_t>(n) ==
                          25ull + coding::getU32(payload + 17) + static_cast<uint64_t>(coding::getU32(payload + 21));
  if (payload[0] == static_cast<uint8_t>(Kind::Remove)) return n >= 13 && n == 13ull + coding::getU32(payload + 9);
  return false;
}

// The offset of the first valid record after `from`, or the file's size.
uint64_t nextRecord(const std::string& bytes, uint64_t from) {
  for (uint64_t p = from; p + kRecordHead + 9 <= bytes.size(); ++p) {
    if (!plausibleAt(bytes, p)) continue;
    uint32_t n;
    Record r;
    if (validAt(bytes, p, &n, &r)) return p;
  }
  return bytes.size();
}

// Tries to read the record at `p` as `length` bytes of payload with one
// damaged byte put right (in `bytes`); true when that gives a record.
bool correctRecordAt(std::string& bytes, uint64_t p, uint64_t length) {
  if (length < 9 || length > kLongestCorrected || p + kRecordHead + length > bytes.size()) return false;
  uint8_t* head = reinterpret_cast<uint8_t*>(bytes.data()) + p;
  std::string message(4 + length, '\0');
  auto* m = reinterpret_cast<uint8_t*>(message.data());
  const bool lengthRight = payloadLength(head) == length;
  coding::putU32(m, static_cast<uint32_t>(length));
  std::memcpy(m + 4, head + kRecordHead, length);
  const uint32_t stored = coding::getU32(head + 4);
  if (lengthRight) {
    if (!correctOneByte(m, message.size(), stored)) return false;
  } else if (crc32(m, message.size()) != stored) {
    return false;  // the damaged byte was in the length: nothing else may be
  }
  uint8_t fixedHead[kRecordHead];
  std::memcpy(fixedHead, m, 4);
  coding::putU32(fixedHead + 4, crc32(m, message.size()));
  Record r;
  if (!decodeRecord(fixedHead, m + 4, static_cast<uint32_t>(length), &r)) return false;
  std::memcpy(head, fixedHead, kRecordHead);
  std::memcpy(head + kRecordHead, m + 4, length);
  return true;
}

}  // namespace

bool correctOneByte(uint8_t* message, size_t n, uint32_t crc) {
  const uint32_t computed = crc32(message, n);
  if (computed == crc) return true;
  const uint32_t syndrome = computed ^ crc;
  // One damaged byte of the CRC itself: the message is whole.
  for (int shift = 0; shift < 32; shift += 8)
    if ((syndrome & ~(0xFFu << shift)) == 0) return true;
  const Tables& t = tables();
  if (!t.invertible || n > kLongestCorrected) return false;
  // A byte at position p changed by e changes the CRC by the table entry of
  // e carried through the n - 1 - p bytes after it; walk that back from
  // the syndrome one byte at a time.
  uint32_t u = syndrome;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t e = t.byTop[u >> 24];
    if (e != 0 && t.table[e] == u) {
      const size_t p = n - 1 - k;
      message[p] ^= e;
      if (crc32(message, n) == crc) return true;
      message[p] ^= e;
      return false;
    }
    const uint8_t low = t.byTop[u >> 24];
    u = ((u ^ t.table[low]) << 8) | low;
  }
  return false;
}

bool decodeHeaderCorrecting(uint8_t* bytes, size_t length, Header* out, bool* corrected) {
  *corrected = false;
  if (decodeHeader(bytes, length, out)) return true;
  if (length < kHeaderSize) return false;
  uint8_t copy[kHeaderSize];
  std::memcpy(copy, bytes, kHeaderSize);
  if (!correctOneByte(copy, 28, coding::getU32(copy + 28))) return false;
  coding::putU32(copy + 28, crc32(copy, 28));
  if (!decodeHeader(copy, kHeaderSize, out)) return false;
  std::memcpy(bytes, copy, kHeaderSize);
  *corrected = true;
  return true;
}

ReadReport readRecords(std::string& bytes, const std::function<void(const Record&, uint64_t)>& each) {
  ReadReport report;
  uint64_t p = kHeaderSize;
  while (p < bytes.size()) {
    if ((p + kRecordHead > bytes.size() || allZero(at(bytes, p), kRecordHead)) && restIsZero(bytes, p)) break;
    uint32_t n;
    Record r;
    if (validAt(bytes, p, &n, &r)) {
      each(r, p);
      ++report.records;
      p += kRecordHead + n;
      continue;
    }
    // A bad record: put right, damage before a valid record, or a torn
    // tail.
    const uint64_t next = nextRecord(bytes, p + 1);
    bool fixed = false;
    uint64_t length = 0;
    if (next < bytes.size()) {
      length = next - p - kRecordHead;
      fixed = next >= p + kRecordHead && correctRecordAt(bytes, p, length);
    } else if (p + kRecordHead <= bytes.size()) {
      // The last record: its own length, or (its length damaged) the one
      // that leaves only zeros after it.
      const uint64_t own = payloadLength(at(bytes, p));
      if (own <= bytes.size() - p - kRecordHead && restIsZero(bytes, p + kRecordHead + own)) {
        length = own;
        fixed = correctRecordAt(bytes, p, own);
      }
      if (!fixed) {
        uint64_t z = bytes.size();
        while (z > p && bytes[z - 1] == 0) --z;
        for (uint64_t extra = 0; extra <= 16 && !fixed; ++extra) {
          if (z + extra < p + kRecordHead || z + extra > bytes.size()) continue;
          length = z + extra - p - kRecordHead;
          if (length != own) fixed = correctRecordAt(bytes, p, length);
        }
      }
    }
    if (fixed && validAt(bytes, p, &n, &r)) {
      each(r, p);
      ++report.records;
      report.corrected.push_back(p);
      p += kRecordHead + n;
      continue;
    }
    if (next < bytes.size()) {
      report.lost.push_back({p, next - p});
      p = next;
      continue;
    }
    report.tornBytes = bytes.size() - p;
    break;
  }
  report.end = std::min<uint64_t>(p, bytes.size());
  return report;
}

}  // namespace oak::journal
