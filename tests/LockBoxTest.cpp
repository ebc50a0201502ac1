// Lock-box client: argument refusals, no transport, the request records byte for byte, the
// handler's answers (and its silence), and the length a restore writes back.
#include <cstring>
#include <optional>
#include <vector>

#include "platform/LockBox.h"
#include "sim/LockBoxService.h"
#include "support/Module.h"

namespace {

// The box name every test uses; its 16 bytes appear unchanged in each expected request record
// through GuidBytes.
constexpr EFI_GUID BoxName = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

// Installs the simulated lock-box handler after the base fixture's setup, so every test in this
// fixture has a transport that records and answers requests.
struct LockBoxTest : ModuleFixture {
  sim::LockBoxService Service;
  void SetUp() override {
    ModuleFixture::SetUp();
    Service.Install(Firmware);
  }
};

// Little-endian, lowest byte first: Le(0x0102, 4) gives 02 01 00 00.
std::vector<uint8_t> Le(uint64_t Value, size_t Bytes) {
  std::vector<uint8_t> Out;
  for (size_t I = 0; I < Bytes; I++) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  return Out;
}

std::vector<uint8_t> GuidBytes(const EFI_GUID& Guid) {
  std::vector<uint8_t> Out(16);
  std::memcpy(Out.data(), &Guid, 16);
  return Out;
}

// The bytes a request must have on the wire, built field by field from the record format.
std::vector<uint8_t> Expected(uint64_t MessageLength, uint32_t Command, uint64_t Third,
                              std::optional<uint64_t> Fourth) {
  // The layout is the communication GUID (16), the message length (8), the command (4), the
  // message length again (4), a status slot of all ones (8), the box name (16), then one or two
  // 8-byte values. That is 64 bytes with three values after the name and 72 with four. The message
  // length is 4+4+8+16+8+8 = 48 with a fourth value and 40 without.
  std::vector<uint8_t> Out = GuidBytes(LockBoxCommunicationGuid);
  auto Add = [&](std::vector<uint8_t> Part) { Out.insert(Out.end(), Part.begin(), Part.end()); };
  Add(Le(MessageLength, 8));
  Add(Le(Command, 4));
  Add(Le(MessageLength, 4));
  Add(Le(~0ULL, 8));
  Add(GuidBytes(BoxName));
  Add(Le(Third, 8));
  if (Fourth) Add(Le(*Fourth, 8));
  return Out;
}

// Each call runs as the array is built. Every refusal must come before any request is sent, and
// before Size is touched.
TEST_F(LockBoxTest, BadArgumentsSendNothing) {
  uint8_t Data[4] = {};
  UINTN Size = sizeof Data;
  struct Case {
    const char* Label;
    EFI_STATUS Status;
  } Cases[] = {
      {"save without a name", LockBoxSave(nullptr, Data, 4)},
      {"save without a buffer", LockBoxSave(&BoxName, nullptr, 4)},
      {"save of zero bytes", LockBoxSave(&BoxName, Data, 0)},
      {"restore without a name", LockBoxRestore(nullptr, Data, &Size)},
      {"restore with a buffer but no size place", LockBoxRestore(&BoxName, Data, nullptr)},
      {"restore with a size place but no buffer", LockBoxRestore(&BoxName, nullptr, &Size)},
      {"attributes without a name", LockBoxSetAttributes(nullptr, LockBoxRestoreInPlace)},
      {"attribute bit 1", LockBoxSetAttributes(&BoxName, 2)},
      {"attribute bit 63", LockBoxSetAttributes(&BoxName, 1ULL << 63)},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Status, EFI_INVALID_PARAMETER) << C.Label;
  EXPECT_TRUE(Service.Requests().empty());
  EXPECT_EQ(Size, sizeof Data);
}

// No handler is installed here, so the communication protocol cannot be found. Each of the four
// calls must give up before writing Size.
TEST(LockBoxNoTransport, EveryOperationIsNotStarted) {
  sim::Firmware Firmware;
  ModuleStateReset();
  ModuleBootServices = Firmware.BootServices();
  uint8_t Data[4] = {};
  UINTN Size = 7;
  EXPECT_EQ(LockBoxSave(&BoxName, Data, 4), EFI_NOT_STARTED);
  EXPECT_EQ(LockBoxRestore(&BoxName, Data, &Size), EFI_NOT_STARTED);
  EXPECT_EQ(Size, 7u) << "nothing was answered";
  EXPECT_EQ(LockBoxRestore(&BoxName, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(LockBoxSetAttributes(&BoxName, 1), EFI_NOT_STARTED);
  // Looked up on every call, never cached.
  EXPECT_EQ(Firmware.LocateProtocolCount(EFI_SMM_COMMUNICATION_PROTOCOL::Guid), 4u);
}

// A silent handler leaves each record exactly as the client built it. The five calls must produce
// five records, in call order.
TEST_F(LockBoxTest, RequestRecordsByteForByte) {
  uint8_t Data[5] = {1, 2, 3, 4, 5};
  uint8_t Into[16] = {};
  UINTN Size = sizeof Into;
  Service.SetSilent(true);  // the records as sent, untouched by an answer
  LockBoxSave(&BoxName, Data, sizeof Data);
  LockBoxRestore(&BoxName, Into, &Size);
  LockBoxRestore(&BoxName, nullptr, nullptr);
  LockBoxSetAttributes(&BoxName, 0);
  LockBoxSetAttributes(&BoxName, LockBoxRestoreInPlace);
  struct Case {
    const char* Label;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"save", Expected(48, 1, reinterpret_cast<uint64_t>(Data), sizeof Data)},
      {"restore into a buffer", Expected(48, 3, reinterpret_cast<uint64_t>(Into), sizeof Into)},
      {"restore in place", Expected(48, 3, 0, 0)},
      {"attributes 0", Expected(40, 4, 0, std::nullopt)},
      {"restore in place attribute", Expected(40, 4, 1, std::nullopt)},
  };
  // Save sends the data address and length. Restore sends the buffer address and its capacity, 16.
  // An in-place restore sends 0 and 0. Set-attributes sends the attribute value and no fourth
  // field.
  ASSERT_EQ(Service.Requests().size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); I++) {
    SCOPED_TRACE(Cases[I].Label);
    EXPECT_EQ(Service.Requests()[I].CommSize, Cases[I].Bytes.size());
    EXPECT_EQ(Service.Requests()[I].Bytes, Cases[I].Bytes);
  }
  EXPECT_EQ(Cases[0].Bytes.size(), 72u);
  EXPECT_EQ(Cases[3].Bytes.size(), 64u);
}

// With no answer, the all-ones status slot comes back as the result. The restore's length field
// comes back as it was sent, 2.
TEST_F(LockBoxTest, UnansweredRequestsGiveAllOnes) {
  Service.SetSilent(true);
  uint8_t Data[2] = {};
  UINTN Size = 2;
  EXPECT_EQ(LockBoxSave(&BoxName, Data, 2), ~0ULL);
  EXPECT_EQ(LockBoxRestore(&BoxName, Data, &Size), ~0ULL);
  EXPECT_EQ(Size, 2u) << "the length field as the handler left it";
  EXPECT_EQ(LockBoxSetAttributes(&BoxName, 1), ~0ULL);
  EXPECT_TRUE(EFI_ERROR(~0ULL));
}

// A second save under the same name is refused. A restore reports the box's length, 6, whether or
// not the buffer holds it.
TEST_F(LockBoxTest, HandlerAnswersReachTheCaller) {
  uint8_t Data[6] = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(LockBoxSave(&BoxName, Data, sizeof Data), EFI_SUCCESS);
  EXPECT_EQ(LockBoxSave(&BoxName, Data, sizeof Data), EFI_ALREADY_STARTED);

  // A restore into a buffer that is too small still learns the box's length.
  uint8_t Small[4] = {};
  UINTN Size = sizeof Small;
  EXPECT_EQ(LockBoxRestore(&BoxName, Small, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof Data);
  uint8_t Big[16] = {};
  Size = sizeof Big;
  EXPECT_EQ(LockBoxRestore(&BoxName, Big, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof Data);
  EXPECT_EQ(std::memcmp(Big, Data, sizeof Data), 0);

  // In place only once the box allows it.
  Data[0] = 0;
  // An in-place restore writes back to the address given at save time. It is refused until the
  // in-place attribute is set; after that, Data[0] returns from 0 to 9.
  EXPECT_EQ(LockBoxRestore(&BoxName, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(LockBoxSetAttributes(&BoxName, LockBoxRestoreInPlace), EFI_SUCCESS);
  EXPECT_EQ(LockBoxRestore(&BoxName, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Data[0], 9);

  // Neither call finds a box under an unknown name. The restore's length field stays at the
  // capacity that was sent.
  constexpr EFI_GUID Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(LockBoxSetAttributes(&Other, 1), EFI_NOT_FOUND);
  Size = sizeof Big;
  EXPECT_EQ(LockBoxRestore(&Other, Big, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Size, sizeof Big) << "the handler left the length as sent";
}

}  // namespace
