/*
 * Checks the model catalogue against a hand-written copy of the published table, row by row and
 * field by field. For each row it also checks that lookup by id, by row index and by name all
 * return that same row. Further tests cover the fallbacks: unknown ids and out-of-range rows stand
 * for row zero, and name lookup ignores ASCII case but rejects partial or padded names. The last
 * test covers the register count for each layout kind.
 */
#include "model/model_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// One expected catalogue row; the model's descriptor is not stored here but rebuilt from name and
// capability in the loop.
struct ExpectedRow {
  int modelId;
  const char* name;
  const char* capability;
  int channels;
  int startRegister;
  int registerSpan;
  int currentDivisor;
  int voltageDivisor;
  int ethernet;
  int layoutKind;
};

// The published table of module models, in row order.
const ExpectedRow kExpected[] = {
    {0, "QX-16C-R1", "16I  RS485", 16, 8, 24, 100, 10, 0, 0},
    {7, "QX-16C-R2", "16I  RS485", 16, 8, 24, 100, 10, 0, 0},
    {10, "QX-16C-DIO", "16I+DIO", 16, 8, 24, 100, 10, 1, 0},
    {9, "QX-16C-DIE", "16I+DI ETH", 16, 8, 24, 100, 10, 1, 0},
    {1, "QX-12C-R1", "12I  RS485", 12, 8, 20, 100, 10, 0, 0},
    {2, "QX-12C-E1", "12I  Ethernet", 12, 8, 20, 100, 10, 1, 0},
    {15, "QX-10C-R1", "10I  RS485", 10, 8, 18, 100, 10, 0, 0},
    {3, "QX-8C-R1", "8I   RS485", 8, 8, 16, 100, 10, 0, 0},
    {4, "QX-8C-R2", "8I   RS485", 8, 8, 16, 100, 10, 0, 0},
    {8, "QX-8C-R3", "8I   RS485", 8, 8, 16, 100, 10, 0, 0},
    {5, "QX-5C-R1", "5I   RS485", 5, 8, 13, 100, 10, 0, 0},
    {6, "QX-5C-R2", "5I   RS485", 5, 8, 13, 100, 10, 0, 0},
    {14, "QX-5C-R3", "5I   RS485", 5, 8, 23, 100, 10, 0, 0},
    {11, "QX-4CV-R1", "4I/V RS485", 4, 8, 32, 100, 10, 0, 1},
    {12, "QX-4CV-R2", "4I/V RS485", 4, 8, 32, 100, 10, 0, 1},
    {13, "QX-3P-R1", "3P I/V RS485", 6, 8, 33, 100, 10, 0, 2},
};

TEST(ModelCatalogue, EveryRowMatchesThePublishedTable) {
  const auto& catalogue = ModelCatalogue();
  // Asserting the size first stops the loop below from indexing past either array when the counts
  // differ.
  ASSERT_EQ(catalogue.size(), std::size(kExpected));
  for (std::size_t row = 0; row < catalogue.size(); ++row) {
    // Tags every failure inside this iteration with its row index, since several rows share names'
    // prefixes and values.
    SCOPED_TRACE("row " + std::to_string(row));
    const ModelInfo& model = catalogue[row];
    const ExpectedRow& expected = kExpected[row];
    EXPECT_EQ(model.modelId, expected.modelId);
    EXPECT_EQ(model.modelName, expected.name);
    // The descriptor is the name padded with spaces to 17 characters, then the capability;
    // "QX-8C-R1" (8 characters) gets 9 spaces before "8I   RS485".
    std::string descriptor = expected.name;
    descriptor.resize(17, ' ');
    EXPECT_EQ(model.descriptor, descriptor + expected.capability);
    EXPECT_EQ(model.channels, expected.channels);
    EXPECT_EQ(model.startRegister, expected.startRegister);
    EXPECT_EQ(model.registerSpan, expected.registerSpan);
    EXPECT_EQ(model.currentDivisor, expected.currentDivisor);
    EXPECT_EQ(model.voltageDivisor, expected.voltageDivisor);
    EXPECT_EQ(model.ethernet, expected.ethernet);
    EXPECT_EQ(model.layoutKind, expected.layoutKind);

    // Every lookup leads back to the same row.
    EXPECT_EQ(FindModelById(expected.modelId), model);
    // Row and id are distinct: id 13 sits at row 15 and id 15 at row 6, so this catches lookups
    // that index by id.
    EXPECT_EQ(ModelRowOfId(expected.modelId), static_cast<int>(row));
    EXPECT_EQ(ModelByRow(static_cast<int>(row)), model);
    const auto byName = FindModelByName(expected.name);
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(*byName, model);
  }
}

// Ids outside the table, including the largest int, and rows below zero or past the last all
// resolve to row zero, which holds id 0.
TEST(ModelCatalogue, UnknownIdsAndRowsStandForRowZero) {
  for (const int id : {16, -1, 100, 2147483647}) {
    EXPECT_EQ(FindModelById(id), ModelCatalogue()[0]) << id;
    EXPECT_EQ(ModelRowOfId(id), 0) << id;
  }
  for (const int row : {-1, 16, 1000}) {
    EXPECT_EQ(ModelByRow(row), ModelCatalogue()[0]) << row;
  }
  // Spot checks that id lookup reaches rows out of id order and that the three-phase model reports
  // 6 channels.
  const ModelInfo& threePhase = FindModelById(13);
  EXPECT_EQ(ModelRowOfId(13), 15);
  EXPECT_EQ(threePhase.channels, 6);
  EXPECT_EQ(threePhase.layoutKind, kLayoutThreePhase);
  EXPECT_EQ(FindModelById(2).channels, 12);
  EXPECT_EQ(FindModelById(2).ethernet, 1);
  EXPECT_EQ(FindModelById(15).channels, 10);
  EXPECT_EQ(FindModelById(15).ethernet, 0);
}

TEST(ModelCatalogue, NameLookupIgnoresCaseButNeedsTheWholeName) {
  const auto lower = FindModelByName("qx-8c-r2");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->modelId, 4);
  EXPECT_EQ(*lower, ModelByRow(8));
  const auto mixed = FindModelByName("Qx-3p-R1");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->modelId, 13);
  // The empty string, prefixes, longer names and names with a leading or trailing space all miss,
  // so matching neither trims nor matches partially.
  for (const char* text : {"", "QX-8C", "QX-16C-R", "QX-16C-R12", " QX-8C-R2", "QX-8C-R2 "}) {
    EXPECT_FALSE(FindModelByName(text).has_value()) << '"' << text << '"';
  }
}

// Layout 0 gives one register per channel (16, 10, 5); the 4-channel layout-1 models give 8 and
// the 6-channel three-phase model gives 9.
TEST(ModelCatalogue, RegisterCountFollowsTheLayout) {
  EXPECT_EQ(RegisterCount(FindModelById(0)), 16);
  EXPECT_EQ(RegisterCount(FindModelById(15)), 10);
  EXPECT_EQ(RegisterCount(FindModelById(5)), 5);
  EXPECT_EQ(RegisterCount(FindModelById(11)), 8);
  EXPECT_EQ(RegisterCount(FindModelById(12)), 8);
  EXPECT_EQ(RegisterCount(FindModelById(13)), 9);
}

}  // namespace
}  // namespace velmora
