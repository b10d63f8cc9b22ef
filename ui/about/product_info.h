#pragma once

namespace velmora {

// The maker's details shown by the About dialog, kept in one place.
inline constexpr const char* kMakerCompany = "Velmora Instruments (example)";
inline constexpr const char* kMakerWebSite = "https://www.velmora.example";
inline constexpr const char* kMakerEmail = "service@velmora.example";

}  // namespace velmora
