// The generic classes as the host and other items see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstring>

#include "core/registry.h"
#include "tests/core/plugin_fixture.h"
#include "tests/items/slot_calls.h"

namespace {

// A stored item over a backing word that counts its reads and writes, and that can be out of
// reach.
struct BackingStore {
  // `reads` counts attempts, including those that fail; `writes` holds the values that landed, in
  // order.
  uint32_t word = 0;
  bool reachable = true;
  int reads = 0;
  std::vector<uint32_t> writes;
};

class C_COUNTING_ITEM : public C_STORED_ITEM {
 public:
  // The item keeps a pointer and does not own the store. The tests declare the store before the
  // item, so it is destroyed after it.
  C_COUNTING_ITEM(const ItemDescriptor* descriptor, BackingStore* store)
      : C_STORED_ITEM(descriptor), store_(store) {}
  bool ReadValue(uint32_t* destination) override {
    // Counted before the store's reach is considered, so a test can tell a failed read from an
    // answer out of the cache.
    ++store_->reads;
    *destination = store_->reachable ? store_->word : 0;
    return store_->reachable;
  }
  bool WriteValue(uint32_t value) override {
    // A value that cannot be stored is not recorded, and the false result tells the base class not
    // to cache it. `word` is left alone on success too, so a later read that returns the new value
    // must come from the cache.
    if (store_->reachable) {
      store_->writes.push_back(value);
    }
    return store_->reachable;
  }

 private:
  BackingStore* store_;
};

ItemDescriptor DescriptorWithDefault(uint32_t defaultValue) {
  // The count stays 0 and the options null, which describes no range, so a set of any value passes
  // the range check.
  ItemDescriptor d{};
  d.id = 0x0B070061;
  d.defaultValue = defaultValue;
  return d;
}

TEST(StoredItemTest, FirstReadGoesToTheStoreAndSetsTheDefaultBit) {
  struct Case {
    uint32_t defaultValue, stored, status;
  };
  // 0x21 is done (0x01) with the default bit (0x20), set when the value equals the descriptor's
  // default. A stored 6 against a default of 5 gives plain 0x01, and a default of 0 counts like
  // any other.
  const Case cases[] = {{5, 5, 0x21}, {5, 6, 0x01}, {0, 0, 0x21}};
  for (const Case& c : cases) {
    BackingStore store;
    store.word = c.stored;
    const ItemDescriptor d = DescriptorWithDefault(c.defaultValue);
    C_COUNTING_ITEM item(&d, &store);
    // The second pass checks that an answer from the cache carries the same status bits as the one
    // from the store.
    for (int i = 0; i < 2; ++i) {
      const ItemStatus status = GetItemOf(item);
      EXPECT_EQ(status.status, c.status) << "default " << c.defaultValue << " stored " << c.stored;
      EXPECT_EQ(status.value, c.stored);
    }
    EXPECT_EQ(store.reads, 1) << "the second read answers from the cache";
  }
}

TEST(StoredItemTest, CacheIgnoresLaterChangesOfTheStore) {
  BackingStore store;
  store.word = 3;
  const ItemDescriptor d = DescriptorWithDefault(0);
  C_COUNTING_ITEM item(&d, &store);
  GetItemOf(item);
  store.word = 4;
  EXPECT_EQ(GetItemOf(item).value, 3u);
}

TEST(StoredItemTest, StoreReadingMinusOneIsReadAgainEveryTime) {
  BackingStore store;
  // The cache uses this value to mean "nothing read yet", so a store that holds it cannot be
  // cached. The two gets below cost two reads; once the word is 8, the third read fills the cache
  // and the fourth get costs none.
  store.word = 0xFFFFFFFF;
  const ItemDescriptor d = DescriptorWithDefault(0);
  C_COUNTING_ITEM item(&d, &store);
  EXPECT_EQ(GetItemOf(item).value, 0xFFFFFFFFu);
  EXPECT_EQ(GetItemOf(item).status, STATUS_DONE);
  EXPECT_EQ(store.reads, 2);
  store.word = 8;
  EXPECT_EQ(GetItemOf(item).value, 8u);
  GetItemOf(item);
  EXPECT_EQ(store.reads, 3);
}

TEST(StoredItemTest, SetWithoutApplyWritesNothingAndKeepsTheCache) {
  BackingStore store;
  store.word = 2;
  const ItemDescriptor d = DescriptorWithDefault(0);
  C_COUNTING_ITEM item(&d, &store);
  GetItemOf(item);
  // Without the apply bit the set is answered as done but changes nothing, so the get at the end
  // still returns the 2 read at first.
  EXPECT_EQ(SetItemOf(item, 9, 0).status, STATUS_DONE);
  EXPECT_EQ(SetItemOf(item, 9, 0x02).status, STATUS_DONE) << "only bit 0 applies";
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(GetItemOf(item).value, 2u);
}

TEST(StoredItemTest, AppliedSetIsCachedAndWrittenWithoutReadingTheStore) {
  BackingStore store;
  const ItemDescriptor d = DescriptorWithDefault(7);
  C_COUNTING_ITEM item(&d, &store);
  // The cache has not been filled yet. The applied set fills it, so the get answers 7 with the
  // default bit, although the store's word is still 0 and was not read.
  EXPECT_EQ(SetItemOf(item, 7, OPERATION_APPLY).status, STATUS_DONE);
  const ItemStatus status = GetItemOf(item);
  EXPECT_EQ(status.value, 7u);
  EXPECT_EQ(status.status, 0x21u);
  EXPECT_EQ(store.reads, 0);
  EXPECT_THAT(store.writes, ::testing::ElementsAre(7u));
}

// A store out of reach is a failure, never a value: nothing is cached, so the next read goes to
// the store again, and a write that did not land leaves the cache as it was.
TEST(StoredItemTest, StoreOutOfReachFailsAndKeepsTheCacheAsItWas) {
  BackingStore store;
  store.word = 5;
  store.reachable = false;
  const ItemDescriptor d = DescriptorWithDefault(5);
  C_COUNTING_ITEM item(&d, &store);
  ItemStatus status = GetItemOf(item);
  EXPECT_EQ(status.status, STATUS_FAILED);
  // If the cache took the value before the write had succeeded, the next get would answer 3 as
  // done instead of failing.
  EXPECT_EQ(SetItemOf(item, 3, OPERATION_APPLY).status, STATUS_FAILED);
  EXPECT_EQ(GetItemOf(item).status, STATUS_FAILED) << "the value not written was not cached";
  // One read for each of the two failed gets; the failed set between them did not read.
  EXPECT_EQ(store.reads, 2);

  store.reachable = true;
  status = GetItemOf(item);
  EXPECT_EQ(status.status, 0x21u);
  EXPECT_EQ(status.value, 5u);
  // The cache now holds 5. A failed set must neither replace it with 3 nor empty it, since a get
  // would then have to go to the unreachable store.
  store.reachable = false;
  EXPECT_EQ(SetItemOf(item, 3, OPERATION_APPLY).status, STATUS_FAILED);
  EXPECT_EQ(SetItemOf(item, 3, 0).status, STATUS_DONE) << "without apply nothing goes to the store";
  status = GetItemOf(item);
  EXPECT_EQ(status.status, 0x21u) << "from the cache, which kept 5";
  EXPECT_EQ(status.value, 5u);
  // The third read is the one made while the store was reachable; the last get was answered from
  // the cache.
  EXPECT_EQ(store.reads, 3);
  EXPECT_TRUE(store.writes.empty());
}

TEST(StoredItemTest, BaseClassStoreReadsMinusOneAndWritesNowhere) {
  const ItemDescriptor d = DescriptorWithDefault(0);
  C_STORED_ITEM item(&d);
  // The base class has nothing behind it, and its read gives the same value that marks an empty
  // cache. Its write reports success, so an applied 1 is cached and returned from then on.
  EXPECT_EQ(GetItemOf(item).value, 0xFFFFFFFFu);
  EXPECT_EQ(SetItemOf(item, 1, OPERATION_APPLY).status, STATUS_DONE);
  EXPECT_EQ(GetItemOf(item).value, 1u);
}

// The one rule for values: a value the descriptor does not offer is refused before the cache
// or the store is touched, whatever the operation asks for.
TEST(StoredItemTest, ValueTheDescriptorDoesNotOfferIsRefusedAndTouchesNothing) {
  // The null at index 2 is a gap: that index lies below the count of 4 but is not offered.
  static const char* const kOptions[] = {"Auto", "Manual", nullptr, "Profile"};
  struct Case {
    const char* what;
    uint32_t count;
    const char* const* options;
    uint32_t value, operation, status;
  };
  // With a count of 2 the indexes 0 and 1 pass and 2 does not; 0xFFFFFFFF is compared as unsigned
  // and so is too large. The value 7 is refused even with operation 0, so the range check comes
  // before the look at the apply bit. A count of 0 switches the check off.
  const Case cases[] = {
      {"switch 0", 2, nullptr, 0, OPERATION_APPLY, STATUS_DONE},
      {"switch 1", 2, nullptr, 1, OPERATION_APPLY, STATUS_DONE},
      {"switch 2", 2, nullptr, 2, OPERATION_APPLY, STATUS_OUT_OF_RANGE},
      {"switch -1", 2, nullptr, 0xFFFFFFFF, OPERATION_APPLY, STATUS_OUT_OF_RANGE},
      {"switch 7 without apply", 2, nullptr, 7, 0, STATUS_OUT_OF_RANGE},
      {"switch 7 with bit 1", 2, nullptr, 7, 0x03, STATUS_OUT_OF_RANGE},
      {"last index", 221, nullptr, 220, OPERATION_APPLY, STATUS_DONE},
      {"index at count", 221, nullptr, 221, OPERATION_APPLY, STATUS_OUT_OF_RANGE},
      {"named option", 4, kOptions, 3, OPERATION_APPLY, STATUS_DONE},
      {"option not offered", 4, kOptions, 2, OPERATION_APPLY, STATUS_OUT_OF_RANGE},
      {"option past the list", 4, kOptions, 4, OPERATION_APPLY, STATUS_OUT_OF_RANGE},
      {"no range described", 0, nullptr, 0x12345678, OPERATION_APPLY, STATUS_DONE},
  };
  for (const Case& c : cases) {
    BackingStore store;
    store.word = 1;
    ItemDescriptor d = DescriptorWithDefault(0);
    d.count = c.count;
    d.options = c.options;
    C_COUNTING_ITEM item(&d, &store);
    // Fills the cache with 1 first, so that a refused set can be seen to leave it alone.
    GetItemOf(item);
    const ItemStatus status = SetItemOf(item, c.value, c.operation);
    EXPECT_EQ(status.status, c.status) << c.what;
    EXPECT_EQ(status.value, c.value) << c.what;
    // A write is expected when the value was accepted and bit 0 of the operation is set. In all
    // other cases the store sees nothing and the cache keeps its 1.
    const bool applied = c.status == STATUS_DONE && (c.operation & OPERATION_APPLY) != 0;
    EXPECT_EQ(store.writes.size(), applied ? 1u : 0u) << c.what;
    EXPECT_EQ(GetItemOf(item).value, applied ? c.value : 1u) << c.what << ": the cache";
  }
}

TEST(GenericItemTest, DescriptorOffersIndexesBelowCountAndNamedOptionsOnly) {
  static const char* const kOptions[] = {nullptr, "Extreme"};
  ItemDescriptor d{};
  // A count of 0 describes no range at all, so even the largest value passes.
  EXPECT_TRUE(DescriptorOffers(d, 0xFFFFFFFF)) << "no count, no range";
  d.count = 1;
  EXPECT_TRUE(DescriptorOffers(d, 0));
  EXPECT_FALSE(DescriptorOffers(d, 1));
  d.count = 2;
  d.options = kOptions;
  // With a list of options an index needs both to be below the count and to have a name; index 0
  // has none here.
  EXPECT_FALSE(DescriptorOffers(d, 0));
  EXPECT_TRUE(DescriptorOffers(d, 1));
  EXPECT_FALSE(DescriptorOffers(d, 2));
}

TEST(GenericItemTest, PlainConstAndValueItemsAnswerAsTheirClassSays) {
  ItemDescriptor d{};
  d.id = 0x00060001;
  d.defaultValue = 12;
  C_ITEM plain(&d);
  C_CONST_ITEM constant(&d);
  C_VALUE_ITEM value(&d, 64);
  struct Case {
    C_ITEM* item;
    uint32_t getStatus, getValue;
  };
  // The plain item supports no read and leaves the caller's value as it was, hence the 0x5555 set
  // below. The value item answers its constructor argument 64 and not the default 12.
  const Case cases[] = {{&plain, STATUS_UNSUPPORTED, 0x5555},
                        {&constant, STATUS_DONE, 12},
                        {&value, STATUS_DONE, 64}};
  for (const Case& c : cases) {
    ItemStatus status{};
    status.value = 0x5555;
    c.item->GetItem(&status);
    EXPECT_EQ(status.status, c.getStatus);
    EXPECT_EQ(status.value, c.getValue);
    // A fresh marker, so that the check after the write does not depend on what the read left.
    status.value = 0x7777;
    c.item->SetItem(&status);
    EXPECT_EQ(status.status, STATUS_UNSUPPORTED);
    EXPECT_EQ(status.value, 0x7777u) << "an unsupported write leaves value alone";
  }
}

// ---- the host callback path ----

// Sees what the host's record holds when the item is called, and answers (or not).
class C_SPY_ITEM : public C_ITEM {
 public:
  // An `answer` of 0 makes the item return without touching the record, which is how these tests
  // play an item that does not answer.
  C_SPY_ITEM(const ItemDescriptor* descriptor, uint32_t answer)
      : C_ITEM(descriptor), answer_(answer) {}
  void GetItem(ItemStatus* status) override {
    seenStatus = status->status;
    if (answer_ != 0) {
      status->status = STATUS_DONE;
      status->value = answer_;
    }
  }
  // Notes the status and leaves the record untouched, so a write is not answered whatever
  // `answer_` is.
  void SetItem(ItemStatus* status) override { seenStatus = status->status; }
  uint32_t seenStatus = 0;

 private:
  uint32_t answer_;
};

// The host's index 0 is the item that answers 750, index 1 the one that stays silent.
constexpr ItemRow kSpyRows[] = {
    {20, 0x06030012, "CPU", Make<C_SPY_ITEM>(750), {}, REGISTERED},
    {21, 0x06040001, "CPU Fan", Make<C_SPY_ITEM>(0), {}, REGISTERED},
};
ItemConstructor SpyChain() {
  return ChainOf<kSpyRows>();
}

using HostCallbackTest = PluginTest;

TEST_F(HostCallbackTest, AnsweringItemFillsTheHostsOwnRecord) {
  RunGroupChain(SpyChain);
  ItemStatus status{};
  // A status the item must not see: the callback has to replace it before the call.
  status.status = 0x1234;
  ItemStatus* returned = Zolin_Get(0, &status);
  EXPECT_EQ(returned, &status);
  EXPECT_EQ(status.status, STATUS_DONE);
  EXPECT_EQ(status.value, 750u);
  EXPECT_EQ(ItemInSlotAs<C_SPY_ITEM>(20)->seenStatus, STATUS_PENDING)
      << "the callback presets the status for the item";
}

TEST_F(HostCallbackTest, ItemThatDoesNotAnswerLeavesPendingForTheHostAndIsTraced) {
  RunGroupChain(SpyChain);
  // Building the chain has already traced its own lines, so the new ones are counted from here.
  const size_t before = DebugTexts().size();
  for (bool write : {false, true}) {
    ItemStatus status{};
    ItemStatus* returned = write ? Zolin_Set(1, &status) : Zolin_Get(1, &status);
    EXPECT_EQ(returned, &status);
    EXPECT_EQ(status.status, STATUS_PENDING);
  }
  // One line for the get and one for the set.
  ASSERT_EQ(DebugTexts().size(), before + 2);
  EXPECT_EQ(DebugTexts()[before], "item 06040001 did not answer\r\n");
}

TEST_F(HostCallbackTest, DescribeCallbackCopiesTheWholeRecord) {
  RunGroupChain(SpyChain);
  ItemDescriptor d;
  // Filled with a pattern, so that the null and zero fields checked below must have been written
  // by the call and not merely left alone.
  std::memset(&d, 0xCC, sizeof d);
  Zolin_Describe(1, &d);
  EXPECT_EQ(d.id, 0x06040001u);
  EXPECT_STREQ(d.name, "CPU Fan");
  EXPECT_EQ(d.options, nullptr);
  EXPECT_EQ(d.maximum, 0u);
}

}  // namespace
