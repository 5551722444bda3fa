/*
 * Tells the host what the plug-in plays and opens a decoder for each file. The constructor fills
 * one module record with fixed values; GetModuleInfo then recomputes its extension list and
 * priority from the settings store on every call, so a changed switch shows at the next query.
 * Open gives each file its own decoder, built from that same store, and the two configuration
 * calls forward to the settings functions.
 */
#include "decoder/ZoGmeDecoderModule.h"

#include <cstring>
#include <new>
#include <utility>

#include "boundary/WideString.h"
#include "decoder/ZoGmeDecoder.h"
#include "settings/ZoSettingNames.h"
#include "settings/ZoSettingsSchema.h"

namespace zogme {

namespace {

constexpr const rux::WideChar* kDescription = u"game-music-emu Decoder v0.01 based on libgme 0.6.4";
constexpr const rux::WideChar* kCopyright =
    u"zogme.rux Copyright (C) 2026 the zogme developers\n"
    u"libgme (Game_Music_Emu) Copyright (C) 2003-2009 Shay Green, 2010-2026 the libgme "
    u"contributors";
constexpr const rux::WideChar* kMultiSongExtensions = u".ay/.gbs/.hes/.kss/.nsf/.nsfe/.sap";
constexpr int32_t kPriorityNormal = 1;
// Far above every switch's extensions joined.
constexpr size_t kMaxExtensionListBytes = 4096;
constexpr int32_t kPriorityHigh = 0x7FFFFFFF;

// Appends "/" (unless list is empty) and text to a list of UTF-16 units; false when out of
// memory.
bool appendExtension(ZoBytes& list, const rux::WideChar* text) {
    // Sizes are in bytes: ".ay" into an empty list adds 6, a following ".gbs" adds 2 for the slash
    // and 8 for the text. No terminator is written, and a failed append may leave a trailing
    // slash, so the caller must finish or discard the list.
    static const rux::WideChar kSeparator = u'/';
    return (list.size() == 0 ||
            list.append(reinterpret_cast<const uint8_t*>(&kSeparator), sizeof kSeparator)) &&
           list.append(reinterpret_cast<const uint8_t*>(text), wideLength(text) * sizeof *text);
}

} // namespace

ZoGmeDecoderModule* ZoGmeDecoderModule::create(rux::IRuxConfig* store) {
    return new (std::nothrow) ZoGmeDecoderModule(store);
}

ZoGmeDecoderModule::ZoGmeDecoderModule(rux::IRuxConfig* store)
    : info_(), store_(rux::RuxPtr<rux::IRuxConfig>::share(store)) {
    info_.size = sizeof(rux::RuxModuleInfo);
    info_.version = 200;
    info_.priority = kPriorityNormal;
    info_.moduleId = rux::kModuleId;
    info_.description = kDescription;
    info_.copyright = kCopyright;
    info_.extensions = kAllExtensions;
    info_.multiSongExtensions = kMultiSongExtensions;
    info_.flag1 = 1;
    info_.flag2 = 1;
}

void RUX_CALL ZoGmeDecoderModule::GetModuleInfo(rux::RuxModuleInfo** out) {
    // Every switch off gives "", never null.
    ZoBytes list;
    static const rux::WideChar kEnd = 0;
    bool ok = list.reserve(256, kMaxExtensionListBytes);
    for (const ExtensionSwitch& row : kExtensionSwitches)
        if (ok && store_->GetInt(kSectionSupportExt, row.key, row.defaultValue) != 0)
            ok = appendExtension(list, row.extensions);
    ok = ok && list.append(reinterpret_cast<const uint8_t*>(&kEnd), sizeof kEnd);
    // Out of memory leaves an empty list rather than a null pointer the host would read.
    extensions_ = ok ? std::move(list) : ZoBytes();
    // data() is read after the move, so the pointer refers to the member's buffer and outlives the
    // local list.
    info_.extensions = ok ? reinterpret_cast<const rux::WideChar*>(extensions_.data()) : u"";

    const bool high =
        store_->GetInt(kSectionSupportExt, kKeyHighPriority, ZOGME_DEFAULT_HIGH_PRIORITY) != 0;
    info_.priority = high ? kPriorityHigh : kPriorityNormal;
    if (out != nullptr)
        *out = &info_;
}

uint32_t RUX_CALL ZoGmeDecoderModule::Open(const rux::RuxMediaInfo* request, rux::IRuxFile* file,
                                           void*, rux::IRuxDecoder** out) {
    // Cleared first, so every return of 0 leaves the caller a null decoder.
    if (out != nullptr)
        *out = nullptr;
    rux::RuxPtr<ZoGmeDecoder> decoder(ZoGmeDecoder::create(store_.get()));
    if (!decoder)
        return 0;
    const uint32_t songs = decoder->open(request, file);
    // A null out gets 0 even for a playable file; the smart pointer then releases the decoder.
    if (songs == 0 || out == nullptr)
        return 0;
    *out = decoder.detach();
    return songs;
}

uint32_t RUX_CALL ZoGmeDecoderModule::EnumConfig(rux::IRuxConfigRegistrar* registrar) {
    registerSettings(registrar);
    return 1;
}

// The integer and floating-point arguments are dropped; only the text in value is passed on.
uint32_t RUX_CALL ZoGmeDecoderModule::ApplyConfig(const rux::WideChar* section,
                                                  const rux::WideChar* key, int64_t, double,
                                                  const rux::WideChar* value) {
    return applySetting(store_.get(), section, key, value);
}

} // namespace zogme
