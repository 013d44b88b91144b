// Pins a group's rows against the documented table: slot, id, name, class and constructor
// arguments, descriptor words and form, row by row in chain order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/registry.h"

// Rows are paired by index, so both tables must hold them in the same order; one inserted row
// shifts every pair after it.
inline void ExpectRowsEqual(const ItemRow* actual, size_t actualCount, const ItemRow* expected,
                            size_t expectedCount) {
  // Returns on a length mismatch, before the loop could index past the shorter table.
  ASSERT_EQ(actualCount, expectedCount);
  for (size_t i = 0; i < expectedCount; ++i) {
    const ItemRow& a = actual[i];
    const ItemRow& e = expected[i];
    SCOPED_TRACE("row " + std::to_string(i) + ", slot " + std::to_string(e.slot));
    EXPECT_EQ(a.slot, e.slot);
    EXPECT_EQ(a.id, e.id);
    if (e.name == nullptr) {
      EXPECT_EQ(a.name, nullptr);
    } else {
      // A missing name ends the whole comparison here, leaving this row's other fields and the
      // later rows unchecked.
      ASSERT_NE(a.name, nullptr);
      EXPECT_STREQ(a.name, e.name);
    }
    EXPECT_EQ(a.make.build, e.make.build) << "class or constructor argument types";
    EXPECT_EQ(a.make.objectSize, e.make.objectSize);
    for (size_t w = 0; w < ITEM_ARG_WORDS; ++w) EXPECT_EQ(a.make.args.word[w], e.make.args.word[w]);
    for (size_t p = 0; p < ITEM_ARG_POINTERS; ++p)
      EXPECT_EQ(a.make.args.pointer[p], e.make.args.pointer[p]);
    EXPECT_EQ(a.words.flags, e.words.flags);
    EXPECT_EQ(a.words.defaultValue, e.words.defaultValue);
    EXPECT_EQ(a.words.base, e.words.base);
    EXPECT_EQ(a.words.step, e.words.step);
    EXPECT_EQ(a.words.count, e.words.count);
    // Compared by address: the expected row must name the same option array, and a copy with equal
    // texts fails.
    EXPECT_EQ(a.words.options, e.words.options);
    EXPECT_EQ(a.words.minimum, e.words.minimum);
    EXPECT_EQ(a.words.maximum, e.words.maximum);
    EXPECT_EQ(a.form, e.form);
  }
}
