// The names the desktop knows the program by: its data and settings
// folders, its keyring entries and its autostart entry are filed under
// them. The app's configuration repeats them; they live here so the
// platform's defaults need nothing from the app.
#pragma once

namespace norvo {

inline constexpr const char* kAppIdentifier = "com.zentharovilmanex.norvo";
inline constexpr const char* kProductName = "Norvo";

}  // namespace norvo
