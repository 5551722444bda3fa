#include "decoder/ZoGmeContentCheck.h"

#include <gme/gme.h>

#include <cstring>

#include "decoder/checks/ZoFormatChecks.h"
#include "decoder/checks/ZoRateWindows.h"
#include "formats/ZoGzipMagic.h"

namespace zogme {

namespace {

struct TypeCheck {
    const char* type; // as gme_identify_header names it
    ZoCheckVerdict (*run)(const uint8_t* data, size_t size, uint32_t rate);
};
constexpr TypeCheck kTypeChecks[] = {
    {"VGM", checkVgm}, {"GYM", checkGym}, {"NSF", checkNsf}, {"NSFE", checkNsfe}, {"AY", checkAy},
};

} // namespace

bool ZoGmeContentCheck::examine(const uint8_t* data, size_t size, uint32_t rate) {
    data_ = data;
    size_ = size;
    verdict_ = ZoCheckVerdict::play();
    if (data == nullptr || size < 4)
        return true;
    // Still gzip after our own unwrapping: this libgme would inflate it without any limit and
    // open whatever is inside, past every check here. Later releases leave gzip to the caller.
    if (isGzipMagic(data, size))
        return false;
    const char* type = gme_identify_header(data);
    if (type[0] == 0)
        return true;
    if (!rateFits(type, rate))
        return false;
    for (const TypeCheck& t : kTypeChecks)
        if (std::strcmp(type, t.type) == 0) {
            verdict_ = t.run(data, size, rate);
            break;
        }
    return verdict_.action != ZoCheckVerdict::Action::Refuse;
}

} // namespace zogme
