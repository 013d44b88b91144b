// Pins of a group's rows: each group's test holds the rows it expects (written with the same
// ItemRow syntax as the group's own table, from the item tables of the documentation) against
// the rows the chain actually built, so that a changed slot, id, name, class, constructor
// argument, descriptor word or form in any row fails the suite.
//
//   const ItemRow kExpected[] = {
//       {1, 0x00060001, "Item flag", Make<C_VALUE_ITEM>(64), {.flags = 0x40000000}, REGISTERED},
//       ...
//   };
//   RunGroupChain(GeneralChain);
//   ExpectRowsBuilt(kExpected);
//
// A row's class is compared through the class Make names (no run-time type information), its
// constructor arguments word by word; pointer arguments (variable names, GUIDs, option lists)
// compare by address, so the expected row names the same constant as the group's table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "core/registry.h"

// The descriptor BuildItem hands the class constructor for this row (for a hidden row the id
// alone).
ItemDescriptor RowDescriptor(const ItemRow& row);

// "slot 53 id 0300FF13", for messages.
std::string RowName(const ItemRow& row);

// Field-by-field comparison of a built row with the expected one.
void ExpectSameRow(const ItemRow& actual, const ItemRow& expected);

// Descriptor word by word (option lists by their texts).
void ExpectSameDescriptor(const ItemDescriptor& actual, const ItemDescriptor& expected);

// The build-record entry of the item built in slot, or null when that slot was not built.
const ItemBuildEntry* BuiltEntry(uint32_t slot);

// The rows were built one right after another in this order, each from a row equal to the
// expected one, and each object sits in its slot.
void ExpectRowsBuilt(std::span<const ItemRow> expected);

// Each expected row's object describes itself (GetInfo) exactly as its row says: for groups
// whose class constructors change nothing in the descriptor.
void ExpectDescribedAsRows(std::span<const ItemRow> expected);
