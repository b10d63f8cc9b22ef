/*
 * Holds the fixed model table and the lookups over it. Lookups by id or by row fall back to row 0
 * when nothing matches, so they always return a reference into the table; only the lookup by name
 * can report that none exists. Row order gives the editor's list position and is independent of
 * modelId.
 */
#include "model/model_catalogue.h"

#include "model/text_units.h"

namespace velmora {

namespace {

// Each descriptor is the name padded with blanks to 17 characters, then the capability text.
constexpr std::array<ModelInfo, kModelCount> kCatalogue = {
    ModelInfo{0, "QX-16C-R1", "QX-16C-R1        16I  RS485", 16, 8, 24, 100, 10, 0, 0},  // row 0
    ModelInfo{7, "QX-16C-R2", "QX-16C-R2        16I  RS485", 16, 8, 24, 100, 10, 0, 0},  // row 1
    ModelInfo{10, "QX-16C-DIO", "QX-16C-DIO       16I+DIO", 16, 8, 24, 100, 10, 1, 0},  // row 2
    ModelInfo{9, "QX-16C-DIE", "QX-16C-DIE       16I+DI ETH", 16, 8, 24, 100, 10, 1, 0},  // row 3
    ModelInfo{1, "QX-12C-R1", "QX-12C-R1        12I  RS485", 12, 8, 20, 100, 10, 0, 0},  // row 4
    ModelInfo{2, "QX-12C-E1", "QX-12C-E1        12I  Ethernet", 12, 8, 20, 100, 10, 1, 0},  // row 5
    ModelInfo{15, "QX-10C-R1", "QX-10C-R1        10I  RS485", 10, 8, 18, 100, 10, 0, 0},  // row 6
    ModelInfo{3, "QX-8C-R1", "QX-8C-R1         8I   RS485", 8, 8, 16, 100, 10, 0, 0},  // row 7
    ModelInfo{4, "QX-8C-R2", "QX-8C-R2         8I   RS485", 8, 8, 16, 100, 10, 0, 0},  // row 8
    ModelInfo{8, "QX-8C-R3", "QX-8C-R3         8I   RS485", 8, 8, 16, 100, 10, 0, 0},  // row 9
    ModelInfo{5, "QX-5C-R1", "QX-5C-R1         5I   RS485", 5, 8, 13, 100, 10, 0, 0},  // row 10
    ModelInfo{6, "QX-5C-R2", "QX-5C-R2         5I   RS485", 5, 8, 13, 100, 10, 0, 0},  // row 11
    ModelInfo{14, "QX-5C-R3", "QX-5C-R3         5I   RS485", 5, 8, 23, 100, 10, 0, 0},  // row 12
    ModelInfo{11, "QX-4CV-R1", "QX-4CV-R1        4I/V RS485", 4, 8, 32, 100, 10, 0, 1},  // row 13
    ModelInfo{12, "QX-4CV-R2", "QX-4CV-R2        4I/V RS485", 4, 8, 32, 100, 10, 0, 1},  // row 14
    ModelInfo{13, "QX-3P-R1", "QX-3P-R1         3P I/V RS485", 6, 8, 33, 100, 10, 0, 2},  // row 15
};

}  // namespace

const std::array<ModelInfo, kModelCount>& ModelCatalogue() { return kCatalogue; }

// An unknown id gives row 0, the model with id 0.
const ModelInfo& FindModelById(int modelId) { return kCatalogue[static_cast<std::size_t>(ModelRowOfId(modelId))]; }

// Returns a copy; its string_views refer to string literals, which live for the whole program.
std::optional<ModelInfo> FindModelByName(std::string_view name) {
  for (const ModelInfo& model : kCatalogue) {
    if (EqualsIgnoreAsciiCase(model.modelName, name)) {
      return model;
    }
  }
  return std::nullopt;
}

// Indexes below 0 or at 16 and above give row 0.
const ModelInfo& ModelByRow(int row) {
  if (row < 0 || row >= kModelCount) {
    row = 0;
  }
  return kCatalogue[static_cast<std::size_t>(row)];
}

// A linear scan returning the first match. The table's sixteen ids are all different, so the match
// is unique.
int ModelRowOfId(int modelId) {
  for (int row = 0; row < kModelCount; ++row) {
    if (kCatalogue[static_cast<std::size_t>(row)].modelId == modelId) {
      return row;
    }
  }
  return 0;
}

// Example: the last row has 6 channels but layout 2, so 9 registers are read. A layout outside 1
// and 2 uses the channel count.
int RegisterCount(const ModelInfo& model) {
  switch (model.layoutKind) {
    case kLayoutCurrentVoltage:
      return 8;
    case kLayoutThreePhase:
      return 9;
    default:
      return model.channels;
  }
}

}  // namespace velmora
