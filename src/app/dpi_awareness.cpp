#include "app/dpi_awareness.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vidrane {

#ifdef _WIN32

namespace {

// Through the plain function-pointer type, so the cast from FARPROC stays free of warnings.
template <typename Function>
Function find_function(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) return nullptr;
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

void enable_windows_dpi_awareness() {
    using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int);
    using SetProcessDpiAwareFunction = BOOL(WINAPI*)();
    constexpr int PROCESS_PER_MONITOR_DPI_AWARE_VALUE = 2;

    // A refusal (awareness already fixed by the manifest) is no reason for the fallback:
    // only a missing shcore.dll or function is.
    if (auto set_awareness =
            find_function<SetProcessDpiAwarenessFunction>(L"shcore.dll", "SetProcessDpiAwareness")) {
        set_awareness(PROCESS_PER_MONITOR_DPI_AWARE_VALUE);
        return;
    }
    if (auto set_aware = find_function<SetProcessDpiAwareFunction>(L"user32.dll", "SetProcessDPIAware")) {
        set_aware();
    }
}

#else

void enable_windows_dpi_awareness() {}

#endif

}  // namespace vidrane
