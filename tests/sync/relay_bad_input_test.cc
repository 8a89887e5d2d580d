// Malformed conversations against the relay: each is refused cleanly
// (nothing stored, no acknowledgement), the relay never allocates what a
// length claims before it has accepted the length, and a well-formed post
// right after succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "sync/LXRelay.h"
#include "tests/support/literal.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

std::string deltaArchive() {
  AutoreleasePool pool;
  return archiveOf(makeDelta("pool", "Jan Novak/Sales/Acme-42", "Eva Dvorak/Support/Acme-7", 1));
}

}  // namespace

TEST(RelayBadInputTest, MalformedConversationsAreRefused) {
  ScratchDir dir;
  const double kTimeout = 1.0;
  RelayRunner relay("_relay_", kTimeout);
  const std::string post = le32(1) + wireString("7");
  const std::string delta = deltaArchive();
  const std::string fetchForNobody = le32(2) + wireString("nobody") + wireString("dummy_group");
  const std::string refusedThenNothing = le32(-1) + le32(0);
  const std::string stringArchive = fullLiteral("\x09\x00\x00\x00NSString\x00\x02\x00\x00\x00x\x00");

  struct Case {
    const char* what;
    std::string bytes;
    // The client keeps reading (the relay must close on its own) rather
    // than closing after sending.
    bool waitForClose;
    // What the relay answers: nothing for bytes it cannot follow; the
    // refusal -1 for a delta it cannot read, after which the conversation
    // is in step and the next request on the connection (here a fetch for
    // nobody's deltas, answered 0) is served.
    std::string answer = {};
  } cases[] = {
      {"truncated request code", std::string("\x01\x00", 2), false},
      {"post with a truncated identifier length", le32(1) + std::string("\x07", 1), false},
      {"post with an identifier of 2^31-1 bytes", le32(1) + le32(0x7FFFFFFF) + "xyz", true},
      {"post with a negative identifier length", le32(1) + le32(-4), true},
      {"post whose identifier has no zero byte", le32(1) + le32(1) + "7" + wireBlock(delta, true), true},
      {"post whose identifier is cut short", le32(1) + le32(10) + "abc", false},
      {"post without its delta", post, false},
      {"post with a truncated block length", post + std::string("\x10\x00", 2), false},
      {"post with a block of 2^31-1 bytes", post + le32(0x7FFFFFFF) + "xyz", true},
      {"post with a negative block length", post + le32(-1), true},
      {"post with an empty block", post + le32(0), true},
      {"post with a block cut short", post + le32(static_cast<int32_t>(delta.size())) + scrambled(delta.substr(0, 20)),
       false},
      {"post with garbage for an archive", post + wireBlock(std::string(64, '\xA5'), true) + fetchForNobody, true,
       refusedThenNothing},
      {"post of an archive that is not scrambled", post + wireBlock(delta, false) + fetchForNobody, true,
       refusedThenNothing},
      {"post of an archive of a string", post + wireBlock(stringArchive, true) + fetchForNobody, true,
       refusedThenNothing},
      {"post of a truncated archive", post + wireBlock(delta.substr(0, delta.size() - 3), true) + fetchForNobody,
       true, refusedThenNothing},
      {"fetch with a truncated identifier", le32(2) + le32(5) + "ab", false},
      {"fetch with a huge identifier", le32(2) + le32(0x7FFFFFFF), true},
      {"fetch without its group", le32(2) + wireString("7"), false},
      {"unknown request code 4", le32(4) + wireString("7"), true},
      {"wait with a huge identifier", le32(3) + le32(0x7FFFFFFF), true},
      {"request code 0", le32(0), true},
      {"a client that connects and sends nothing", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = rawExchange(relay.port(), c.bytes, c.waitForClose ? 10.0 : 0.0, &closed);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer, c.answer);
    if (c.waitForClose) {
      EXPECT_TRUE(closed) << "the relay did not close the connection";
      // Refusals are immediate; only the silent client, and a connection
      // kept for the next request, wait for the connection's time-out.
      if (!c.bytes.empty() && c.answer.empty()) {
        EXPECT_LT(took, kTimeout * 0.8);
      }
    }
    EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 0u);
    AutoreleasePool pool;
    EXPECT_EQ(relay.relay()->container()->count(LXDelta::classObject()), 0u);
  }
  // A well-formed post right after is stored and acknowledged.
  {
    AutoreleasePool pool;
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", "Jan Novak/Sales/Acme-42", "Eva Dvorak/Support/Acme-7", 9)), 1);
  }
  // Only that one is stored, so no malformed post left anything behind.
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 1u);
  AutoreleasePool pool;
  EXPECT_EQ(relay.relay()->container()->count(LXDelta::classObject()), 1u);
}
