// The states of instant messages as the message sheet's table shows them,
// in the column of the hidden field "status":
//
//   "Waiting to send"  saved here; a delta that carries it still waits in the
//                      outgoing queue, the relay has not taken it yet
//   "Sent"             the relay took it ("status" is "sent")
//   "Delivered"        the addressee's instance received it and said so with
//                      its copy sent back ("status" is "delivered")
//   "Read"             the addressee opened it ("status" is "read")
//
// The stored "status" and the deltas that carry it stay as they are; only
// the words in the table are made here. Whether a message still waits is
// read from the outgoing queue (LXDeltaRepository): each queued delta is read
// once and remembered under its queue identifier, so a reload reads only the
// deltas queued since the last one.
//
// OxMessageDataSource is the message sheet's table data source: an
// OxTableDataSource that answers the "status" column with these words.
//
// Ownership: the sheet owns its data source; the queue is borrowed from the
// shared transceiver. Results are registered in the current pool.
// Threading: main thread, as every data source (the queue itself is safe to
// read while the transceiver sends).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "sync/LXDeltaRepository.h"
#include "workspace/OxTableDataSource.h"

namespace oak {

// The table's words for a stored status; `waiting` when a delta carrying
// the message is still queued (it counts for "sent" only). Empty for any
// other status.
NSString* OxMessageStateText(NSObject* status, bool waiting);

class OxMessageDataSource : public OxTableDataSource {
  OAK_CLASS(OxMessageDataSource, OxTableDataSource)
 public:
  // `sheetName`: the name the message records travel under (the sheet's
  // primary source); `queue`: the outgoing queue, or null for the shared
  // transceiver's.
  void setSheetName_queue(NSString* sheetName, LXDeltaRepository* queue);

  // Reads the deltas queued since the last call, then the row count.
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  // The state words in the "status" column, else what the base shows.
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);

  // Whether a queued delta carries the message record, as of the last
  // reload.
  bool isWaiting(NSString* recordId) const;
  bool hasWaiting() const { return !waiting_.empty(); }
  // Takes the queue's current contents into account.
  void readQueue();

 private:
  LXDeltaRepository* queue();

  Ref<NSString> sheetName_;
  Ref<LXDeltaRepository> queue_;
  // Queue identifier -> the message record it carries ("" for another delta).
  std::map<std::string, std::string> queued_;
  std::map<std::string, int> waiting_;  // record identifier -> queued deltas
};

}  // namespace oak
