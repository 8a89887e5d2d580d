// LXJournal: the byte format of a container's journal (name + ".ocj") and
// the checksums it uses. Layout: docs/container_format.md, "Journal".
//
// The journal holds, after a header that names the index file it follows
// (by length and checksum), one record per store or remove since that index
// was written. A record carries the change to the index and, for a store,
// the block's bytes, so that replaying the journal over the index and the
// data file brings back every change the journal made durable.
//
// These are plain functions and values with no state of their own: any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oak::journal {

// "OXJ1", then version, index checksum, index length, reserved, header CRC.
constexpr size_t kHeaderSize = 32;
// Record: payload length, CRC over the length and payload, then the payload.
constexpr size_t kRecordHead = 8;
constexpr uint32_t kVersion = 1;
// The journal is kept filled with zeros ahead of its last record, grown in
// steps of this many bytes, so that an append overwrites bytes the file
// already holds and its flush carries no change of the file's size. A
// record's payload is never empty, so a zero head ends the records.
constexpr uint64_t kGrowth = 1u << 20;
// ... written this many bytes at a time, so that on a disk with less room
// than a step the journal still grows as far as the disk allows.
constexpr uint64_t kGrowthChunk = 64u << 10;
// An append goes ahead only when this many bytes of zeros lie beyond it:
// on a full disk a store fails cleanly instead of taking the journal's last
// room, and the zeros make way for the checkpoint's index.
constexpr uint64_t kReserve = 64u << 10;

enum class Kind : uint8_t { Store = 1, Remove = 2 };

// One journal record, decoded. `block` points into the caller's buffer.
struct Record {
  Kind kind = Kind::Store;
  int32_t id = 0;
  int32_t maxId = 0;
  int64_t offset = 0;      // store only
  uint32_t length = 0;     // store only
  std::string_view type;   // the type whose set the identifier enters (store) or leaves (remove); may be empty
  std::string_view block;  // store only: the scrambled block, `length` bytes
};

struct Header {
  uint64_t indexChecksum = 0;
  uint64_t indexLength = 0;
};

// CRC-32 (the reflected polynomial 0xEDB88320), continuing from `crc`.
uint32_t crc32(const void* bytes, size_t length, uint32_t crc = 0);
// A 64-bit checksum of a whole file's bytes (not cryptographic).
uint64_t checksum64(const void* bytes, size_t length);

std::string encodeHeader(const Header& h);
// False when the bytes are no intact header of this version.
bool decodeHeader(const void* bytes, size_t length, Header* out);

// Appends the whole record (head and payload) to `out`.
void encodeStore(int32_t id, int32_t maxId, int64_t offset, std::string_view type, const void* block, uint32_t length,
                 std::string* out);
void encodeRemove(int32_t id, int32_t maxId, std::string_view type, std::string* out);

// True when all `length` bytes are zero: the unused part of the journal.
bool allZero(const void* bytes, size_t length);

// The payload length a record head announces.
uint32_t payloadLength(const uint8_t head[kRecordHead]);
// Checks the record's CRC (head + payload) and decodes the payload; false
// when the record is damaged or malformed.
bool decodeRecord(const uint8_t head[kRecordHead], const uint8_t* payload, uint32_t length, Record* out);

}  // namespace oak::journal
