/*
 * Turns parts of a PlatformSpec into report lines: the DXE services summary, a HOB's or table
 * entry's data, and one line per configuration value. Names come from GuidName with the matching
 * word list, so declared GUIDs print as words.
 */
#include "tool/platform/PlatformTexts.h"

#include <algorithm>

#include "flash/FlashMap.h"
#include "platform/TscRate.h"
#include "sim/Firmware.h"
#include "tool/text/Text.h"

namespace pctool {

std::string DxeServicesText(size_t Descriptors) {
  return "DXE services (" + std::to_string(Descriptors) + " memory-space descriptor" + (Descriptors == 1 ? "" : "s") + ")";
}

std::string GuidDataText(const EFI_GUID& Guid, const std::vector<uint8_t>& Data) {
  std::string Text = GuidName(Guid, kEntryNames) + ": ";
  // Only a counter-rate entry of exactly 8 bytes prints as a grouped Hz figure; any other size
  // falls through to the generic form, which shows at most the first 16 bytes in hex and adds
  // "..." when there are more.
  if (Guid == TscFrequencyGuid && Data.size() == 8) return Text + Grouped(Load64(Data.data())) + " Hz";
  return Text + std::to_string(Data.size()) + " bytes" + (Data.empty() ? "" : " " + HexText(Data.data(), std::min<size_t>(Data.size(), 16))) +
         (Data.size() > 16 ? "..." : "");
}

std::vector<std::string> ConfigValueTexts(const PlatformSpec& Spec, bool MapPublished) {
  std::vector<std::string> Out;
  for (const ConfigValueSpec& V : Spec.Config) {
    std::string Text = GuidName(V.Space, kTokenSpaceNames) + " " + Hex(V.Token) + " ";
    switch (V.Type) {
      case ConfigValueSpec::Kind::Uint32: Text += "uint32 = " + Hex(V.Number); break;
      case ConfigValueSpec::Kind::Uint64: Text += "uint64 = " + Hex(V.Number); break;
      case ConfigValueSpec::Kind::Bytes: Text += "bytes = " + (V.Bytes.empty() ? "(none)" : HexText(V.Bytes.data(), V.Bytes.size())); break;
    }
    Out.push_back(Text);
  }
  if (MapPublished) Out.push_back("flash-map " + Hex(FlashDeviceMapAddressToken) + " uint64 = the flash device map's address");
  return Out;
}

}  // namespace pctool
