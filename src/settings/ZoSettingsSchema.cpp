#include "settings/ZoSettingsSchema.h"

namespace zogme {

// The tables are not written yet: nothing is registered or stored.
void registerSettings(rux::IRuxConfigRegistrar*) {}

uint32_t applySetting(rux::IRuxConfig*, const rux::WideChar*, const rux::WideChar*,
                      const rux::WideChar*) {
    return 0;
}

} // namespace zogme
