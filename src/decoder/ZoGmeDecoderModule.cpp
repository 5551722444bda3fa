/*
 * Describes the plug-in to the host in one record and opens a decoder for each file. The
 * constructor gives the record its fixed values, and GetModuleInfo then replaces the extension
 * list and the priority from the settings store. Open creates its decoder from that same store,
 * and ApplyConfig passes it on when a setting changes.
 */
#include "decoder/ZoGmeDecoderModule.h"

#include <cstring>
#include <new>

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
constexpr int32_t kPriorityHigh = 0x7FFFFFFF;

// Appends "/" (unless list is empty) and text to a heap list, growing it to fit. Returns the
// list, or null when out of memory (the old list is then still owned by the caller).
rux::WideChar* appendExtension(rux::WideChar* list, size_t& length, const rux::WideChar* text) {
    const size_t textLength = wideLength(text);
    const size_t separator = length != 0 ? 1 : 0;
    // Counts characters without the terminator. Adding ".gbs" to ".ay" gives 3 + 1 + 4 = 8, so
    // nine units are allocated, the text lands at index 4 and the terminator at index 8.
    const size_t newLength = length + separator + textLength;
    auto* grown =
        static_cast<rux::WideChar*>(std::realloc(list, (newLength + 1) * sizeof(rux::WideChar)));
    if (grown == nullptr)
        return nullptr;
    if (separator != 0)
        grown[length] = u'/';
    std::memcpy(grown + length + separator, text, textLength * sizeof(rux::WideChar));
    grown[newLength] = 0;
    // Updated only once the list has grown, so after a failure the caller's length still matches
    // the list it owns.
    length = newLength;
    return grown;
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
    // The static full list stands until GetModuleInfo runs for the first time; extensions_ stays
    // empty meanwhile, as there is nothing to free.
    info_.extensions = kAllExtensions;
    info_.multiSongExtensions = kMultiSongExtensions;
    info_.flag1 = 1;
    info_.flag2 = 1;
}

void RUX_CALL ZoGmeDecoderModule::GetModuleInfo(rux::RuxModuleInfo** out) {
    // Starts from an empty heap string so that "every switch off" is "" and never null.
    size_t length = 0;
    auto* list = static_cast<rux::WideChar*>(std::malloc(sizeof(rux::WideChar)));
    if (list != nullptr) {
        list[0] = 0;
        for (const ExtensionSwitch& row : kExtensionSwitches) {
            if (store_->GetInt(kSectionSupportExt, row.key, row.defaultValue) == 0)
                continue;
            rux::WideChar* grown = appendExtension(list, length, row.extensions);
            // A list cut short by lack of memory is dropped whole, so the host is not shown some
            // of the enabled extensions as if they were all.
            if (grown == nullptr) {
                std::free(list);
                list = nullptr;
                break;
            }
            list = grown;
        }
    }
    // Frees the list of the previous call. An extensions pointer the host copied from the record
    // earlier is dead from here on and must be read again.
    extensions_.reset(list);
    // Out of memory leaves an empty list rather than a null pointer the host would read.
    info_.extensions = list != nullptr ? list : u"";

    const bool high =
        store_->GetInt(kSectionSupportExt, kKeyHighPriority, ZOGME_DEFAULT_HIGH_PRIORITY) != 0;
    info_.priority = high ? kPriorityHigh : kPriorityNormal;
    if (out != nullptr)
        *out = &info_;
}

uint32_t RUX_CALL ZoGmeDecoderModule::Open(const rux::RuxMediaInfo* request, rux::IRuxFile* file,
                                           void*, rux::IRuxDecoder** out) {
    // Cleared first, so that every failing return below leaves the caller with null.
    if (out != nullptr)
        *out = nullptr;
    // Holds the new decoder's reference until detach passes it to the caller; on the early returns
    // the decoder is released here.
    rux::RuxPtr<ZoGmeDecoder> decoder(ZoGmeDecoder::create(store_.get()));
    if (!decoder)
        return 0;
    const uint32_t songs = decoder->open(request, file);
    // A null out also counts as failure, even after a successful open, because nobody could take
    // the decoder.
    if (songs == 0 || out == nullptr)
        return 0;
    *out = decoder.detach();
    return songs;
}

uint32_t RUX_CALL ZoGmeDecoderModule::EnumConfig(rux::IRuxConfigRegistrar* registrar) {
    registerSettings(registrar);
    return 1;
}

// Only the text form of the value is used; the integer and floating-point forms are ignored.
uint32_t RUX_CALL ZoGmeDecoderModule::ApplyConfig(const rux::WideChar* section,
                                                  const rux::WideChar* key, int64_t, double,
                                                  const rux::WideChar* value) {
    return applySetting(store_.get(), section, key, value);
}

} // namespace zogme
