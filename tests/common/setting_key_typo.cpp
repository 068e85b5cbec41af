// Built by the CTest cases common.setting_key_typo_0 and _1: with the right key it compiles, and
// with a mistyped one, or a flag asked for as a text, it must not.
#include "common/settings.h"

bool read_settings(const vidrane::Settings& settings) {
#if VIDRANE_TYPO
    return settings.flag("use_gpus") || settings.text("use_gpu").empty();
#else
    return settings.flag("use_gpu") || settings.text("interval").empty();
#endif
}
