// LXJournalReader: reads the records of a container's journal and tells a
// torn tail from damage. Format: docs/container_format.md, "Journal".
//
// The records are read in order from the end of the header. A record that
// fails its check is
//  - put right when exactly one of its bytes is damaged (the CRC-32 of the
//    record finds the byte, and the record must then decode); it is read
//    and counted as corrected;
//  - damage when a valid record follows it somewhere later in the file: the
//    bytes up to that record are lost, reported, and reading goes on there;
//  - a torn tail otherwise: the bytes from it to the end of the file are
//    no record (an append the writer did not finish) and reading stops.
// Zeros after the last record are the unused part of the journal; a zero
// record head followed by anything but zeros is a bad record as above.
//
// The header can be put right in the same way (decodeHeaderCorrecting).
//
// Ownership: the reader works on a buffer the caller owns and may change
// its bytes (the corrected ones). Threading: plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "persistence/LXJournal.h"

namespace oak::journal {

struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ReadReport {
  // Just past the last record read: where the next record is appended.
  uint64_t end = kHeaderSize;
  int records = 0;
  // Records read after one damaged byte of theirs was put right.
  std::vector<uint64_t> corrected;
  // Bytes between records that could not be read, valid records following.
  std::vector<Span> lost;
  // Bytes from `end` to the end of the file that are not all zeros.
  uint64_t tornBytes = 0;
  bool damaged() const { return !corrected.empty() || !lost.empty(); }
};

// Reads the records of the whole journal file `bytes` (header included),
// calling `each` with every record in order and the offset of its head.
ReadReport readRecords(std::string& bytes, const std::function<void(const Record&, uint64_t)>& each);

// decodeHeader, but a header with one damaged byte is put right in `bytes`
// (*corrected tells).
bool decodeHeaderCorrecting(uint8_t* bytes, size_t length, Header* out, bool* corrected);

// Puts right at most one damaged byte of `message` (n bytes) so that its
// CRC-32 is `crc`; true when the message then has that CRC (a damaged
// byte of the CRC itself leaves the message as it is and answers true).
bool correctOneByte(uint8_t* message, size_t n, uint32_t crc);

}  // namespace oak::journal
