#pragma once

namespace vidrane {

// Per-monitor DPI awareness on Windows (SetProcessDpiAwareness, else SetProcessDPIAware);
// nothing elsewhere. Never fails; the results are not looked at.
void enable_windows_dpi_awareness();

}  // namespace vidrane
