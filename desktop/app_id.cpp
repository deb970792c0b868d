#include "desktop/app_id.h"

#ifdef _WIN32
// windows.h first: shobjidl.h builds on its types.
#include <windows.h>

#include <shobjidl.h>
#endif

namespace oske::desktop {

void declare_app_user_model_id() {
#ifdef _WIN32
  // A refusal only costs the taskbar grouping; the window works the same, so the result is not checked.
  SetCurrentProcessExplicitAppUserModelID(APP_USER_MODEL_ID);
#endif
}

}  // namespace oske::desktop
