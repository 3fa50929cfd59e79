#include "tests/e2e/LockWaitRun.h"

namespace {

// The tool as it is shipped tells of a wait for a locked database after its
// real delay, 2 s; the other tests of the wait shorten it in the test build.
TEST(LockWaitEndToEndTest, TheShippedToolAnnouncesAWaitAfterTwoSeconds)
{
    Installation installation;
    expectAWaitAnnouncedOnce(installation, installation.environment(), 2000, 1500);
}

} // namespace
