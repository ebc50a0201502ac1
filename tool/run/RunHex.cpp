// The bytes the hex view dumps, taken from the simulated platform as the run left it: each flash
// region where it lies in the simulated flash, the S3 script table a writer filled, and the bytes
// each lock box saved. Where a scenario has none of a kind, one line says why.
#include <algorithm>
#include <string>

#include "sim/FlashDeviceMap.h"
#include "sim/LockBoxService.h"
#include "sim/ScriptTable.h"
#include "tool/platform/PlatformSpec.h"
#include "tool/run/RunSession.h"
#include "tool/text/Text.h"

namespace pctool::runner {

HexViewData Run::HexSection(const Report& R) {
  HexViewData Found;
  // Flash regions, as the map places them one after another in the simulated flash.
  sim::FlashDeviceMap* Map = Services_->FlashMap();
  if (!S_.Platform.Flash) {
    Found.Missing.push_back({"flash", "No flash regions: the scenario has no flash map."});
  } else if (Map == nullptr) {
    Found.Missing.push_back({"flash", "No flash regions: the scenario's flash map was not placed."});
  } else if (S_.Platform.Flash->Regions.empty()) {
    Found.Missing.push_back({"flash", "No flash regions: the scenario's flash map lists none."});
  } else {
    const std::vector<uint8_t>& Flash = Map->Flash();
    for (size_t I = 0; I < S_.Platform.Flash->Regions.size(); I++) {
      const FlashRegionSpec& Region = S_.Platform.Flash->Regions[I];
      const uint64_t Offset = Map->RegionAddress(I) - Map->FlashBase();
      const size_t Start = std::min<size_t>(Offset, Flash.size());
      const size_t End = std::min<size_t>(Start + Region.Contents.size(), Flash.size());
      HexBlockView B;
      B.Kind = "flash";
      B.Name = "region " + std::to_string(I + 1);
      B.Title = "Flash region " + std::to_string(I + 1);
      std::string What = GuidName(Region.Type, kRegionTypeNames);
      if (R.Platform.Flash) {
        for (const FlashEntryReading& E : R.Platform.Flash->Entries) {
          if (E.Index != I + 1) continue;
          What = E.Type + ", instance " + std::to_string(E.Instance);
          // An identity of zeros says nothing; an identifier-keyed one is in words.
          if (E.Identity.find_first_not_of('0') != std::string::npos) What += ", " + E.Identity;
        }
      }
      B.About = What + "; at flash offset " + Hex(Offset) + ", " + Hex(Region.Contents.size()) + " bytes";
      B.Offset = Offset;
      B.Bytes.assign(Flash.begin() + static_cast<ptrdiff_t>(Start), Flash.begin() + static_cast<ptrdiff_t>(End));
      B.Used = B.Bytes.size();
      Found.Blocks.push_back(std::move(B));
    }
  }

  // The script table: the writer's memory, every page of it, and the part in use.
  if (sim::ScriptTableWriter* Table = Services_->ScriptTable()) {
    HexBlockView B;
    B.Kind = "script-table";
    B.Name = "script-table";
    B.Title = "S3 script table";
    B.Bytes.assign(Table->Table(), Table->Table() + Table->Size());
    B.Used = std::min<size_t>(Table->HeaderTotalLength(), B.Bytes.size());
    std::string Behind = "no record points at it";
    for (const ScriptRecordReading& Record : R.PlatformEnd.ScriptRecords) {
      if (Record.Table != "the script table") continue;
      Behind = "the " + Record.Record + " record's table";
      B.Used = std::min<size_t>(uint64_t{Record.TableLength} + 3, B.Bytes.size());
      break;
    }
    const size_t Pages = B.Bytes.size() / 4096;
    B.About = Behind + ", " + std::to_string(Pages) + (Pages == 1 ? " page; " : " pages; ") + Hex(B.Used) +
              " bytes in use: the header and script, then the three bytes after it";
    Found.Blocks.push_back(std::move(B));
  } else {
    std::string Why = "no script writer filled one in this scenario";
    for (const ScriptRecordReading& Record : R.PlatformEnd.ScriptRecords) {
      if (Record.Table == "another address") {
        Why = "the " + Record.Record + " record points at another address, which the tool does not read";
      }
    }
    Found.Missing.push_back({"script-table", "No S3 script table: " + Why + "."});
  }

  // Lock boxes, in the order the final state lists them.
  if (const sim::LockBoxService* Boxes = Services_->LockBox()) {
    size_t Index = 0;
    for (const auto& [Name, Box] : Boxes->Boxes()) {
      HexBlockView B;
      B.Kind = "lock-boxes";
      B.Name = GuidName(Name, kLockBoxNames);
      B.Title = "Lock box " + B.Name;
      B.About = std::to_string(Box.Bytes.size()) + " bytes, attributes " + Hex(Box.Attributes);
      if (R.PlatformEnd.LockBoxes && Index < R.PlatformEnd.LockBoxes->size()) {
        B.About += ": " + (*R.PlatformEnd.LockBoxes)[Index].Contents;
      }
      B.Bytes = Box.Bytes;
      B.Used = B.Bytes.size();
      Found.Blocks.push_back(std::move(B));
      Index++;
    }
    if (Boxes->Boxes().empty()) Found.Missing.push_back({"lock-boxes", "No lock boxes: the lock-box service holds none."});
  } else {
    Found.Missing.push_back({"lock-boxes", "No lock boxes: the platform has no lock-box service."});
  }
  return Found;
}

}  // namespace pctool::runner
