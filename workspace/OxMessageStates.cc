/*
 * Turns a stored message status into the words shown in the table and works out which sent
 * messages are still queued. Asking for the row count rescans the outgoing queue into queued_ and
 * derives waiting_ from it; the status cells then only look their record up in waiting_. The cells
 * therefore show the queue as it stood at the last scan, and a delta that leaves it later has no
 * effect until the next one.
 */
#include "workspace/OxMessageStates.h"

#include <cstdint>
#include <cstdlib>

#include "foundation/NSAutoreleasePool.h"
#include "persistence/LXContainer.h"
#include "sync/LXDelta.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"

namespace oak {

OAK_DEFINE_CLASS(OxMessageDataSource, OxTableDataSource,
                 .methods({oak::method("numberOfRowsInTableView:", &OxMessageDataSource::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxMessageDataSource::tableView_objectValueForTableColumn_row)}));

namespace {

std::string textOf(NSObject* o) {
  auto* s = cast<NSString>(o);
  return s ? std::string(s->view()) : std::string();
}

}  // namespace

NSString* OxMessageStateText(NSObject* status, bool waiting) {
  // Only the author's own save says "sent"; the addressee's copy sent back
  // ("delivered", "read") may wait in the queue too, but its state is known.
  if (OxIsText(status, "sent")) return OxLocalizedString(waiting ? "msg_waiting" : "msg_sent");
  if (OxIsText(status, "delivered")) return OxLocalizedString("msg_delivered");
  if (OxIsText(status, "read")) return OxLocalizedString("msg_read");
  return NSString::string();
}

// Both maps are emptied because queue identifiers mean something only within one queue. Until the
// next readQueue no message counts as waiting.
void OxMessageDataSource::setSheetName_queue(NSString* sheetName, LXDeltaRepository* queue) {
  sheetName_ = sheetName;
  queue_ = queue;
  queued_.clear();
  waiting_.clear();
}

LXDeltaRepository* OxMessageDataSource::queue() {
  return queue_ ? queue_.get() : LXTransceiver::defaultTransceiver()->deltaRepository();
}

// Without a container or a sheet name it returns early and leaves the maps of the last scan as
// they were. The maps hold std::string copies, so nothing they keep depends on the local pool.
void OxMessageDataSource::readQueue() {
  AutoreleasePool pool;
  LXDeltaRepository* repository = queue();
  LXContainer* container = repository ? repository->container() : nullptr;
  if (!container || !sheetName_) return;
  std::map<std::string, std::string> now;
  for (NSObject* o : *container->idsForClass(LXDelta::classObject())) {
    const std::string id = textOf(o);
    if (auto known = queued_.find(id); known != queued_.end()) {
      // Only identifiers still in the queue are carried over, so a delta that has left it drops
      // out when `now` replaces queued_.
      now.emplace(id, known->second);
      continue;
    }
    // A delta queued since the last reload: read once. A set or a removal
    // of a record of the message sheet names the record.
    std::string record;
    char* end = nullptr;
    const long number = std::strtol(id.c_str(), &end, 10);
    // The whole identifier must be a number that fits the int32_t cast below: "12" is looked up,
    // "12a" is not, since parsing stops at the "a".
    if (end && *end == 0 && number >= 0 && number <= INT32_MAX) {
      auto* delta = cast<LXDelta>(container->queryById_class(static_cast<int32_t>(number), LXDelta::classObject()));
      auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
      if (contents && sheetName_->isEqual(contents->objectForKey("sheet"_ns))) {
        auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
        // A set carries its record under "object", with the identifier inside; a removal has the
        // identifier at the top level.
        record = textOf(object ? object->objectForKey(OxRecordIdKey()) : contents->objectForKey(OxRecordIdKey()));
      }
    }
    // Entered even when `record` is empty, so a delta of another sheet is not loaded again at
    // every reload.
    now.emplace(id, record);
  }
  queued_ = std::move(now);
  waiting_.clear();
  for (const auto& [id, record] : queued_)
    if (!record.empty()) ++waiting_[record];
}

bool OxMessageDataSource::isWaiting(NSString* recordId) const {
  return recordId && waiting_.count(std::string(recordId->view())) > 0;
}

uint32_t OxMessageDataSource::numberOfRowsInTableView(NSObject* tableView) {
  readQueue();
  return OxTableDataSource::numberOfRowsInTableView(tableView);
}

NSObject* OxMessageDataSource::tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column,
                                                                       int32_t row) {
  auto* identifier = cast<NSString>(send(column, "identifier").object);
  if (!identifier || !identifier->isEqualToString("status"_ns))
    return OxTableDataSource::tableView_objectValueForTableColumn_row(tableView, column, row);
  OxMatrix* records = matrix();
  const int32_t index = translateIndex(row);
  // The matrix is read at the translated index, not at the displayed row, so it is the index that
  // is range-checked.
  if (!records || index < 0 || static_cast<uint32_t>(index) >= records->numberOfRows()) return nullptr;
  NSObject* status = records->valueInRow_column(static_cast<uint32_t>(index), "status"_ns);
  auto* recordId = cast<NSString>(records->valueInRow_column(static_cast<uint32_t>(index), OxRecordIdKey()));
  return OxMessageStateText(status, isWaiting(recordId));
}

}  // namespace oak
