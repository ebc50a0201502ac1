// ConnectController and DisconnectController: which driver is offered a controller in which order,
// and which drivers are stopped, children first.
#include "sim/FirmwareImpl.h"

#include <algorithm>
#include <vector>

#include "uefi/protocol/DriverBinding.h"

namespace sim {

EFI_STATUS EFIAPI Firmware::Impl::ConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                                    EFI_DEVICE_PATH_PROTOCOL* Remaining,
                                                    BOOLEAN Recursive) {
  // Any nonzero BOOLEAN counts as recursive.
  return F().ConnectCore(Controller, DriverImages, Remaining, Recursive != 0);
}

EFI_STATUS EFIAPI Firmware::Impl::DisconnectController(
    EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  return F().DisconnectController(Controller, DriverImage, Child);
}

EFI_STATUS Firmware::ConnectController(EFI_HANDLE Controller, bool Recursive) {
  // No driver images are named and no remaining device path is passed.
  return ConnectCore(Controller, nullptr, nullptr, Recursive);
}

EFI_STATUS Firmware::ConnectCore(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                 EFI_DEVICE_PATH_PROTOCOL* Remaining, bool Recursive) {
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;

  // Drivers named by the caller first, in the caller's order; then every other binding by
  // descending Version, ties in installation order.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Bindings;
  // Every handle that carries a driver binding is collected, in the order HandlesWith returns
  // them.
  for (EFI_HANDLE Handle : HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    Bindings.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        Interface(Handle, EFI_DRIVER_BINDING_PROTOCOL::Guid)));
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Ordered;
  if (DriverImages != nullptr) {
    // DriverImages ends at a null entry. An image with several bindings adds them all, and a
    // binding named twice is added only once.
    for (EFI_HANDLE* Image = DriverImages; *Image != nullptr; Image++) {
      for (auto* Binding : Bindings) {
        if (Binding->ImageHandle == *Image &&
            std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
          Ordered.push_back(Binding);
        }
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Rest;
  for (auto* Binding : Bindings) {
    if (std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) Rest.push_back(Binding);
  }
  // The stable sort keeps tied versions in collection order. Example: A with version 0x10, B with
  // 0x20 and C with 0x10 are offered as B, A, C.
  std::stable_sort(Rest.begin(), Rest.end(),
                   [](auto* A, auto* B) { return A->Version > B->Version; });
  Ordered.insert(Ordered.end(), Rest.begin(), Rest.end());

  // Offer the controller to the drivers in order; after each driver that accepts, start again
  // from the top with the drivers not yet tried successfully.
  bool OneStarted = false;
  bool DriverFound;
  do {
    DriverFound = false;
    // A driver whose Supported accepts has its slot set to null, so it is never offered again,
    // even if its Start fails. Each pass starts from the top again, and the loop ends when a whole
    // pass finds no driver that accepts.
    for (auto& Binding : Ordered) {
      if (Binding == nullptr) continue;
      EFI_DRIVER_BINDING_PROTOCOL* This = Binding;
      EFI_STATUS Status = This->Supported(This, Controller, Remaining);
      // Supported is logged whether it accepts or refuses, with the binding handle as Agent.
      Calls_.push_back({CallKind::Supported, Controller, {}, {}, {}, This->DriverBindingHandle, 0,
                        Status});
      if (EFI_ERROR(Status)) continue;
      Binding = nullptr;
      DriverFound = true;
      Status = This->Start(This, Controller, Remaining);
      Calls_.push_back({CallKind::Start, Controller, {}, {}, {}, This->DriverBindingHandle, 0, Status});
      if (!EFI_ERROR(Status)) OneStarted = true;
      break;
    }
  } while (DriverFound);

  if (Recursive) {
    // The children are the controllers named by this controller's BY_CHILD_CONTROLLER opens,
    // gathered after all drivers have run. Each child is connected recursively, and its result is
    // ignored.
    std::vector<EFI_HANDLE> Children;
    for (const EFI_GUID& Protocol : Protocols(Controller)) {
      for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
        if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    for (EFI_HANDLE Child : Children) ConnectCore(Child, nullptr, nullptr, true);
  }
  // EFI_NOT_FOUND when no Start succeeded, even if some Supported accepted.
  return OneStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                          EFI_HANDLE Child) {
  // The controller and any DriverImage or Child given must be live handles.
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  if (DriverImage != nullptr && !IsHandle(DriverImage)) return EFI_INVALID_PARAMETER;
  if (Child != nullptr && !IsHandle(Child)) return EFI_INVALID_PARAMETER;

  // The drivers managing the controller are the agents of its BY_DRIVER opens.
  std::vector<EFI_HANDLE> Agents;
  for (const EFI_GUID& Protocol : Protocols(Controller)) {
    for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          (DriverImage == nullptr || Open.Agent == DriverImage) &&
          std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
        Agents.push_back(Open.Agent);
      }
    }
  }

  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Agent : Agents) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        Interface(Agent, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    // An agent whose handle carries no driver binding is skipped without any Stop.
    if (Binding == nullptr) continue;
    // Only the children this agent opened BY_CHILD_CONTROLLER are stopped by this agent.
    std::vector<EFI_HANDLE> Children;
    for (const EFI_GUID& Protocol : Protocols(Controller)) {
      for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
        if (Open.Agent == Agent && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    bool StopController = true;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Child != nullptr) {
      // When a Child is given, agents that do not manage it are skipped, and only that child is
      // stopped. The controller itself is stopped only when it was the agent's last child.
      // Example: with children {c1, c2} and Child c1, Stop runs with one child and the controller
      // stays started.
      if (std::find(Children.begin(), Children.end(), Child) == Children.end()) continue;
      StopController = Children.size() == 1;
      Children = {Child};
    }
    if (!Children.empty()) {
      Status = Binding->Stop(Binding, Controller, Children.size(), Children.data());
      Calls_.push_back({CallKind::Stop, Controller, {}, {}, {}, Agent, 0, Status});
    }
    // The children are stopped first. The controller is stopped, with zero children, only if
    // stopping the children succeeded.
    if (!EFI_ERROR(Status) && StopController) {
      Status = Binding->Stop(Binding, Controller, 0, nullptr);
      Calls_.push_back({CallKind::Stop, Controller, {}, {}, {}, Agent, 0, Status});
    }
    // The first failure becomes the result, but later agents are still stopped.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

}  // namespace sim
