// The relay server program: one relay over "_relay_" in the working
// directory, serving port 8888 until the process is killed.
#include "foundation/NSAutoreleasePool.h"
#include "sync/LXRelay.h"

int main() {
  oak::NSAutoreleasePool* pool = oak::NSAutoreleasePool::alloc()->init();
  oak::LXRelay* relay = oak::LXRelay::relay();
  if (relay) relay->run();
  pool->release();
  return relay ? 0 : 1;
}
