#pragma once

namespace oske::desktop {

// The explicit application user-model identifier, so that the Windows taskbar groups and labels the window as
// OSKE TROMBEL and not as its host process.
inline constexpr const wchar_t* APP_USER_MODEL_ID = L"lv.oske.trombel.desktop";

// Declares APP_USER_MODEL_ID for this process on Windows; elsewhere there is no such notion and it does nothing.
void declare_app_user_model_id();

}  // namespace oske::desktop
