// Arbitrary bytes as console-variable contents (untrusted) and as device paths (trusted once a
// bounded validation accepts them), through the list operations, the graphics-sibling test and the
// removable-device test. Every buffer is a heap copy of exactly the input's size, so any read
// past it is caught; the pool must be balanced after every input.
//
// Input: [flags][split][variable bytes (split of them)][path bytes]
//   flags bits 0-1: the variable edited (ConInDev, ConOutDev, ErrOutDev, ConIn)
//   flags bits 4-7: when not 0, the k-th pool allocation of the edits fails
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Primitives.h"
#include "console/ConsoleVariable.h"
#include "devicepath/DevicePath.h"
#include "host/DriverHost.h"
#include "sim/Firmware.h"

namespace {

struct Exact {
  explicit Exact(const uint8_t* Data, size_t Size) : Size(Size), Bytes(new uint8_t[Size ? Size : 1]) {
    if (Size != 0) std::memcpy(Bytes.get(), Data, Size);
  }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes.get());
  }
  size_t Size;
  std::unique_ptr<uint8_t[]> Bytes;
};

sim::Firmware& Fw() {
  static sim::Firmware* Firmware = [] {
    auto* F = new sim::Firmware();
    host::LoadAndStartDriver(*F);
    return F;
  }();
  return *Firmware;
}

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "ConsoleFuzz: %s\n", What);
    std::abort();
  }
}

void WalkInstances(const EFI_DEVICE_PATH_PROTOCOL* List) {
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = List;
  while (Cursor != nullptr) {
    const EFI_DEVICE_PATH_PROTOCOL* Before = Cursor;
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL* Copy = DevicePathNextInstance(&Cursor, &Size);
    if (Copy != nullptr) {
      Check(DevicePathSize(Copy) == Size, "instance copy size");
      IsRemovableConsoleDevice(Copy);
      PoolFree(Copy);
    } else if (Cursor == Before) {
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  sim::Firmware& F = Fw();
  const uint8_t Flags = Data[0];
  const size_t Split = Data[1] <= Size - 2 ? Data[1] : Size - 2;
  Exact Variable(Data + 2, Split);
  Exact Path(Data + 2 + Split, Size - 2 - Split);
  const char16_t* Names[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev", u"ConIn"};
  const char16_t* Name = Names[Flags & 3];

  const size_t Live = F.LiveAllocationCount();
  const uint64_t BadFrees = F.BadFreeCount();

  // Untrusted: the variable's bytes, read only within their size.
  const BOOLEAN VariableValid = Variable.Size >= 4 && DevicePathIsValid(Variable.Path(), Variable.Size);
  IsRemovableConsoleDeviceWithin(Variable.Path(), Variable.Size);
  IsGraphicsSiblingWithin(Variable.Path(), Variable.Size, Path.Path(), Path.Size);
  if (VariableValid) WalkInstances(Variable.Path());

  // Trusted once validated within its size: the device path.
  const BOOLEAN PathValid = Path.Size >= 4 && DevicePathIsValid(Path.Path(), Path.Size);
  if (PathValid) {
    Check(DevicePathSize(Path.Path()) <= Path.Size, "path size within the buffer");
    IsRemovableConsoleDevice(Path.Path());
    if (VariableValid) IsGraphicsSibling(Variable.Path(), Path.Path());
    WalkInstances(Path.Path());

    EFI_DEVICE_PATH_PROTOCOL* Kept = nullptr;
    const EFI_STATUS Listed =
        ConsoleVariableMatch(Variable.Path(), Variable.Size, Path.Path(), nullptr, FALSE);
    if (!EFI_ERROR(ConsoleVariableMatch(Variable.Path(), Variable.Size, Path.Path(), &Kept, TRUE))) {
      if (Kept != nullptr) {
        Check(DevicePathIsValid(Kept, 0), "remove mode result is a valid list");
      }
      // Nothing matched: a remove keeps the whole list byte for byte.
      if (Listed == EFI_NOT_FOUND && VariableValid) {
        const UINTN ListSize = DevicePathSize(Variable.Path());
        Check(Kept != nullptr && DevicePathSize(Kept) == ListSize &&
                  std::memcmp(Kept, Variable.Path(), ListSize) == 0,
              "a remove that matches nothing keeps every entry");
      }
      if (Kept != nullptr) PoolFree(Kept);
    }

    for (ConsoleVarOp Op : {VarCheck, VarAppend, VarDelete}) {
      if (Split == 0) {
        // No bytes: no variable.
        F.RuntimeServices()->SetVariable(Name, &EfiGlobalVariableGuid, ConsoleVariableAttributes, 0,
                                         nullptr);
      } else {
        F.PutVariable(Name, EfiGlobalVariableGuid, ConsoleVariableAttributes,
                      std::vector<uint8_t>(Data + 2, Data + 2 + Split));
      }
      if (Flags >> 4) F.FailAllocation(Flags >> 4);
      EditConsoleVariable(Name, Path.Path(), Op);
      F.FailAllocation(0);
      // Whatever the driver wrote must be a valid list.
      if (auto Stored = F.FindVariable(Name, EfiGlobalVariableGuid)) {
        Exact Written(Stored->Data.data(), Stored->Data.size());
        const bool Unchanged = Split != 0 && Stored->Data.size() == Split &&
                               std::memcmp(Stored->Data.data(), Data + 2, Split) == 0;
        Check(Unchanged || (Written.Size >= 4 && DevicePathIsValid(Written.Path(), Written.Size)),
              "a written variable holds a valid list");
      }
    }
  }

  F.ClearCalls();  // the call log would otherwise grow with every input
  Check(F.LiveAllocationCount() == Live, "pool balanced after the input");
  Check(F.BadFreeCount() == BadFrees, "no bad frees");
  return 0;
}
