// The tables follow the changes that arrive from other users in coalesced
// refreshes, not one reload per change: a stream of thousands of changes
// costs a few refreshes a second, and the event loop stays free between
// them for the user.
//
// A change applied to a sheet's rows marks the sheet. A change that comes
// after a quiet spell (at least kRemoteRefreshSeconds since the last
// refresh) is shown at once; the changes that follow it within that time
// wait for the next refresh, one interval after the last. A refresh filters
// and reloads the table of every marked sheet (row selections ignored, the
// form kept on its record) and refreshes every other sheet of the workspace
// once. While more than one change has arrived since the stream began, the
// status line says how many ("Receiving changes: 1,204"), and when the
// stream has ended ("Received 10,000 changes").
//
// A workspace none of whose sheets shows a table (no windows) marks
// nothing: there is nothing to refresh.
//
// Ownership: marked sheets, and their workspaces, are held until their
// refresh (or until OxForgetArrivedChanges).
// Threading: main thread only (incoming changes are applied there).
#pragma once

#include <cstdint>

#include "foundation/NSString.h"

namespace oak {

class OxSheet;

constexpr double kRemoteRefreshSeconds = 0.25;

// A change from another user has been applied to `sheet`'s rows (the
// model's OxTellRowsChangedRemotely).
void OxRemoteChangeArrived(OxSheet* sheet);
// Makes the refresh that waits, if any, now.
void OxRefreshArrivedChangesNow();
// Drops what waits, unrefreshed (the windows are being forgotten).
void OxForgetArrivedChanges();

// The changes applied since the current stream began (0 when none is
// arriving), and the coalesced refreshes made in this run.
uint64_t OxArrivingChangeCount();
uint64_t OxRemoteRefreshCount();

// The status line's text for `count` changes of a stream, arriving or
// (with ended) all received.
NSString* OxArrivingChangesText(uint64_t count, bool ended);

}  // namespace oak
