#pragma once

#include <QtGlobal>

namespace velmora {

// The product's name and version as the windows show them. The texts are marked for translation
// in the context "velmora::ProductInfo".
inline constexpr const char* kProductTitle =
    QT_TRANSLATE_NOOP("velmora::ProductInfo", "澜衡采集模块监测系统");
inline constexpr const char* kProductVersion = "V1.0";

// The maker's details shown by the About dialog. They are kept in this one place so that a
// build for another maker changes only this file.
inline constexpr const char* kMakerCompany = "Velmora Instruments (example)";
inline constexpr const char* kMakerParagraph = QT_TRANSLATE_NOOP(
    "velmora::ProductInfo",
    "Velmora Instruments (example) 从事工业现场电流、电压采集模块与监测软件的研发、生产和技术服务，"
    "为配电、产线与设备监测提供成套的采集方案。");
inline constexpr const char* kMakerWebSite = "https://www.velmora.example";
inline constexpr const char* kMakerEmail = "service@velmora.example";
// The licence of the program, as LICENSE and the package's copyright file give it.
inline constexpr const char* kMakerLegalLine =
    QT_TRANSLATE_NOOP("velmora::ProductInfo",
                      "Copyright (C) 2026 Velmora Instruments (example)。本软件是自由软件，按 GNU "
                      "通用公共许可证第 3 版或（由您选择）任何更新的版本（GPL-3.0-or-later）发布。");

}  // namespace velmora
