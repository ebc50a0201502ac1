/*
 * Loads the driver into a simulated firmware and expects its entry point to return EFI_SUCCESS.
 */
#include "support/Platform.h"
TEST(Smoke, Loads) { sim::Firmware F; auto D = host::LoadAndStartDriver(F); EXPECT_EQ(D.EntryStatus, EFI_SUCCESS); }
