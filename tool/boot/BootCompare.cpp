// Where `pcon boot`'s report of a scenario disagrees with `pcon run`'s: leaf by leaf, in the
// report's JSON form, so that nothing the boot report shows can differ silently.
#include "tool/boot/BootPlatform.h"

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace pctool {
namespace {

using Json = nlohmann::ordered_json;

// Members of the boot report that the run's has no counterpart of: what the boot is, what it did
// not observe, and the comparisons themselves.
constexpr const char* kBootOnly[] = {"firmware", "notObserved", "simulator", "run", "startUpTrace"};

// Lists whose order no firmware fixes, compared as sets: the tag changes of an action follow the
// binding calls, which only the simulator sees; the package list's languages come in the order
// each firmware's HII database keeps them (U-Boot lists the last registered first); the lock boxes
// in the order each lock-box service keeps them; the final variables in the order each
// firmware's variable store keeps them.
constexpr const char* kUnordered[] = {"actions[].tags", "final.hii.languages", "final.platform.lockBoxes", "final.variables"};

// "actions[3].tags" -> "actions[].tags".
std::string WithoutIndices(const std::string& Path) {
  std::string Out;
  for (size_t At = 0; At < Path.size(); At++) {
    Out += Path[At];
    if (Path[At] != '[') continue;
    while (At + 1 < Path.size() && Path[At + 1] != ']') At++;
  }
  return Out;
}

// Handle names are each firmware's own (the simulator's "h7", U-Boot's addresses, which the harness
// does not report): a handle member says only whether there is one, and a text names none.
Json Normalised(const Json& Value) {
  static const std::regex HandleName("\\bh[0-9]+\\b");
  if (Value.is_object()) {
    Json Out = Json::object();
    for (const auto& [Key, Member] : Value.items()) {
      Out[Key] = Key == "handle" && Member.is_string() ? Json("(a handle)") : Normalised(Member);
    }
    return Out;
  }
  if (Value.is_array()) {
    Json Out = Json::array();
    for (const Json& Member : Value) Out.push_back(Normalised(Member));
    return Out;
  }
  if (Value.is_string()) return std::regex_replace(Value.get<std::string>(), HandleName, "h#");
  return Value;
}

size_t Leaves(const Json& Value) {
  if (Value.is_object() || Value.is_array()) {
    size_t N = 0;
    for (const Json& Member : Value) N += Leaves(Member);
    return std::max<size_t>(N, 1);
  }
  return 1;
}

std::string Shown(const Json& Value) {
  std::string Text = Value.dump();
  return Text.size() > 400 ? Text.substr(0, 400) + "..." : Text;
}

struct Walk {
  std::vector<std::string> Unobserved;  // the boot report's notObserved paths
  FieldComparison Result;

  // Whether Path is a notObserved path or lies below one.
  bool Covered(const std::string& Path) const {
    for (const std::string& Where : Unobserved) {
      if (Path.compare(0, Where.size(), Where) != 0) continue;
      if (Path.size() == Where.size() || Path[Where.size()] == '.' || Path[Where.size()] == '[') return true;
    }
    return false;
  }

  void Differ(const std::string& Path, const std::string& Boot, const std::string& Run) {
    Result.Differences.push_back(Path + ": U-Boot " + Boot + ", run " + Run);
  }

  void Compare(const Json& Boot, const Json& Run, const std::string& Path) {
    if (Covered(Path)) {
      const size_t N = Leaves(Run);
      Result.Compared += N;
      Result.NotObserved += N;
      return;
    }
    if (Boot.is_object() && Run.is_object()) {
      for (const auto& [Key, Member] : Run.items()) {
        const std::string Below = Path.empty() ? Key : Path + "." + Key;
        if (Boot.contains(Key)) {
          Compare(Boot[Key], Member, Below);
        } else if (Covered(Below)) {
          Compare(Json(), Member, Below);
        } else {
          Result.Compared += Leaves(Member);
          Differ(Below, "(missing)", Shown(Member));
        }
      }
      for (const auto& [Key, Member] : Boot.items()) {
        if (Run.contains(Key)) continue;
        if (Path.empty() && std::find(std::begin(kBootOnly), std::end(kBootOnly), Key) != std::end(kBootOnly)) continue;
        Differ(Path.empty() ? Key : Path + "." + Key, Shown(Member), "(missing)");
      }
      if (Run.empty() && Boot.empty()) Result.Compared++;
      return;
    }
    if (Boot.is_array() && Run.is_array()) {
      Json B = Boot, R = Run;
      const std::string Plain = WithoutIndices(Path);
      if (std::find(std::begin(kUnordered), std::end(kUnordered), Plain) != std::end(kUnordered)) {
        auto ByText = [](const Json& X, const Json& Y) { return X.dump() < Y.dump(); };
        std::sort(B.begin(), B.end(), ByText);
        std::sort(R.begin(), R.end(), ByText);
      }
      for (size_t I = 0; I < std::max(B.size(), R.size()); I++) {
        const std::string At = Path + "[" + std::to_string(I) + "]";
        if (I < B.size() && I < R.size()) {
          Compare(B[I], R[I], At);
        } else if (Covered(At)) {
          if (I < R.size()) Compare(Json(), R[I], At);
        } else if (I < R.size()) {
          Result.Compared += Leaves(R[I]);
          Differ(At, "(none)", Shown(R[I]));
        } else {
          Differ(At, Shown(B[I]), "(none)");
        }
      }
      if (B.empty() && R.empty()) Result.Compared++;
      return;
    }
    Result.Compared += Leaves(Run);
    if (Boot != Run) Differ(Path, Shown(Boot), Shown(Run));
  }
};

}  // namespace

FieldComparison CompareWithRun(const nlohmann::ordered_json& Boot, const nlohmann::ordered_json& Run) {
  Walk W;
  if (Boot.contains("notObserved") && Boot["notObserved"].is_array()) {
    for (const Json& Gap : Boot["notObserved"]) {
      if (Gap.is_object() && Gap.contains("where") && Gap["where"].is_string()) W.Unobserved.push_back(Gap["where"]);
    }
  }
  W.Compare(Normalised(Boot), Normalised(Run), "");
  return W.Result;
}

FieldComparison CompareWithRun(const Report& Boot, const Report& Run) {
  return CompareWithRun(RenderJson(Boot), RenderJson(Run));
}

}  // namespace pctool
