#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// One acquisition module model of the built-in catalogue.
struct ModelInfo {
  int modelId;
  std::string_view modelName;
  std::string_view descriptor;
  int channels;
  std::uint16_t startRegister;
  std::uint16_t registerSpan;
  int currentDivisor;
  int voltageDivisor;
  int ethernet;
  int layoutKind;  // 0 currents only, 1 four channels with current and voltage, 2 three-phase

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

inline constexpr int kModelCount = 16;
inline constexpr int kLayoutCurrentOnly = 0;
inline constexpr int kLayoutCurrentVoltage = 1;
inline constexpr int kLayoutThreePhase = 2;
inline constexpr int kThreePhaseModelId = 13;

// The catalogue in its fixed row order; the row index is the position in the editor's model list.
const std::array<ModelInfo, kModelCount>& ModelCatalogue();

// The first row whose modelId equals the id; row 0 when none does.
const ModelInfo& FindModelById(int modelId);

// The first row whose modelName equals the text ignoring case; none when no row does.
std::optional<ModelInfo> FindModelByName(std::string_view name);

// The row at the given index; an index outside 0 to 15 stands for row 0.
const ModelInfo& ModelByRow(int row);

// The row index of the row that FindModelById gives for the id.
int ModelRowOfId(int modelId);

// Number of holding registers read for the model: channels for layout 0, 8 for layout 1, 9 for layout 2.
int RegisterCount(const ModelInfo& model);

}  // namespace velmora
