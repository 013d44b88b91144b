// The caller gates, the firmware verification table, the capsule rules and the board checks.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/flash/flash_fixture.h"

namespace flashtest {
namespace {

using namespace orveflash;

// The board is there only so that an access would show in its log: the exported data must be
// readable, and the version call must answer, without adding an event after the mark.
TEST(FlashModuleInterface, BuildDataAndVersionNeedNoBoardAccess) {
  FlashBoard fb;
  const size_t mark = fb.Mark();
  EXPECT_EQ(ULOX_check_bios_sw_version(), 1u);
  EXPECT_STREQ(ULOX_mb, "ORCHID-Z900-Q-K7");
  EXPECT_STREQ(ULOX_customer, "VYMO");
  EXPECT_STREQ(ULOX_Model_String, "ORCHID Z900-Q K7");
  EXPECT_EQ(ULOX_flash_size, 0x01000000u);
  EXPECT_EQ(ULOX_caller_id, 0xFFFFFFFFu);
  EXPECT_EQ(ULOX_pmbase, 0x1800u);
  // The expected version and date depend on the pointer size: a 64-bit build must say "04" and a
  // 32-bit build "08", each with its own date.
  const bool wide = sizeof(void*) == 8;
  EXPECT_STREQ(ULOX_major_version, wide ? "04" : "08");
  EXPECT_STREQ(ULOX_date, wide ? "10/20/2022" : "12/05/2022");
  EXPECT_EQ(fb.Board().Log().Since(mark).size(), 0u);
}

// No caller id is set here, so the 0xFFFFFFFF checked in the test above still stands. Such a call
// must be turned away before it touches the board or the message.
TEST(FlashModuleInterface, CheckWithTheInitialCallerIdRunsNothing) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  // Both values are planted so that the outcome can be told apart: the text must survive the call,
  // while the count of 17 must come back as 0.
  std::strcpy(ULOX_message, "left alone");
  ULOX_block_count = 17;
  const size_t mark = fb.Mark();
  const CallResult r = Check(capsule);
  EXPECT_EQ(r.result, kResultTopWindow);
  EXPECT_EQ(r.message, "left alone");
  EXPECT_EQ(r.blockCount, 0);
  EXPECT_TRUE(fb.Board().Log().Since(mark).empty());
  EXPECT_EQ(ULOX_check_bios_sw_version(), 1u);
}

// One table over callers, flags and run kinds: what the firmware is asked to verify, whether the
// capsule is loaded and whether the flash is written.
TEST(FlashModuleInterface, CallerGatesAndVerificationTable) {
  struct Case {
    const char* name;
    uint32_t caller;
    uint32_t flags;
    bool checkRun;
    // An empty list means that the firmware is not asked to verify at all, which is still a
    // success for the 0x0101, 0x0200, 0x0300, 0x2101 and 0x0202 checks.
    std::vector<uint8_t> kinds;  // verification kinds asked for by this call
    uint32_t result;
    const char* message;
    bool writes;  // flash write commands sent
  };
  const char* kValidated = "Image validation sucessfully completed. ";
  const char* kUpdated = "BIOS update successfully completed. ";
  // An update by a caller that may not write still returns 0. Only this message and the missing
  // write commands show that the flash was left as it was, so the result alone must not be read as
  // "updated".
  const char* kNotWritten = "Image integrity check failed.";
  // The rows are chosen to differ in one thing. 0xABCD0102 must behave like 0x0100 and not like
  // 0x0101, so only its low 16 bits count. Caller 0 passes UF_VERIFY_ALT, which for 0x0200 gives
  // kind 4 and a write; kind 2 and no write show that the flags were dropped.
  const Case cases[] = {
      {"self-writing check", 0x0100, 0, true, {2}, 0, kValidated, false},
      {"0x0101 check", 0x0101, 0, true, {}, 0, kValidated, false},
      {"0x0200 check", 0x0200, 0, true, {}, 0, kValidated, false},
      {"0x0300 check", 0x0300, 0, true, {}, 0, kValidated, false},
      {"0x2101 check", 0x2101, 0, true, {}, 0, kValidated, false},
      {"0x0202 check", 0x0202, 0, true, {}, 0, kValidated, false},
      {"alt check, 0x0200", 0x0200, UF_VERIFY_ALT, true, {4}, 0, kValidated, false},
      {"unknown caller check", 0x0400, 0, true, {}, kResultTopWindow, "", false},
      {"high bits ignored", 0xABCD0102, 0, true, {2}, 0, kValidated, false},
      {"self-writing update", 0x0100, 0, false, {2}, 0, kUpdated, true},
      {"self-writing update 0x01FF", 0x01FF, 0, false, {2}, 0, kUpdated, true},
      {"0x0101 update", 0x0101, 0, false, {2}, 0, kNotWritten, false},
      {"0x0200 update", 0x0200, 0, false, {2}, 0, kNotWritten, false},
      {"0x0300 update", 0x0300, 0, false, {4}, 0, kNotWritten, false},
      {"0x2101 update", 0x2101, 0, false, {2}, 0, kNotWritten, false},
      {"alt update writes for any caller", 0x0200, UF_VERIFY_ALT, false, {4}, 0, kUpdated, true},
      {"caller 0 drops the flags",
       0,
       UF_VERIFY_ALT | UF_CHECK_ONLY,
       false,
       {2},
       0,
       kNotWritten,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    auto capsule = fb.CapsuleOfFlash();
    // The capsule is handed over by a check; updates verify what that check loaded.
    ULOX_caller_id = kSelfWriting;
    ASSERT_EQ(Check(capsule).result, 0u);
    // The preparing check asks for a verification of its own, so the count and the mark are taken
    // after it and what follows is judged by the later entries alone.
    const size_t kindsBefore = fb.Firmware().VerificationKinds().size();
    const size_t mark = fb.Mark();
    // The preparing check leaves its success text behind. Without this the unknown caller, which
    // must leave the message empty, would seem to have reported success.
    std::strcpy(ULOX_message, "");
    ULOX_caller_id = c.caller;
    const CallResult r = c.checkRun ? Check(capsule, c.flags) : Update(capsule, c.flags);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.message, c.message);
    const auto& allKinds = fb.Firmware().VerificationKinds();
    EXPECT_EQ(
        std::vector<uint8_t>(allKinds.begin() + static_cast<long>(kindsBefore), allKinds.end()),
        c.kinds);
    const bool accepted = c.result == 0;
    // The capsule is 0x1001000 bytes: 256 pieces of 0x10000 and a last one of 0x1000 make 257. An
    // update sends none and works on what the earlier check loaded.
    EXPECT_EQ(fb.Smis(0x1D, mark), c.checkRun && accepted ? 257u : 0u)
        << "only a check hands the capsule over";
    // The number of 0x23 commands is left open and only their presence is checked, while 0x20 must
    // come exactly once in a run that writes and not at all otherwise.
    EXPECT_EQ(fb.Smis(0x23, mark) > 0, c.writes);
    EXPECT_EQ(fb.Smis(0x20, mark), c.writes ? 1u : 0u);
  }
}

// Every piece arrives whole and in order: its offset, its length and the sum of its bytes, as
// the firmware took them.
TEST(FlashModuleInterface, CapsuleIsHandedOverIn64KbPiecesAndReassembled) {
  auto expectedPieces = [](const std::vector<uint8_t>& capsule) {
    std::vector<vboard::Event> pieces;
    for (uint32_t offset = 0; offset < kCapsuleSize; offset += 0x10000) {
      // At offset 0x1000000 only 0x1000 bytes remain, so the last piece is cut short instead of
      // reading past the capsule.
      const uint32_t length = std::min<uint32_t>(0x10000, kCapsuleSize - offset);
      pieces.push_back(AcceptedPiece(capsule.data(), offset, length));
    }
    return pieces;
  };
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  const auto handedOver = capsule;  // the check rebuilds parts of the image afterwards
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule).result, 0u);
  const auto pieces = fb.FlashEvents("capsule_piece");
  ASSERT_EQ(pieces.size(), 257u);
  EXPECT_EQ(pieces.back().U("length"), 0x1000u);
  EXPECT_EQ(pieces, expectedPieces(handedOver));
  EXPECT_EQ(fb.Firmware().LoadedCapsuleSize(), kCapsuleSize);

  // Loaded again with one byte changed in the middle of a piece, on the same board.
  capsule = handedOver;
  // 0x123456 lies in piece 0x12, at 0x3456 within it. XOR with a nonzero value is sure to change
  // the byte, whatever it was.
  capsule[0x123456] ^= 0x5A;
  const auto second = capsule;
  const size_t mark = fb.Mark();
  ASSERT_EQ(Check(capsule).result, 0u);
  // The mark keeps the first load's 257 events out, so index 0x12 means the same piece in both
  // lists.
  const auto again = fb.FlashEvents("capsule_piece", mark);
  EXPECT_EQ(again, expectedPieces(second));
  // Guards the test itself: if the recorded event did not depend on the piece's bytes, the
  // comparisons above would pass for corrupted data too.
  EXPECT_NE(again[0x12], pieces[0x12]);
}

// Capsule rules that refuse a file before anything reaches the firmware.
TEST(FlashModuleInterface, CapsuleHeaderRulesRefuseBeforeSending) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    bool nullImage;
    uint32_t result;
    const char* message;
  };
  const char* kFormat =
      "The file format is not correct. Ensure that the filename extension is .CAP.";
  const char* kLoad = "Failed to securely load BIOS.";
  const Case cases[] = {
      {"null image", [](std::vector<uint8_t>&) {}, true, kResultBadCapsule, kFormat},
      {"foreign GUID", [](std::vector<uint8_t>& c) { c[3] ^= 1; }, false, kResultBadCapsule,
       kFormat},
      {"header size 0x800", [](std::vector<uint8_t>& c) { Store32(c.data() + 16, 0x800); }, false,
       kResultBadCapsule, kFormat},
      {"image size 0x1000000", [](std::vector<uint8_t>& c) { Store32(c.data() + 24, 0x1000000); },
       false, kResultCapsuleLoad, kLoad},
      // An image offset that would put the 16 MB image past the capsule's end.
      {"image offset 0x1001", [](std::vector<uint8_t>& c) { c[28] = 0x01; }, false,
       kResultCapsuleLoad, kLoad},
      {"image offset 0xFFFF",
       [](std::vector<uint8_t>& c) {
         // Bytes 28 and 29 hold the image offset, low byte first, so both are set to get 0xFFFF.
         // The case before changes byte 28 alone and turns 0x1000 into 0x1001.
         c[28] = 0xFF;
         c[29] = 0xFF;
       },
       false, kResultCapsuleLoad, kLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool checkRun : {true, false}) {
      // Each run gets its own board and a newly spoiled capsule, so a check cannot leave a loaded
      // capsule for the update that follows it.
      FlashBoard fb;
      auto capsule = fb.CapsuleOfFlash();
      c.spoil(capsule);
      ULOX_caller_id = kSelfWriting;
      const size_t mark = fb.Mark();
      // The exported functions are called directly because one case needs a null pointer, which a
      // vector passed to Check or Update would not give.
      uint8_t* image = c.nullImage ? nullptr : capsule.data();
      const uint32_t result =
          checkRun ? ULOX_check_bios_image(image, 0, 0) : ULOX_update_bios_firmware(image, 0, 0);
      EXPECT_EQ(result, c.result);
      EXPECT_STREQ(ULOX_message, c.message);
      EXPECT_EQ(fb.Smis(0x1D, mark), 0u);
      EXPECT_EQ(fb.Smis(0x1F, mark), 0u);
      EXPECT_TRUE(fb.PostCodes(mark).empty());
    }
  }
}

TEST(FlashModuleInterface, SecureFlashOffRefusesEveryCheckAndUpdate) {
  FlashBoard fb(R"({"firmware": {"secure_flash": false}})");
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  const size_t mark = fb.Mark();
  // Flags that change the verification or skip the board checks must not get round the setting, so
  // each is tried with both a check and an update.
  for (uint32_t flags : {0u, UF_VERIFY_ALT, UF_SKIP_BOARD_CHECK}) {
    EXPECT_EQ(Check(capsule, flags).result, kResultSecurity);
    EXPECT_STREQ(ULOX_message, "Image integrity check failed.");
    EXPECT_EQ(Update(capsule, flags).result, kResultSecurity);
    EXPECT_STREQ(ULOX_message, "Image integrity check failed.");
  }
  // Three flag values with two calls each make six calls but a single 0x1E command: the first
  // answer has to be kept and used again.
  EXPECT_EQ(fb.Smis(0x1E, mark), 1u) << "the firmware is asked once per process";
  EXPECT_EQ(fb.Smis(0x1D, mark) + fb.Smis(0x1F, mark), 0u);
}

TEST(FlashModuleInterface, FirmwareRefusalsBecomeLoadAndSecurityFailures) {
  struct Case {
    const char* profile;
    uint32_t result;
    const char* message;
    // The refused piece counts as sent. With 0x20000 refused, the pieces at 0, 0x10000 and 0x20000
    // make 3; a failed verification comes only after all 257.
    size_t pieces;
  };
  const Case cases[] = {
      {R"({"firmware": {"refuse_capsule_pieces": ["0x20000"]}})", kResultCapsuleLoad,
       "Failed to securely load BIOS.", 3},
      {R"({"firmware": {"verification": "fail"}})", kResultSecurity,
       "Security verification failed.", 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    FlashBoard fb(c.profile);
    auto capsule = fb.CapsuleOfFlash();
    ULOX_caller_id = kSelfWriting;
    const CallResult r = Check(capsule);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(fb.Smis(0x1D), c.pieces) << "loading stops at the refused piece";
    EXPECT_TRUE(fb.PostCodes().empty());
  }
}

// The running firmware's identity block, as the board checks see it.
void Put(FlashBoard& fb, uint32_t at, const char* text) {
  // Copies no terminating zero, so the byte after the text keeps its value. The cases that put
  // text right before the block need this, as a zero would wipe out the block's first '$'.
  std::memcpy(fb.FlashAt(at), text, std::strlen(text));
}

TEST(FlashBoardChecks, IdentityLayoutAndOutdatedMark) {
  // Flash offset of the identity block. The cases below reach its fields from here: the outdated
  // mark at 11, the model at 14, the maker at 74 and the project code at 110.
  constexpr uint32_t kBoot = 0xFF0000;
  // The project code at offset 110 is the furthest byte used, so a block starting at 0xFFFF91 ends
  // exactly on the window's last byte, 0xFFFFFF.
  constexpr uint32_t kLast = 0x1000000 - 111;  // the last start whose fields fit in the window
  struct Case {
    const char* name;
    void (*change)(FlashBoard&);
    uint32_t flags;
    uint32_t result;
    const char* message;
  };
  const char* kIntegrity = "Image integrity check failed.";
  const char* kValidated = "Image validation sucessfully completed. ";
  const Case cases[] = {
      {"as built", [](FlashBoard&) {}, 0, 0, kValidated},
      {"model one character longer",
       [](FlashBoard& fb) {
         // The longer name begins with the whole expected model, so a comparison that stops at the
         // shorter length would wrongly accept it.
         std::strcpy(reinterpret_cast<char*>(fb.FlashAt(kBoot + 14)), "ORCHID-Z900-Q-K7X");
       },
       0, kResultModelMismatch, kIntegrity},
      {"maker differs",
       [](FlashBoard& fb) { std::strcpy(reinterpret_cast<char*>(fb.FlashAt(kBoot + 74)), "VYMA"); },
       0, kResultMakerMismatch, kIntegrity},
      {"project code differs", [](FlashBoard& fb) { fb.FlashAt(kBoot + 110)[0] = '7'; }, 0,
       kResultProjectMismatch, kIntegrity},
      {"outdated mark set", [](FlashBoard& fb) { fb.FlashAt(kBoot + 11)[0] = 1; }, 0,
       kResultOutdated, "Image outdated. "},
      {"skip board check: foreign model and outdated mark",
       [](FlashBoard& fb) {
         // Either change alone would be refused without the flag, so success shows that the flag
         // lifts both the model check and the outdated check.
         std::strcpy(reinterpret_cast<char*>(fb.FlashAt(kBoot + 14)), "OTHER-BOARD");
         fb.FlashAt(kBoot + 11)[0] = 1;
       },
       UF_SKIP_BOARD_CHECK, 0, "Image validation sucessfully completed. "},
      {"no $BOOTEFI$", [](FlashBoard& fb) { fb.FlashAt(kBoot)[0] = '#'; }, UF_SKIP_BOARD_CHECK,
       kResultNoBootBlock, kIntegrity},
      {"$BOOTEFI$ in the last eight bytes of the top window",
       [](FlashBoard& fb) {
         // Breaking the first '$' removes the real block. The eight characters then fill the
         // window to its end, and a search that looked for the ninth would read past it.
         fb.FlashAt(kBoot)[0] = '#';
         std::memcpy(fb.FlashAt(0xFFFFF8), "$BOOTEFI", 8);
       },
       UF_SKIP_BOARD_CHECK, kResultNoBootBlock, kIntegrity},
      // Its fields would run past the window: the block does not count.
      {"$BOOTEFI$ 100 bytes before the end",
       [](FlashBoard& fb) {
         // A block at 0xFFFF9C has its whole signature inside the window, but its project code
         // would be at 0x100000A.
         fb.FlashAt(kBoot)[0] = '#';
         std::memcpy(fb.FlashAt(0x1000000 - 100), "$BOOTEFI$", 9);
       },
       UF_SKIP_BOARD_CHECK, kResultNoBootBlock, kIntegrity},
      // The block is the first full "$BOOTEFI$" in the top window, wherever near misses,
      // repeats and overlaps put it: a block taken from the wrong place fails the checks.
      {"near misses before the block",
       [](FlashBoard& fb) {
         // The fragments all break off before a full signature. The '$' put next to the block
         // makes "$$BOOTEFI$", where a search that skips the second '$' after a mismatch would
         // miss the block.
         Put(fb, kBoot - 64, "$BOOTEFI#$BOOTEF$BOOT$$$BOOTEFI");
         Put(fb, kBoot - 1, "$");
       },
       0, 0, kValidated},
      {"a signature overlapping the block's own starts first",
       [](FlashBoard& fb) { Put(fb, kBoot - 8, "$BOOTEFI"); }, 0, kResultProjectMismatch,
       kIntegrity},
      {"a foreign block at the bottom of the window wins",
       [](FlashBoard& fb) { Put(fb, 0xF00000, "$BOOTEFI$"); }, 0, kResultProjectMismatch,
       kIntegrity},
      {"the only block at the last start that fits",
       [](FlashBoard& fb) {
         fb.FlashAt(kBoot)[0] = '#';
         Put(fb, kLast, "$BOOTEFI$");
       },
       UF_SKIP_BOARD_CHECK, 0, kValidated},
      {"the only block one byte further",
       [](FlashBoard& fb) {
         // One byte past kLast the project code falls on 0x1000000, just outside the window, so
         // this and the case before pin the limit from both sides.
         fb.FlashAt(kBoot)[0] = '#';
         Put(fb, kLast + 1, "$BOOTEFI$");
       },
       UF_SKIP_BOARD_CHECK, kResultNoBootBlock, kIntegrity},
      {"layout check with UF_SKIP_MAIN_REGIONS",
       [](FlashBoard& fb) { fb.FlashAt(0xCD0028)[0] = 'X'; }, UF_SKIP_MAIN_REGIONS,
       kResultLayoutMismatch, kIntegrity},
      {"layout check skipped with UF_SKIP_FV_CHECK",
       [](FlashBoard& fb) { fb.FlashAt(0xCD0028)[0] = 'X'; },
       UF_SKIP_MAIN_REGIONS | UF_SKIP_FV_CHECK, 0, "Image validation sucessfully completed. "},
      {"layout not looked at without UF_SKIP_MAIN_REGIONS",
       [](FlashBoard& fb) { fb.FlashAt(0x500028)[0] = 'X'; }, 0, 0,
       "Image validation sucessfully completed. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    auto capsule = fb.CapsuleOfFlash();
    // The change must come after the capsule is taken from the flash: the capsule then keeps the
    // original identity and only the running firmware differs. The other way round both would
    // carry the change and agree.
    c.change(fb);
    ULOX_caller_id = kSelfWriting;
    const size_t mark = fb.Mark();
    const CallResult r = Check(capsule, c.flags);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.message, c.message);
    // Accepted cases are left out, since a check that passes the board checks may go on to the
    // flash sequence and its post codes.
    if (c.result != 0) {
      EXPECT_TRUE(fb.PostCodes(mark).empty()) << "board checks fail before the flash sequence";
    }
  }
}

TEST(FlashBoardChecks, ModuleTextsAreNotTakenFromTheExportedBuildData) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  // The exported text is writable by the caller, so a check that compared against it would now
  // fail with a model mismatch.
  std::strcpy(ULOX_mb, "SOMETHING-ELSE");
  EXPECT_EQ(Check(capsule).result, 0u);
  // ULOX_mb is global and another test compares it, so it is put back. The check above uses
  // EXPECT, which lets this line run even when it fails.
  std::strcpy(ULOX_mb, "ORCHID-Z900-Q-K7");
}

}  // namespace
}  // namespace flashtest
