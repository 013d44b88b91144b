// The mailboxes and the flash channel: where the buffers come from, the channel's failures,
// the variable write, and the read-back.
#include <gtest/gtest.h>

#include "board/firmware/variable_store.h"
#include "flash/mailbox.h"
#include "tests/flash/flash_fixture.h"

namespace flashtest {
namespace {

using namespace orveflash;

// Exercises the module's mailbox and flash channel against the virtual board, both through the
// public check, update and read-back calls and by calling the mailbox functions directly. Profiles
// make mappings, allocations or handlers fail, and the tests then compare result codes, messages,
// open mappings and logged events. A mark taken in the access log before a call limits the
// comparison to what that call caused. The direct tests must set up the matching mailbox first,
// while the public calls do so themselves.
std::vector<uint64_t> AllocationSizes(FlashBoard& fb, size_t mark) {
  std::vector<uint64_t> sizes;
  for (const auto& a : fb.Board().Log().Since(mark)) {
    if (const auto* alloc = a.As<logged::Alloc>()) {
      sizes.push_back(alloc->length);
    }
  }
  return sizes;
}

TEST(FlashMailbox, BuffersComeFromQoltOrFromTheModulesOwnAllocations) {
  struct Case {
    const char* profile;
    std::vector<uint64_t> firstCall;   // allocations of the first update call
    std::vector<uint64_t> secondCall;  // and of the next one
    // Zero stands for an address that the allocator picks, which the test can then only bound from
    // below.
    uint32_t transfer;                 // transfer buffer address in the progress records
  };
  // Without QOLT the module allocates its own buffers. The 0x20000 transfer buffer and 0x11
  // command buffer are requested again by the second call, while the five sizes before them appear
  // in the first call alone.
  const Case cases[] = {
      {"{}", {0x1000, 0x4000}, {0x4000}, 0x7EE01000},
      {R"({"acpi": {"dsdt": {"names": {"QOLT": null}}}})",
       {0x1000, 0x200, 0x100, 0x10000, 0x100, 0x20000, 0x11, 0x4000},
       {0x20000, 0x11, 0x4000},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    FlashBoard fb(c.profile);
    auto capsule = fb.CapsuleOfFlash();
    ULOX_caller_id = kSelfWriting;
    // Static because a lambda converted to a plain function pointer cannot capture locals. It
    // outlives a case, hence the reset on the next line.
    static uint32_t transfer;
    transfer = 0;
    FlashProgressCallback callback = [](const FlashProgressRecord* r) {
      // Command 0x20 opens the run, and its record already carries the transfer buffer's address.
      if (r->command == 0x20) {
        transfer = r->transferAddress;
      }
    };
    size_t mark = fb.Mark();
    ASSERT_EQ(Check(capsule).result, 0u);
    EXPECT_EQ(AllocationSizes(fb, mark), c.firstCall);
    mark = fb.Mark();
    ASSERT_EQ(Update(capsule, 0, reinterpret_cast<uintptr_t>(callback)).result, 0u);
    EXPECT_EQ(AllocationSizes(fb, mark), c.secondCall);
    if (c.transfer != 0) {
      EXPECT_EQ(transfer, c.transfer);
    } else {
      EXPECT_GE(transfer, fb.Board().Allocator().Base()) << "an allocated transfer buffer";
    }
    EXPECT_EQ(fb.Board().Log().Count<logged::Fault>(), 0u);
    EXPECT_EQ(std::memcmp(fb.Flash().data(), capsule.data() + kCapsuleHeaderSize, 0x1000000), 0);
  }
}

TEST(FlashMailbox, ChannelFailuresAreReportedAndLeaveNothingOfTheChannelMapped) {
  struct Case {
    const char* profile;
    // Changes board memory before the module first looks at it, for failures that a profile row
    // does not express.
    void (*prepare)(vboard::Board&);
    uint32_t result;
  };
  auto nothing = [](vboard::Board&) {};
  // Each row breaks a different step. The third takes away QOLT and the allocator's memory
  // together, since either one alone could still supply the buffers. The two Write32 rows zero a
  // word in the QOLT area, which must be reported as a missing buffer and not mapped as address 0.
  const Case cases[] = {
      {R"({"memory": {"map_failures": [{"base": "0xFF800000", "size": "0x1000"}]}})", nothing,
       kResultFlashWindow},
      {R"({"memory": {"map_failures": [{"base": "0x7EE22000", "size": "0x200"}]}})", nothing,
       kResultMailbox},
      {R"({"acpi": {"dsdt": {"names": {"QOLT": null}}}, "memory": {"allocation": {"size": 0}}})",
       nothing, kResultMailbox},
      {"{}", [](vboard::Board& b) { b.Memory().Write32(0x7EE00008, 0); }, kResultNoTransferBuffer},
      {"{}", [](vboard::Board& b) { b.Memory().Write32(0x7EE0000C, 0); }, kResultNoCommandBuffer},
      {R"({"memory": {"map_failures": [{"base": "0x7EE01000", "size": "0x20000"}]}})", nothing,
       kResultTransferMap},
      {R"({"memory": {"map_failures": [{"base": "0x7EE21000", "size": "0x11"}]}})", nothing,
       kResultCommandMap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SCOPED_TRACE(c.result);
    FlashBoard fb(c.profile);
    c.prepare(fb.Board());
    auto capsule = fb.CapsuleOfFlash();
    ULOX_caller_id = kSelfWriting;
    EXPECT_EQ(Check(capsule).result, c.result);
    EXPECT_STREQ(ULOX_message, "Driver shell error.");
    // Mailbox buffers may stay mapped between calls, so the loop rules out the channel's mappings
    // alone. The transfer buffer is recognised by its length.
    for (const auto& m : fb.Board().OpenMappings()) {
      EXPECT_LT(m.physical, 0xFF000000u) << "a flash window left mapped";
      EXPECT_NE(m.length, 0x20000u) << "the transfer buffer left mapped";
    }
    // A full 16 MB buffer passes the read-back's size rule, so the failure reported must be the
    // channel's.
    uint32_t size = 0x1000000;
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(ULOX_get_bios_image(buffer.data(), &size), c.result) << "the read-back opens it too";
  }
}

// Capsule pieces as the firmware receives them: 64 KB each, the last one what is left.
TEST(FlashMailbox, CapsulePiecesAndSecureFlash) {
  struct Case {
    const char* profile;
    uint32_t size;
    bool loaded;
    std::vector<std::pair<unsigned, unsigned>> pieces;  // offset, length; each accepted
  };
  // Size 0x10800 splits into 0x10000 and a last piece of 0x800. An empty capsule, or secure flash
  // turned off, yields no pieces and a false result.
  const Case cases[] = {
      {"{}", 0x20000, true, {{0x0, 0x10000}, {0x10000, 0x10000}}},
      {"{}", 0x10800, true, {{0x0, 0x10000}, {0x10000, 0x800}}},
      {"{}", 0, false, {}},
      {R"({"firmware": {"secure_flash": false}})", 0x20000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " size " + std::to_string(c.size));
    FlashBoard fb(c.profile);
    std::vector<uint8_t> data(0x20000, 0x3C);
    // LoadCapsule is called here without a preceding check, so the test sets up the mailbox
    // itself.
    ASSERT_TRUE(SetUpFlashMailbox());
    const size_t mark = fb.Mark();
    EXPECT_EQ(LoadCapsule(data.data(), c.size), c.loaded);
    std::vector<vboard::Event> pieces;
    for (const auto& [offset, length] : c.pieces) {
      pieces.push_back(AcceptedPiece(data.data(), offset, length));
    }
    EXPECT_EQ(fb.FlashEvents("capsule_piece", mark), pieces);
    if (c.pieces.empty()) {
      // Called before the SMIs are counted, so the zero below covers the verify step as well as
      // the load.
      EXPECT_FALSE(VerifyCapsule(0, c.size));
      EXPECT_EQ(fb.Smis(0x1D, mark) + fb.Smis(0x1F, mark), 0u) << "nothing is sent";
    }
  }
}

TEST(FlashReadBack, RulesOfTheReadBack) {
  {
    SCOPED_TRACE("secure flash in force");
    FlashBoard fb;
    uint32_t size = 0x1000000;
    std::vector<uint8_t> buffer(size, 0);
    EXPECT_EQ(ULOX_get_bios_image(buffer.data(), &size), kResultBackupRefused);
    EXPECT_STREQ(ULOX_message, "BIOS backup is not supported due to security policy.");
    // The flash holds the identity block at this offset, so a zero shows that no image bytes
    // reached the caller despite the channel having been opened.
    EXPECT_EQ(buffer[0xFF0000], 0);
    EXPECT_EQ(fb.Board().OpenMappingCount(), 7u) << "the channel is closed again";
  }
  {
    // One byte short of the 0x1000000 needed. The size is judged before any hardware access, and a
    // null size pointer gets the same answer.
    SCOPED_TRACE("buffer of 0xFFFFFF bytes");
    FlashBoard fb(R"({"firmware": {"secure_flash": false}})");
    uint32_t size = 0xFFFFFF;
    std::vector<uint8_t> buffer(size);
    const size_t mark = fb.Mark();
    EXPECT_EQ(ULOX_get_bios_image(buffer.data(), &size), kResultFlashWindow);
    EXPECT_STREQ(ULOX_message, "Incorrect bios size in DMI.");
    EXPECT_EQ(size, 0xFFFFFFu);
    EXPECT_TRUE(fb.Board().Log().Since(mark).empty()) << "the flash is not touched";
    EXPECT_EQ(ULOX_get_bios_image(buffer.data(), nullptr), kResultFlashWindow);
  }
  {
    SCOPED_TRACE("before any check: begin and end, no progress");
    FlashBoard fb(R"({"firmware": {"secure_flash": false}})");
    // A larger buffer is accepted, and the size is then lowered to the 0x1000000 bytes actually
    // read.
    uint32_t size = 0x1200000;
    std::vector<uint8_t> buffer(size, 0);
    ASSERT_EQ(ULOX_get_bios_image(buffer.data(), &size), 0u);
    EXPECT_STREQ(ULOX_message, "Image read successfully completed.");
    EXPECT_EQ(size, 0x1000000u);
    EXPECT_EQ(std::memcmp(buffer.data(), fb.Flash().data(), 0x1000000), 0);
    EXPECT_EQ(fb.Smis(0x20), 1u);
    EXPECT_EQ(fb.Smis(0x24), 1u);
    EXPECT_EQ(fb.Board().Log().Count<logged::Callback>(), 0u);
  }
  {
    SCOPED_TRACE("after a check: no begin or end, but CMOS 0x78");
    FlashBoard fb(R"({"firmware": {"secure_flash": false}})");
    auto capsule = fb.CapsuleOfFlash();
    ULOX_caller_id = kSelfWriting;
    // With secure flash off the check itself fails, yet it still changes how the following
    // read-back behaves.
    ASSERT_EQ(Check(capsule).result, kResultSecurity);
    const size_t mark = fb.Mark();
    uint32_t size = 0x1000000;
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(ULOX_get_bios_image(buffer.data(), &size), 0u);
    EXPECT_EQ(fb.Smis(0x20, mark) + fb.Smis(0x24, mark), 0u);
    EXPECT_EQ(fb.CmosWrites(mark), (std::vector<std::pair<uint8_t, uint8_t>>{{0x78, 0}}));
  }
}

// SetFirmwareVariable against the firmware's variable-write handler.
TEST(FlashVariableWrite, RequestsAndAnswers) {
  const vboard::Guid guid = vboard::Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2");
  const uint8_t value = 1;
  // Builds a name of n letters plus its terminating zero, hence n + 1 elements.
  auto wide = [](size_t n) {
    std::vector<uint16_t> name(n + 1, 'N');
    name[n] = 0;
    return name;
  };
  struct Case {
    const char* profile;
    size_t nameLength;
    uint64_t result;
    size_t storedLength;  // 0: nothing stored
  };
  // A 600-letter name is stored cut to 510. Errors 0x8E and 0x85 come back as their low bits under
  // the top bit, but 0x99 becomes 0x15 and not 0x19. An unhandled request gives all ones, the same
  // value as a missing mailbox.
  const Case cases[] = {
      {"{}", 13, 0, 13},
      {"{}", 600, 0, 510},
      {R"({"firmware": {"variable_write_error": "0x8E"}})", 13, 0x800000000000000Eull, 0},
      {R"({"firmware": {"variable_write_error": "0x85"}})", 13, 0x8000000000000005ull, 0},
      {R"({"firmware": {"variable_write_error": "0x99"}})", 13, 0x8000000000000015ull, 0},
      {R"({"firmware": {"variable_write": "unhandled"}})", 13, ~0ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " name " + std::to_string(c.nameLength));
    FlashBoard fb(c.profile);
    const auto name = wide(c.nameLength);
    EXPECT_EQ(SetFirmwareVariable(name.data(), guid.bytes.data(), 7, 1, &value), ~0ull)
        << "no mailbox yet";
    ASSERT_TRUE(SetUpVariableMailbox());
    EXPECT_EQ(SetFirmwareVariable(nullptr, guid.bytes.data(), 7, 1, &value), 0x8000000000000002ull);
    EXPECT_EQ(SetFirmwareVariable(name.data(), guid.bytes.data(), 7, 1, &value), c.result);
    ReleaseVariableMailbox();
    auto* store = fb.Board().Find<vboard::VariableStore>();
    ASSERT_NE(store, nullptr);
    const auto* stored = store->Get(std::u16string(c.storedLength, u'N'), guid);
    EXPECT_EQ(stored != nullptr, c.storedLength != 0);
    // Zero here, unlike the seven after a flash call, because the flash mailbox was never set up.
    EXPECT_EQ(fb.Board().OpenMappingCount(), 0u) << "the release unmaps everything";
    EXPECT_EQ(fb.Board().Allocator().Outstanding(), 0u);
  }
}

TEST(FlashVariableWrite, AnUnhandledFtmWriteDoesNotChangeTheUpdateResult) {
  FlashBoard fb(R"({"firmware": {"variable_write": "unhandled"}})");
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule).result, 0u);
  const CallResult r = Update(capsule, UF_SET_FTM_ACTIVE);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.message, "BIOS update successfully completed. ");
  // The write was attempted, so the success above means its failure was ignored and not that it
  // was skipped.
  EXPECT_EQ(fb.Smis(0xEF), 1u);
}

}  // namespace
}  // namespace flashtest
