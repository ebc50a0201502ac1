#include "e2e/harness/LavaCases.h"

#include "e2e/harness/RunShared.h"

namespace e2e {

namespace {

constexpr const CHAR8* NamingKeys[] = {"label",  "index", "name",     "moment",  "role",
                                       "protocol", "lang", "id",      "action",  "device",
                                       "what",   "snapshot", "agent", "controller", "handle", "step"};

bool Equal(const CHAR8* A, UINTN Length, const CHAR8* B) {
  UINTN Index = 0;
  for (; Index < Length && B[Index] != 0; Index++) {
    if (A[Index] != B[Index]) return false;
  }
  return Index == Length && B[Index] == 0;
}

bool StartsWith(const CHAR8* Text, UINTN Length, const CHAR8* Prefix) {
  UINTN Index = 0;
  for (; Prefix[Index] != 0; Index++) {
    if (Index == Length || Text[Index] != Prefix[Index]) return false;
  }
  return true;
}

bool IsNamingKey(const CHAR8* Key, UINTN Length) {
  for (const CHAR8* Name : NamingKeys) {
    if (Equal(Key, Length, Name)) return true;
  }
  return false;
}

// A bounded id under construction.
struct IdText {
  CHAR8 Text[CaseWriter::MaxId + 8];
  UINTN Used = 0;

  VOID Add(CHAR8 C) {
    if (Used >= CaseWriter::MaxId) return;
    const bool Kept = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                      C == '.' || C == '_' || C == '-';
    Text[Used++] = Kept ? C : '_';
  }
  VOID Part(const CHAR8* Value, UINTN Length) {
    if (Used != 0) Add('-');
    for (UINTN Index = 0; Index < Length; Index++) Add(Value[Index]);
  }
};

VOID Emit(CaseWriter& W, const CHAR8* Text, UINTN Length) { W.Out.Write(W.Out.Context, Text, Length); }

// One case line, written in one piece.
VOID EmitCase(CaseWriter& W, const CHAR8* Id, const CHAR8* Result) {
  CHAR8 Text[CaseWriter::MaxId + 64];
  UINTN Used = 0;
  auto Put = [&](const CHAR8* Part) {
    for (; *Part != 0 && Used < sizeof(Text); Part++) Text[Used++] = *Part;
  };
  Put(CasePrefix);
  Put("id=");
  Put(Id);
  Put(" result=");
  Put(Result);
  Put("\n");
  Emit(W, Text, Used);
}

UINT64 Hash(const CHAR8* Text) {
  UINT64 Value = 14695981039346656037ull;
  for (; *Text != 0; Text++) Value = (Value ^ static_cast<UINT8>(*Text)) * 1099511628211ull;
  return Value;
}

// Makes Id unique in the run: a repeat gets "-N" (N the how-manieth).
VOID MakeUnique(CaseWriter& W, IdText& Id) {
  Id.Text[Id.Used] = 0;
  const UINT64 Key = Hash(Id.Text);
  UINTN Slot = 0;
  while (Slot < W.SeenUsed && W.Seen[Slot] != Key) Slot++;
  if (Slot == W.SeenUsed) {
    if (W.SeenUsed < CaseWriter::MaxIds) {
      W.Seen[W.SeenUsed] = Key;
      W.SeenCount[W.SeenUsed++] = 1;
    }
    return;
  }
  UINT32 N = ++W.SeenCount[Slot];
  CHAR8 Digits[12];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + N % 10);
    N /= 10;
  } while (N != 0);
  Id.Text[Id.Used++] = '-';
  while (Count > 0) Id.Text[Id.Used++] = Digits[--Count];
  Id.Text[Id.Used] = 0;
}

// One "key=value" field of a record; a text field's value runs to the end of the line.
struct Field {
  const CHAR8* Key;
  UINTN KeyLength;
  const CHAR8* Value;
  UINTN ValueLength;
  bool Text;
};

// The field at or after *At in the record's fields (after the kind), *At moved past it; false when
// no field is left. A word without "=" is passed over.
bool NextField(const CHAR8* Fields, UINTN Length, UINTN* At, Field* Out) {
  UINTN I = *At;
  while (I < Length) {
    while (I < Length && Fields[I] == ' ') I++;
    const UINTN KeyStart = I;
    while (I < Length && Fields[I] != '=' && Fields[I] != ' ') I++;
    if (I == Length || Fields[I] != '=') continue;
    Out->Key = Fields + KeyStart;
    Out->KeyLength = I - KeyStart;
    I++;
    Out->Text = Equal(Out->Key, Out->KeyLength, "text");
    const UINTN ValueStart = I;
    while (I < Length && (Out->Text || Fields[I] != ' ')) I++;
    Out->Value = Fields + ValueStart;
    Out->ValueLength = I - ValueStart;
    *At = I;
    return true;
  }
  *At = I;
  return false;
}

// Finds the value of Key in the record's fields.
bool FieldValue(const CHAR8* Fields, UINTN Length, const CHAR8* Key, const CHAR8** Value, UINTN* ValueLength) {
  UINTN At = 0;
  Field F;
  while (NextField(Fields, Length, &At, &F)) {
    if (Equal(F.Key, F.KeyLength, Key)) {
      *Value = F.Value;
      *ValueLength = F.ValueLength;
      return true;
    }
  }
  return false;
}

VOID Flush(CaseWriter& W) {
  if (W.HasPending) EmitCase(W, W.Pending, W.PendingFailed ? "fail" : W.PendingSkipped ? "skip" : "pass");
  W.HasPending = false;
  W.PendingFailed = false;
  W.PendingSkipped = false;
}

// The id of a record: its kind, then its naming fields' values in their order.
VOID RecordId(const CaseWriter& W, const CHAR8* Kind, UINTN KindLength, const CHAR8* Fields, UINTN Length,
              bool Scoped, IdText& Id) {
  if (Scoped && W.Scope[0] != 0) {
    UINTN ScopeLength = 0;
    while (W.Scope[ScopeLength] != 0) ScopeLength++;
    Id.Part(W.Scope, ScopeLength);
  }
  Id.Part(Kind, KindLength);
  UINTN At = 0;
  Field F;
  while (NextField(Fields, Length, &At, &F)) {
    if (F.Text) break;  // free text, always last
    if (IsNamingKey(F.Key, F.KeyLength)) Id.Part(F.Value, F.ValueLength);
  }
}

// One whole line (without its line end).
VOID TakeLine(CaseWriter& W, const CHAR8* Text, UINTN Length) {
  const UINTN PrefixLength = AsciiLength(ReportPrefix);
  if (!StartsWith(Text, Length, ReportPrefix)) return;
  const CHAR8* Kind = Text + PrefixLength;
  UINTN KindLength = 0;
  while (PrefixLength + KindLength < Length && Kind[KindLength] != ' ') KindLength++;
  const CHAR8* Fields = Kind + KindLength;
  const UINTN FieldsLength = Length - PrefixLength - KindLength;

  if (Equal(Kind, KindLength, "begin")) {
    W.HasPending = false;
    W.Scope[0] = 0;
    W.SeenUsed = 0;
    return;
  }
  const bool Mismatch = Equal(Kind, KindLength, "mismatch");
  if (Mismatch && W.HasPending) {
    W.PendingFailed = true;
    Flush(W);
    return;
  }
  Flush(W);
  if (Equal(Kind, KindLength, "end")) {
    const CHAR8* Verdict = nullptr;
    UINTN VerdictLength = 0;
    const bool Pass = FieldValue(Fields, FieldsLength, "verdict", &Verdict, &VerdictLength) &&
                      Equal(Verdict, VerdictLength, "pass");
    EmitCase(W, "verdict", Pass ? "pass" : "fail");
    W.Scope[0] = 0;
    return;
  }
  if (Equal(Kind, KindLength, "snapshot")) {
    const CHAR8* Label = nullptr;
    UINTN LabelLength = 0;
    IdText Scope;
    if (FieldValue(Fields, FieldsLength, "label", &Label, &LabelLength)) Scope.Part(Label, LabelLength);
    CopyBytes(reinterpret_cast<UINT8*>(W.Scope), reinterpret_cast<const UINT8*>(Scope.Text), Scope.Used);
    W.Scope[Scope.Used] = 0;
    return;
  }
  if (Equal(Kind, KindLength, "step")) W.Scope[0] = 0;
  const bool Judgement = Mismatch || Equal(Kind, KindLength, "error") || Equal(Kind, KindLength, "plan-refused");
  IdText Id;
  RecordId(W, Kind, KindLength, Fields, FieldsLength, !Judgement, Id);
  MakeUnique(W, Id);
  if (Judgement) {
    EmitCase(W, Id.Text, "fail");
    return;
  }
  CopyBytes(reinterpret_cast<UINT8*>(W.Pending), reinterpret_cast<const UINT8*>(Id.Text), Id.Used + 1);
  W.HasPending = true;
  W.PendingFailed = false;
  const CHAR8* Judged = nullptr;
  UINTN JudgedLength = 0;
  W.PendingSkipped = FieldValue(Fields, FieldsLength, "judged", &Judged, &JudgedLength) &&
                     Equal(Judged, JudgedLength, "no-paused");
}

// Text goes through as it comes, except a line that may be the end record: it is held until it
// ends, so that the verdict's case can go before it. Each line's start is kept for its id.
constexpr const CHAR8 EndRecord[] = "PCE2E end ";

VOID WriteThrough(VOID* Context, const CHAR8* Text, UINTN Length) {
  auto& W = *static_cast<CaseWriter*>(Context);
  UINTN Run = 0;  // the first byte of Text not yet written
  for (UINTN Index = 0; Index < Length; Index++) {
    const CHAR8 C = Text[Index];
    if (C == '\n') {
      if (W.Holding) {
        const bool End = W.Used >= sizeof(EndRecord) - 1;
        if (End) TakeLine(W, W.Line, W.Used);
        Emit(W, W.Line, W.Used);
        Emit(W, "\n", 1);
        if (!End) TakeLine(W, W.Line, W.Used);
      } else {
        Emit(W, Text + Run, Index + 1 - Run);
        TakeLine(W, W.Line, W.Used);
      }
      Run = Index + 1;
      W.Used = 0;
      W.Holding = true;
      continue;
    }
    if (W.Used < CaseWriter::MaxLine) W.Line[W.Used++] = C;
    if (!W.Holding) continue;
    Run = Index + 1;  // held in Line
    const bool Diverged = W.Used <= sizeof(EndRecord) - 1 && C != EndRecord[W.Used - 1];
    if (Diverged || W.Used == CaseWriter::MaxLine) {
      Emit(W, W.Line, W.Used);
      W.Holding = false;
    }
  }
  if (!W.Holding && Run < Length) Emit(W, Text + Run, Length - Run);
}

}  // namespace

ReportSink CaseReportSink(CaseWriter& Writer, const ReportSink& Out) {
  Clear(Writer);
  Writer.Out = Out;
  Writer.Holding = true;
  return {WriteThrough, &Writer};
}

}  // namespace e2e
