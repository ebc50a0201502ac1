/*
 * An empty test that only has to compile against the runner and simulator headers.
 */
#include <gtest/gtest.h>
#include "e2e/Runner.h"
#include "e2e/SimPlatform.h"
TEST(E2e, Placeholder) {}
