// The item pool, the item table, the group chains and the construction of items from rows.
//
// Every item group is one const table of ItemRow, in chain order. The chain links (one
// ItemConstructor per row) and the three host callbacks of each slot are generated from the
// tables by templates, so adding an item is adding a row:
//
//   constexpr ItemRow kGeneralRows[] = {
//       {0, 0x000600A0, nullptr, Make<C_CONST_ITEM>(), {.flags = 0x40000000}, REGISTERED},
//       {1, 0x00060001, "Item flag", Make<C_VALUE_ITEM>(64), {.flags = 0x40000000}, REGISTERED},
//   };
//   ItemConstructor GeneralChain() { return ChainOf<kGeneralRows>(); }
//
// The fields of a row, in order:
//
//   | field | what it holds                                                                  |
//   |-------|--------------------------------------------------------------------------------|
//   | slot  | the item's fixed place in the 167-slot item table; rows that reach another item |
//   |       | name its slot by a constant of core/slots.h                                     |
//   | id    | ItemId: group in bits 31-24, kind in 23-16, index in 15-0                       |
//   | name  | the text the host shows, or nullptr (group markers, hidden items)               |
//   | make  | Make<CLASS>(args...): the class and the arguments its constructor takes after   |
//   |       | the descriptor, e.g. Make<C_OCMR_ITEM>(1, 53) for C_OCMR_ITEM(descriptor,       |
//   |       | width 1, byte offset 53); integers, enums and const pointers (up to             |
//   |       | ITEM_ARG_WORDS integers and ITEM_ARG_POINTERS pointers)                         |
//   | words | the descriptor words after id and name, as designated initialisers              |
//   |       | ({.flags = 0x40000000, .step = 1, .count = 2}); every word not given is 0        |
//   | form  | REGISTERED (traced, described, registered unless the class turns it internal)   |
//   |       | or HIDDEN (descriptor holds the id alone; no trace, no registration)            |
//
// ChainOf checks at compile time that every slot lies in the table and that no two rows of a
// chain share a slot or an id. Rows may stay one per line where that reads better than
// clang-format's split (// clang-format off around the table).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>
#include <type_traits>

#include "core/item.h"

constexpr uint32_t ITEM_POOL_SIZE = 0x400000;  // 4,194,304 bytes
constexpr uint32_t ITEM_TABLE_SLOTS = 167;

// ---- Item pool and item table ----

// size fresh bytes of the pool, or null. The count of bytes handed out stays advanced after a
// refusal, so once one request has been refused every later one is refused as well.
void* ItemPoolAlloc(uint32_t size);
// Bytes handed out so far (including refused requests).
uint32_t ItemPoolUsed();

// The item table: the only way items find one another. Fixed after construction.
extern "C" C_ITEM* ItemTable[ITEM_TABLE_SLOTS];  // NOLINT(bugprone-dynamic-static-initializers)

// The item in a slot, or null for an empty slot or a slot number beyond the table.
inline C_ITEM* ItemInSlot(uint32_t slot) {
  return slot < ITEM_TABLE_SLOTS ? ItemTable[slot] : nullptr;
}
// The item in a slot as its own class, for operations only that class has. The group tables
// fix which class sits in which slot.
template <class T>
T* ItemInSlotAs(uint32_t slot) {
  return static_cast<T*>(ItemInSlot(slot));
}

// Item-to-item access: the operations of the item in a slot, called directly with the
// caller's own record (nothing presets status). An empty slot answers STATUS_FAILED.
void SlotGetItem(uint32_t slot, ItemStatus* status);
void SlotSetItem(uint32_t slot, ItemStatus* status);

// ---- How each item was built, in chain order (for diagnostics tools) ----

enum ItemForm : uint8_t {
  ITEM_FORM_REGISTERED = 0,  // given to the host
  ITEM_FORM_INTERNAL = 1,    // registered form, but its class turned it internal
  ITEM_FORM_HIDDEN = 2,      // hidden form: no trace, no callbacks
};

struct ItemRow;

struct ItemBuildEntry {
  uint8_t slot;
  uint8_t form;        // ItemForm
  const ItemRow* row;  // the row it was built from
};

struct ItemBuildLog {
  uint32_t count;
  ItemBuildEntry entries[ITEM_TABLE_SLOTS];
};

extern "C" ItemBuildLog ItemBuildRecord;  // NOLINT(bugprone-dynamic-static-initializers)

// ---- Host callbacks ----

// The host's view of the plug-in's three per-item callbacks: plain cdecl functions of one
// pointer. InvokeGetItem/InvokeSetItem preset status to STATUS_PENDING, call the item and
// return the host's record.
ItemStatus* InvokeGetItem(C_ITEM* item, ItemStatus* status);
ItemStatus* InvokeSetItem(C_ITEM* item, ItemStatus* status);

// ---- Group chains ----

// An ItemConstructor builds one item and returns the next constructor of its chain; a null
// fn ends the chain.
struct ItemConstructor {
  ItemConstructor (*fn)();
};
using GroupChainFn = ItemConstructor (*)();

constexpr ItemConstructor EndOfChain() {
  return ItemConstructor{nullptr};
}
void RunGroupChain(GroupChainFn chain);

// ---- Rows ----

constexpr size_t ITEM_ARG_POINTERS = 3;
constexpr size_t ITEM_ARG_WORDS = 5;

// Constructor arguments of a row, packed into fixed slots (pointers and integers each in
// their order of appearance).
struct ItemArgs {
  const void* pointer[ITEM_ARG_POINTERS];
  uint32_t word[ITEM_ARG_WORDS];
};

using ItemBuildFn = C_ITEM* (*)(void* memory, const ItemDescriptor* descriptor,
                                const ItemArgs* args);

// Names an item class without run-time type information: one distinct address per class.
using ItemClass = const void*;

// A row's class: which class, its object size and how to construct it in pool memory.
struct ItemFactory {
  ItemClass itemClass;
  uint32_t objectSize;
  ItemBuildFn build;
  ItemArgs args;
  // The UEFI variable of classes bound to one (those that name it as kVariable); their first
  // two integer arguments are the field's width and byte offset. Null for other classes.
  const char16_t* variable = nullptr;
};

// Item objects are carved from the pool one after another, each exactly the size of its class.
// Every block therefore starts aligned for every class as long as no class needs more than the
// pool's alignment and every class's size is a multiple of it (Make checks both).
constexpr size_t ITEM_POOL_ALIGNMENT = alignof(void*);

// The descriptor words of a row after id and name (designated initialisers read like the
// group tables: {.flags = 0x40000000, .step = 1, .count = 2}).
struct ItemWords {
  uint32_t flags = 0;
  uint32_t defaultValue = 0;
  uint32_t base = 0;
  uint32_t step = 0;
  uint32_t count = 0;
  const char* const* options = nullptr;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

enum ItemRowForm : uint8_t {
  REGISTERED = 0,  // traced, described, registered unless the class sets ITEM_FLAG_INTERNAL
  HIDDEN = 1,      // only other items use it: descriptor is the id alone, no trace
};

struct ItemRow {
  uint32_t slot;
  ItemId id;
  const char* name;
  ItemFactory make;
  ItemWords words;
  ItemRowForm form;
};

// Builds one item the way its row's form says.
void BuildItem(const ItemRow& row);

namespace item_rows {

template <class A>  // NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
constexpr bool kIsPointerArg = std::is_pointer_v<A>;

// One byte per item class; its address names the class.
template <class T>
inline const char kClassTag = 0;

template <size_t... I>
struct IndexList {};
template <size_t N, size_t... I>
struct MakeIndexList : MakeIndexList<N - 1, N - 1, I...> {};
template <size_t... I>
struct MakeIndexList<0, I...> {
  using Type = IndexList<I...>;
};

// Position of argument I among the arguments of its own sort (pointer or integer).
template <size_t I, class... A>
constexpr size_t ArgSlot() {
  constexpr bool pointer[] = {kIsPointerArg<A>..., false};
  size_t n = 0;
  for (size_t k = 0; k < I; ++k) {
    if (pointer[k] == pointer[I]) {
      ++n;
    }
  }
  return n;
}

template <class A>
constexpr void PutArg(ItemArgs& args, size_t& pointers, size_t& words, A a) {
  if constexpr (kIsPointerArg<A>) {
    static_assert(std::is_const_v<std::remove_pointer_t<A>>, "row arguments point to const");
    args.pointer[pointers++] = a;
  } else {
    static_assert(std::is_integral_v<A> || std::is_enum_v<A>, "integers, enums or pointers");
    args.word[words++] = static_cast<uint32_t>(a);
  }
}

template <class A>
A TakeArg(const ItemArgs* args, size_t slot) {
  if constexpr (kIsPointerArg<A>) {
    return static_cast<A>(args->pointer[slot]);
  } else {
    return static_cast<A>(args->word[slot]);
  }
}

template <class T, class... A, size_t... I>
C_ITEM* BuildWith(void* memory, const ItemDescriptor* descriptor, const ItemArgs* args,
                  IndexList<I...>) {
  (void)args;
  return new (memory) T(descriptor, TakeArg<A>(args, ArgSlot<I, A...>())...);
}

template <class T, class... A>
C_ITEM* Build(void* memory, const ItemDescriptor* descriptor, const ItemArgs* args) {
  return BuildWith<T, A...>(memory, descriptor, args, typename MakeIndexList<sizeof...(A)>::Type{});
}

template <const auto& Rows>  // NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
constexpr size_t kRowCount = std::extent_v<std::remove_reference_t<decltype(Rows)>>;

constexpr uint32_t kNoRow = 0xFFFFFFFF;

// The first slot (Slots) or id (!Slots) that two rows of the tables share, or kNoRow.
template <bool Slots, const auto&... Tables>
constexpr uint32_t FirstSharedKey() {
  constexpr size_t n = (kRowCount<Tables> + ... + 0);
  uint32_t keys[n + 1] = {};
  size_t k = 0;
  auto collect = [&](const auto& rows) {
    for (const ItemRow& row : rows) {
      keys[k++] = Slots ? row.slot : row.id;
    }
  };
  (collect(Tables), ...);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (keys[i] == keys[j]) {
        return keys[i];
      }
    }
  }
  return kNoRow;
}

// The first slot beyond the item table, or kNoRow.
template <const auto&... Tables>
constexpr uint32_t FirstSlotOutsideTable() {
  uint32_t found = kNoRow;
  auto check = [&](const auto& rows) {
    for (const ItemRow& row : rows) {
      if (found == kNoRow && row.slot >= ITEM_TABLE_SLOTS) {
        found = row.slot;
      }
    }
  };
  (check(Tables), ...);
  return found;
}

template <const auto&... Tables>
struct Chain;

template <>
struct Chain<> {
  static constexpr ItemConstructor First() { return EndOfChain(); }
};

// The constructor of row I of the first table; after the last row the chain goes on with the
// next table.
template <const auto& Rows, const auto&... More>
struct Chain<Rows, More...> {
  template <size_t I>
  static ItemConstructor Construct() {
    BuildItem(Rows[I]);
    return At<I + 1>();
  }
  template <size_t I>
  static constexpr ItemConstructor At() {
    if constexpr (I < kRowCount<Rows>) {
      return ItemConstructor{&Construct<I>};
    } else {
      return Chain<More...>::First();
    }
  }
  static constexpr ItemConstructor First() { return At<0>(); }
};

}  // namespace item_rows

// The class of a row, with the arguments its constructor takes after the descriptor.
template <class T, class... A>
constexpr ItemFactory Make(A... args) {
  static_assert(std::is_base_of_v<C_ITEM, T>, "items derive from C_ITEM");
  static_assert(std::is_constructible_v<T, const ItemDescriptor*, A...>,
                "the class takes these arguments after its descriptor");
  static_assert(alignof(T) <= ITEM_POOL_ALIGNMENT && sizeof(T) % ITEM_POOL_ALIGNMENT == 0,
                "pool blocks are not rounded up: keep wider fields (64-bit values on i686) out "
                "of item classes, or split them into 32-bit words");
  ItemFactory factory{
      &item_rows::kClassTag<T>, static_cast<uint32_t>(sizeof(T)), &item_rows::Build<T, A...>, {}};
  size_t pointers = 0;
  size_t words = 0;
  (item_rows::PutArg(factory.args, pointers, words, args), ...);
  (void)pointers;
  (void)words;
  if constexpr (requires { T::kVariable; }) {
    factory.variable = T::kVariable;
  }
  return factory;
}

// The class a row's Make names, for comparisons with a row's factory.
template <class T>
constexpr ItemClass ItemClassOf() {
  return &item_rows::kClassTag<T>;
}

// The first constructor of a chain made of one or more row tables, in that order. A failed
// check below shows the offending slot or id in the compiler's message.
template <const auto&... Tables>
constexpr ItemConstructor ChainOf() {
  static_assert(item_rows::FirstSlotOutsideTable<Tables...>() == item_rows::kNoRow,
                "every row names a slot of the 167-slot table");
  static_assert(item_rows::FirstSharedKey<true, Tables...>() == item_rows::kNoRow,
                "two rows of this chain share a slot");
  static_assert(item_rows::FirstSharedKey<false, Tables...>() == item_rows::kNoRow,
                "two rows of this chain share an id");
  return item_rows::Chain<Tables...>::First();
}

// ---- The twelve group chains, in the entry point's order ----

ItemConstructor GeneralChain();       // 0x00, core/general_items.cpp
ItemConstructor OverclockingChain();  // 0x03, items/overclocking/chain.cpp
ItemConstructor FanChain();           // 0x04, items/fan
ItemConstructor HwmonChain();         // 0x06, items/hwmon
ItemConstructor OcProfileChain();     // 0x09, items/overclocking
ItemConstructor PowerChain();         // 0x0B, items/power
ItemConstructor LoadLineChain();      // 0x0E, items/overclocking
ItemConstructor BootChain();          // 0x10, items/boot
ItemConstructor WatchdogChain();      // 0x11, items/boot
ItemConstructor LightingChain();      // 0x13, items/boot
ItemConstructor EmptyChain();         // the two empty places of the order
